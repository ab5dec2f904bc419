#!/usr/bin/env bash
# The chat home's layout on the real program at 360 px, measured through the accessibility tree:
# every control of the composer lies inside its card (8 from the window's sides), and a reply's
# wide table is a grid (a column's cells share their left edge and width) that scrolls sideways
# with a scroll bar inside the bubble.
# Usage: chat_layout_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"
begin_window_test "$0" "$@"
use_accessibility

# A stored conversation whose reply holds a table eight columns wide.
head="|" rule="|" row="|"
for c in 0 1 2 3 4 5 6 7; do
  head="$head c$c |" rule="$rule---|" row="$row value_number_$c |"
done
reply="$head\\n$rule\\n$row\\n"
now=$(date +%Y-%m-%dT%H:%M:%S.000)
cat >"$XDG_DOCUMENTS_DIR/pavlune_conversations.json" <<JSON
{"version":1,"conversations":[{"id":"wide","title":"Wide table","createdAt":"$now","updatedAt":"$now",
"messages":[{"id":"q","role":"user","content":"表格","timestamp":"$now","status":"complete"},
{"id":"a","role":"assistant","content":"$reply","timestamp":"$now","status":"complete"}]}],"starred":[]}
JSON

start_program
xdotool windowsize --sync "$window" 360 760
atspi --timeout 60 wait "text" "给 PVA 发送消息…" || fail "no text field"
eval "$(xdotool getwindowgeometry --shell "$window")"
left=$((X + 8)) right=$((X + WIDTH - 8))
[ "$WIDTH" -le 400 ] || fail "the window is $WIDTH wide, not 360"

# inside <what> <x> <y> <w> <h>: the rectangle lies between the card's sides.
inside() {
  local what=$1 x=$2 w=$4
  [ "$x" -ge "$left" ] && [ $((x + w)) -le "$right" ] ||
    fail "$what spans $x..$((x + w)), outside the composer card $left..$right"
}
for control in "发送消息（暂无可发送内容）" "添加附件" "深度思考" "智能搜索" "切换模型，快捷键 Ctrl 或 Command 加 M"; do
  inside "$control" $(atspi extents "push button" "$control") || exit 1
done
inside "the text field" $(atspi extents "text" "给 PVA 发送消息…") || exit 1

atspi press "push button" "打开侧边栏" || fail "no menu button"
atspi press "push button" "Wide table" || fail "the stored conversation is not listed"
table=$(atspi extents "table" "表格") || fail "the reply's table is not shown"
read -r tx ty tw th <<<"$table"
[ $((tx + tw)) -le "$right" ] || fail "the table runs out of the window: $table"

# cell <name>: the cell's x and width.
cell() {
  atspi extents-all "table cell" "$1" | head -n 1 | cut -f 2 | awk '{print $1, $3}'
}
for c in 0 1; do
  head_cell=$(cell "c$c")
  body_cell=$(cell "value_number_$c")
  [ -n "$head_cell" ] && [ "$head_cell" = "$body_cell" ] ||
    fail "column $c is no grid column: head at '$head_cell', body at '$body_cell'"
done
bar=""
while read -r rect; do
  read -r bx by bw bh <<<"$rect"
  if [ "$bx" -ge "$tx" ] && [ $((bx + bw)) -le $((tx + tw)) ] && [ "$by" -ge "$ty" ] &&
    [ $((by + bh)) -le $((ty + th)) ] && [ "$bh" -gt 0 ]; then
    bar=$rect
  fi
done < <(atspi extents-all "scroll bar" "~" | cut -f 2)
[ -n "$bar" ] || fail "the wide table shows no scroll bar of its own: $(atspi extents-all 'scroll bar' '~')"
echo "the composer fits its card at 360 px; the wide table is a grid with its own scroll bar"
