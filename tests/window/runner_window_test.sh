#!/usr/bin/env bash
# The program's window as the desktop sees it: its title, size and place on the screen, class and
# icon, the command-line arguments reaching the application in order, and the exit status 0 once
# the window is closed as a window manager closes it.
# Usage: runner_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"
begin_window_test "$0" "$@"
# The application logs the arguments it was handed under this category.
export QT_LOGGING_RULES="pavlune.startup.info=true" QT_FORCE_STDERR_LOGGING=1

# A blank inside one argument, one that Qt would take for its own option, and one that is not UTF-8.
"$program" "first" "with blank" "-reverse" $'\xff\xfe' "last" >>"$scratch/pavlune.log" 2>&1 &
pid=$!
window=$(wait_for_window "$pid") || fail "no window"

for _ in $(seq 1 120); do
  grep -q "launch arguments:" "$scratch/pavlune.log" && break
  sleep 0.5
done
grep -q 'launch arguments: \["first","with blank","-reverse","","last"\]' "$scratch/pavlune.log" ||
  fail "the arguments did not reach the application in order"

[ "$(xdotool getwindowname "$window")" = "pavlune" ] || fail "title: $(xdotool getwindowname "$window")"
geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "1280x720" ] || fail "size: $geometry"
# On the 1280-pixel screen the whole window shows: it moves left rather than reaching past the edge.
right=$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4} /Width:/ {w=$2} END {print x + w}')
[ "$right" -le 1280 ] || fail "the window reaches to x = $right, past the screen's 1280 pixels"
xprop -id "$window" WM_CLASS | grep -q '"pavlune"' || fail "class: $(xprop -id "$window" WM_CLASS)"
# The icon: 256 x 256 pixels (the first two cardinals of _NET_WM_ICON).
xprop -id "$window" -notype 32c _NET_WM_ICON | grep -q '= 256, 256,' || fail "no 256-pixel icon on the window"

python3 "$here/close_window.py" "$window"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "closing the window ended the program with status $status"
echo "title, size, class, icon and arguments as given; closing the window ended the program with 0"
