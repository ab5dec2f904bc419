#!/usr/bin/env bash
# The drawer on the real program, driven through the accessibility tree as a screen reader user
# would: the menu button found by its name opens the drawer with its controls named.
# Usage: screen_reader_window_test.sh <pavlune> (re-runs itself under xvfb-run and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

if [ -z "${PAVLUNE_WINDOW_TEST_INNER:-}" ]; then
  run_on_private_display "$0" "$@"
fi

scratch=$PAVLUNE_WINDOW_TEST_SCRATCH
pid=""
cleanup() {
  local status=$?
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  exit "$status"
}
trap cleanup EXIT
fresh_home "$scratch"
unset QT_QPA_PLATFORM
export QT_QUICK_BACKEND=software
use_accessibility
fail() {
  echo "$1"
  tail -n 40 "$scratch/pavlune.log" 2>/dev/null
  exit 1
}

"$program" >"$scratch/pavlune.log" 2>&1 &
pid=$!
wait_for_window "$pid" >/dev/null || fail "no window"

atspi --timeout 60 press "push button" "打开侧边栏" || fail "no menu button"
atspi wait "push button" "收起" || fail "the drawer did not open"
atspi wait "push button" "搜索会话" || fail "the drawer has no search button"
atspi press "push button" "收起" || fail "no collapse button"
atspi gone "push button" "搜索会话" || fail "the drawer did not close"
echo "the drawer opened and closed through the accessibility tree"
