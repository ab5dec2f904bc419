#!/usr/bin/env bash
# The chat home on the real program, driven through the accessibility tree as a screen reader user
# would: "1+1" typed and sent, the question and the built-in agent loop's reply are read by their
# text; the menu button opens the drawer, named; the conversation's row menu renames it and deletes
# it.
# Usage: screen_reader_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"
begin_window_test "$0" "$@"
use_accessibility

conversations="$XDG_DOCUMENTS_DIR/pavlune_conversations.json"
# wait_until <what> <command>...: until the command succeeds, or fails the test saying <what>.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 60); do
    "$@" && return 0
    sleep 0.5
  done
  fail "$what: $(head -c 600 "$conversations" 2>/dev/null)"
}
stored() {
  grep -q "$1" "$conversations" 2>/dev/null
}
gone_from_file() {
  [ -f "$conversations" ] && ! grep -q "$1" "$conversations"
}

start_program
xdotool windowfocus --sync "$window"

atspi --timeout 60 focus "text" "给 PVA 发送消息…" || fail "no text field"
xdotool type --window "$window" --delay 30 "1+1"
atspi press "push button" "发送消息" || fail "no send button"
atspi wait "panel" "1+1" || fail "the question is not read"
atspi wait "panel" "~计算结果" || fail "the reply is not read"
# The empty state with its composer, the start-up ring, the empty status strip and the thinking
# block are hidden: not in the tree.
hidden=$(atspi hidden "*")
[ -z "$hidden" ] || fail "hidden controls are offered to assistive technology: $hidden"

atspi press "push button" "打开侧边栏" || fail "no menu button"
atspi wait "dialog" "侧边栏" || fail "the drawer did not open, or has no name"
atspi press "push button" "更多…" || fail "no row menu button"
atspi press "push button" "重命名" || fail "the row menu has no rename entry"
atspi wait-focus "text" "Conversation name" || fail "the rename sheet did not open"
key ctrl+a
xdotool type --window "$window" --delay 30 "Sums"
atspi press "push button" "Rename"
wait_until "the conversation was not renamed" stored '"title":"Sums"'

atspi press "push button" "打开侧边栏"
atspi wait "push button" "Sums" || fail "the drawer does not list the new title"
atspi press "push button" "更多…"
atspi press "push button" "删除" || fail "the row menu has no delete entry"
atspi gone "push button" "Sums" || fail "the conversation is still listed"
wait_until "the conversation was not deleted" gone_from_file '"title":"Sums"'
echo "the reply was read by its text; the drawer renamed and deleted the conversation"
