# Sourced by the scripts that run the suite: what its servers need on this machine, and a home of
# the run's own in "$scratch" (the caller's exit trap removes it), so the user's folders are never
# touched.

# sshd, the SSH tests' server, insists on its privilege separation folder.
if [ ! -d /run/sshd ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO mkdir -m 0755 -p /run/sshd
fi

scratch=$(mktemp -d)
mkdir -p "$scratch/home/Documents" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_DOCUMENTS_DIR="$scratch/home/Documents" XDG_RUNTIME_DIR="$scratch/run"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
# The test processes of the run reserve the loopback ports of their servers here (lock files), so
# two tests starting at once never get one port.
mkdir "$scratch/ports"
export PAVLUNE_TEST_PORTS="$scratch/ports"
