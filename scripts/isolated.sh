#!/usr/bin/env bash
# Runs its arguments in a network namespace of their own with only loopback up: a test reaches this
# computer and the namespaces it makes itself, never the machine's network or a public host. As
# root the namespace is made directly, otherwise inside a user namespace that maps this user to root.
# A machine that allows neither stops here rather than running the tests on the open network.
set -euo pipefail
isolate=()
refused=""
for form in "unshare --net" "unshare --net --map-root-user"; do
  if why=$($form ip link set lo up 2>&1); then
    read -r -a isolate <<<"$form"
    break
  fi
  refused+="  $form: $why"$'\n'
done
if [ ${#isolate[@]} -eq 0 ]; then
  printf '%s\n%s' "isolated.sh: this machine allows no network namespace of the tests' own, and tests never run on the open network:" "$refused" >&2
  echo "Run as root, or allow user namespaces (e.g. sysctl kernel.unprivileged_userns_clone=1)." >&2
  exit 1
fi
exec "${isolate[@]}" sh -c 'ip link set lo up && exec "$@"' isolated "$@"
