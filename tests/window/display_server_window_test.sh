#!/usr/bin/env bash
# Window tests running at once, each in a network namespace of its own as isolated runs are, get a
# display each: two displays started in two namespaces have different numbers, each locked by its
# server, and each is reached from its own namespace alone and still answers after clients came and
# went (every last client gone resets the server, which then compiles its keymap again).
# Usage: display_server_window_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# one_display <scratch> <folder> <other folder>, run in a namespace of its own: starts a display in
# <folder>, tells its number, waits for "go", checks it and reaching the display in <other folder>
# from here, then ends the server.
one_display() {
  local scratch=$1 folder=$2 other=$3
  source "$here/window_helpers.sh"
  start_display_server "$folder" >"$folder/start.log"
  echo "${DISPLAY#:}" >"$folder/number.new" && mv "$folder/number.new" "$folder/number"
  for _ in $(seq 1 300); do
    [ -e "$scratch/go" ] && break
    sleep 0.1
  done
  local number=${DISPLAY#:} client
  [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$number-lock")" = "$display_server" ] || echo "display :$number is not locked by its server"
  [ ! -e "/tmp/.X11-unix/X$number" ] || echo "display :$number has a socket file that other namespaces reach"
  for client in 1 2 3; do
    xdpyinfo >/dev/null 2>&1 || echo "client $client did not reach display :$number"
    sleep 0.3
  done
  if XAUTHORITY="$other/Xauthority" DISPLAY=":$(cat "$other/number")" timeout 10 xdpyinfo >/dev/null 2>&1; then
    echo "display :$(cat "$other/number") of another namespace was reached from here"
  fi
  kill "$display_server"
}
if [ "${1:-}" = one ]; then
  one_display "$2" "$3" "$4"
  exit 0
fi

scratch=$(mktemp -d)
trap 'touch "$scratch/go"; wait; rm -rf "$scratch"' EXIT
mkdir "$scratch/a" "$scratch/b"
isolated="$here/../../scripts/isolated.sh"
bash "$isolated" bash "$0" one "$scratch" "$scratch/a" "$scratch/b" >"$scratch/a/result" 2>&1 &
bash "$isolated" bash "$0" one "$scratch" "$scratch/b" "$scratch/a" >"$scratch/b/result" 2>&1 &
for _ in $(seq 1 300); do
  [ -e "$scratch/a/number" ] && [ -e "$scratch/b/number" ] && break
  sleep 0.1
done
touch "$scratch/go"
wait
status=0
for side in a b; do
  if [ -s "$scratch/$side/result" ] || [ ! -e "$scratch/$side/number" ]; then
    echo "namespace $side:"
    cat "$scratch/$side/start.log" "$scratch/$side/result" 2>/dev/null
    status=1
  fi
done
if [ "$(cat "$scratch/a/number" 2>/dev/null)" = "$(cat "$scratch/b/number" 2>/dev/null)" ]; then
  echo "both namespaces got display :$(cat "$scratch/a/number" 2>/dev/null)"
  status=1
fi
exit "$status"
