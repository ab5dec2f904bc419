#!/usr/bin/env bash
# The accessibility tree start after start: the program started several times in a row on one
# display and one session bus while a screen reader's walk of the tree runs from before each window
# shows (an assistive technology that is already running asks at once); every start must name the
# chat home's controls, give them no empty name, and report the focus that Tab moves, and a reply
# is read as its words without its Markdown marks.
# Usage: accessibility_starts_window_test.sh <pavlune> [starts] (re-runs itself under Xvfb and
# dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
starts=${2:-5}
source "$here/window_helpers.sh"
begin_window_test "$0" "$@"
use_accessibility

walker=""
stop_walker() {
  [ -n "$walker" ] || return 0
  kill "$walker" 2>/dev/null || true
  wait "$walker" 2>/dev/null || true
  walker=""
}

for ((run = 1; run <= starts; run++)); do
  fresh_home "$scratch/run$run"
  # The reader walks the whole tree again and again from before the program is on the bus.
  (while :; do atspi dump-all >/dev/null 2>&1 || true; done) &
  walker=$!
  stop_at_exit "$walker"
  start_program
  atspi --timeout 60 wait "push button" "打开侧边栏" ||
    fail "start $run: the menu button is not named: $(atspi dump | head -n 30)"
  stop_walker
  unnamed=$(atspi count "push button" "")
  [ "$unnamed" = 0 ] || fail "start $run: $unnamed buttons without a name: $(atspi dump | head -n 30)"
  xdotool windowfocus --sync "$window"
  atspi focus "text" "给 PVA 发送消息…" || fail "start $run: no text field"
  atspi wait-focus "text" "给 PVA 发送消息…" || fail "start $run: the focus is not reported: '$(atspi focused)'"
  tab_to "push button" "打开侧边栏" 20 shift+Tab ||
    fail "start $run: Tab moved the focus where the tree does not say: '$(atspi focused)'"
  if [ "$run" -eq "$starts" ]; then
    # The built-in engine answers "1+1" with a bold figure; the reply is read as its words.
    atspi focus "text" "给 PVA 发送消息…"
    xdotool type --window "$window" --delay 30 "1+1"
    atspi press "push button" "发送消息" || fail "no send button"
    atspi wait "panel" "~计算结果" || fail "the reply is not read"
    reply=$(atspi text "panel" "~计算结果")
    case "$reply" in
      *'**'* | *'`'*) fail "the reply is read with its Markdown marks: $reply" ;;
    esac
    photograph accessibility_starts_reply
  fi
  python3 "$here/close_window.py" "$window"
  wait "$pid" || fail "start $run: the program did not end cleanly"
  pid=""
  echo "start $run: every control named, the focus followed"
done
echo "$starts starts in a row named every control and reported the focus"
