#!/usr/bin/env bash
# The real program on a virtual X display, started several times with the OpenGL and the software
# renderer: the pointer waits over the drawer button, and a click sent through the X server the
# moment the program says the chat home is drawn opens the drawer every time.
# Usage: first_click_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"
begin_window_test "$0" "$@"
# The program says when the chat home is first drawn under this category.
export QT_LOGGING_RULES="pavlune.startup.info=true" QT_FORCE_STDERR_LOGGING=1

for run in 1 2 3 4 5 6; do
  fresh_home "$scratch/run$run"
  if [ $((run % 2)) -eq 0 ]; then export QT_QUICK_BACKEND=software; else unset QT_QUICK_BACKEND; fi
  log="$scratch/run$run/pavlune.log"
  "$program" >"$log" 2>&1 &
  pid=$!
  window=$(wait_for_window "$pid")
  # The drawer button, 40 units round, 8 from the window's top left corner.
  xdotool mousemove --window "$window" 28 28
  for _ in $(seq 1 6000); do
    grep -q "chat home drawn" "$log" && break
    sleep 0.01
  done
  grep -q "chat home drawn" "$log" || { echo "run $run: the chat home was not drawn"; cat "$log"; exit 1; }
  xdotool click 1
  # The open drawer's own colour where the page was.
  wait_for_pixel "$window" "$scratch/run$run/drawer.png" 150 400 F2F5F3 || {
    echo "run $run (renderer ${QT_QUICK_BACKEND:-opengl}): the first click did not open the drawer"; exit 1; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
done
echo "the first click opened the drawer in every start"
