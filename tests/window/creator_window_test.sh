#!/usr/bin/env bash
# The creator page on the real program: a manifest with a shell action typed into the editor,
# checked, saved, activated after the question that names its command, and test-run; the command
# runs in the sandbox folder and its output shows in the results pane.
# Usage: creator_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

type_text() {
  xdotool type --window "$window" --delay 20 "$1"
}
focus_text() {
  atspi focus "text" "$1" || fail "no field $1"
  atspi wait-focus "text" "$1" || fail "the field $1 did not take the focus"
}

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"

atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
key Return
atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
atspi focus "push button" "Creator 创造" || fail "no entry Creator 创造"
atspi wait-focus "push button" "Creator 创造" || fail "the entry did not take the focus"
key Return
atspi wait "heading" "创造模式" || fail "the creator page did not open"
atspi --timeout 60 wait "heading" "新建 / 导入插件" || fail "the empty catalog is not shown"

focus_text "manifest JSON"
type_text '{"id":"win.echo","name":"Win Echo","version":"1.0.0","description":"d","permissions":["shell"],"actions":[{"id":"echo","type":"shell","command":"printf %s {{a}} | tee creator_out.txt","required":["a"]}]}'
atspi press "push button" "校验" || fail "no 校验"
atspi wait "label" "通过" || fail "the manifest did not pass the check"
atspi press "push button" "保存" || fail "no 保存"
atspi wait "heading" "win.echo" || fail "the saved manifest is not selected"

atspi press "push button" "激活" || fail "no 激活"
atspi wait "dialog" "激活插件「win.echo」？" || fail "activation did not ask first"
atspi wait "label" "~printf %s {{a}} | tee creator_out.txt" || fail "the question does not name the shell command"
atspi press "push button" "确认激活" || fail "no confirming button"
atspi wait "label" "运行中" || fail "the plug-in was not activated"

focus_text "参数 JSON"
key ctrl+a
type_text '{"a":"from-the-window:"}'
atspi press "push button" "运行测试" || fail "no 运行测试"
atspi --timeout 60 wait "label" "成功" || fail "the test run did not succeed"
result=$(atspi text "text" "运行结果 JSON") || fail "no run result"
grep -q '"stdout": "from-the-window:' <<<"$result" || fail "the command's output is not shown: $result"
[ "$(cat "$XDG_DOCUMENTS_DIR/pavlune_harness/sandbox/creator_out.txt" 2>/dev/null)" = "from-the-window:" ] ||
  fail "the command did not run in the sandbox folder"
import -window "$window" "$scratch/creator.png"
[ -z "${PAVLUNE_WINDOW_SHOTS:-}" ] || cp "$scratch/creator.png" "$PAVLUNE_WINDOW_SHOTS/"
echo "checked, saved, activated and test-ran a shell action in the sandbox"
