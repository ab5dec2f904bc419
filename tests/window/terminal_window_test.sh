#!/usr/bin/env bash
# The sandbox terminal on the real program, by keys sent through the X server: opened from the
# drawer, "echo" and "uname -a" typed and run in the system shell, their output shown as lines.
# Usage: terminal_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

focus_and_press() {
  atspi focus "$1" "$2" || fail "no $1 \"$2\""
  atspi wait-focus "$1" "$2" || fail "\"$2\" did not take the focus"
  key Return
}

start_program
xdotool windowfocus --sync "$window"
atspi --timeout 60 wait "push button" "打开侧边栏" || fail "no chat home"
focus_and_press "push button" "打开侧边栏"
# The terminal entry sits below the drawer's fold: Tab walks the entries down to it.
atspi focus "push button" "多模型群聊" || fail "the drawer did not open"
atspi wait-focus "push button" "多模型群聊" || fail "the drawer's entry did not take the focus"
tab_to "push button" "内置沙箱" || fail "Tab did not reach the terminal entry"
key Return
atspi wait "heading" "沙箱终端" || fail "the terminal did not open"
# The input has the focus as the page opens.
atspi wait-focus "text" "命令" || fail "the command input does not have the focus"

xdotool type --window "$window" --delay 30 "echo hello-from-pva"
key Return
atspi wait "*" "pva@sandbox:~\$ echo hello-from-pva" || fail "the command was not echoed"
atspi wait "*" "hello-from-pva" || fail "no output of echo"

atspi wait-focus "text" "命令" || fail "the input did not take the focus back"
xdotool type --window "$window" --delay 30 "uname -a"
key Return
atspi --timeout 60 wait "*" "~$(uname -s) " || fail "no output of uname -a"
import -window "$window" "$scratch/terminal.png" 2>/dev/null || true
echo "echo and uname -a ran in the terminal by keys and showed their output"
