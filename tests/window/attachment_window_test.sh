#!/usr/bin/env bash
# The composer's sheets on the real program, driven through the accessibility tree: a file attached
# through "文件" and Qt's own file dialog (its path typed into the dialog) shows as a tile; after the
# attachment sheet and after the model selector close, the keyboard focus is back in the text field.
# Usage: attachment_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"
begin_window_test "$0" "$@"
use_accessibility

field="给 PVA 发送消息…"
note="$scratch/meeting notes.md"
printf '# Notes\n' >"$note"

start_program
xdotool windowfocus --sync "$window"

# The attachment sheet closed by its close button.
atspi --timeout 60 press "push button" "添加附件" || fail "no attach button"
atspi press "push button" "关闭" || fail "the attachment sheet did not open"
atspi wait-focus "*" "$field" || fail "the focus did not come back after the attachment sheet"

# The model selector closed by Escape.
atspi press "push button" "切换模型，快捷键 Ctrl 或 Command 加 M" || fail "no model chip"
atspi wait "*" "选择模型" || fail "the model selector did not open"
key Escape
atspi gone "*" "选择模型" || fail "the model selector did not close"
atspi wait-focus "*" "$field" || fail "the focus did not come back after the model selector"

# "文件": the program must not fall over; the path typed into the dialog's location field.
atspi press "push button" "添加附件"
atspi press "push button" "文件" || fail "no file tile"
atspi wait "dialog" "文件" || fail "the file dialog did not open"
key ctrl+l
atspi wait-focus "text" "~" || fail "the location field did not take the focus"
xdotool type --window "$window" --delay 20 "$note"
key Return
atspi wait "*" "附件 meeting notes.md" || fail "the picked file was not attached"
atspi wait-focus "*" "$field" || fail "the focus did not come back after the file dialog"
kill -0 "$pid" || fail "the program ended"
echo "a file was attached through the file dialog; the focus came back after each sheet"
