#!/usr/bin/env bash
# The profile hub on the real program, by keys sent through the X server (the accessibility bus
# only finds a control and gives it the focus): the hub opened from the drawer's account entry, the
# works and messages pages opened from it, and an agent created, edited and deleted in the agents
# centre; "agents.json" in the documents folder shows each step.
# Usage: profile_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

eval "$(printf '%s' pavlune-test | gnome-keyring-daemon --unlock --components=secrets)"
stop_at_exit "${GNOME_KEYRING_PID:-}"

agents_file="$HOME/Documents/agents.json"
# The stored agents as "name:enabled|…".
agents() {
  python3 -c 'import json, sys; print("|".join("%s:%s" % (a["name"], a["enabled"]) for a in json.load(open(sys.argv[1]))))' \
    "$agents_file" 2>/dev/null
}
agents_are() { [ "$(agents)" = "$1" ]; }
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 60); do
    "$@" && return 0
    sleep 0.5
  done
  fail "$what: agents $(agents)"
}
focus_and_press() {
  atspi focus "$1" "$2" || fail "no $1 \"$2\""
  atspi wait-focus "$1" "$2" || fail "\"$2\" did not take the focus"
  key Return
}
type_text() {
  xdotool type --window "$window" --delay 30 "$1"
}
# open_from_profile <entry> <heading>: the hub's entry pressed, its page's heading awaited.
open_from_profile() {
  focus_and_press "push button" "$1"
  atspi wait "heading" "$2" || fail "the page \"$2\" did not open from the profile"
}
# close_page <heading>: Escape closes the page on top, the hub shows again.
close_page() {
  key Escape
  atspi gone "heading" "$1" || fail "the page \"$1\" did not close"
}

start_program
xdotool windowfocus --sync "$window"
atspi --timeout 60 wait "push button" "打开侧边栏" || fail "no chat home"
focus_and_press "push button" "打开侧边栏"
focus_and_press "push button" "个人"
atspi wait "heading" "个人" || fail "the profile page did not open from the drawer"
atspi wait "push button" "智能体中心" || fail "the profile page has no agents entry"

open_from_profile "我的作品" "我的作品"
atspi wait "push button" "重新扫描" || fail "the works page has no rescan action"
close_page "我的作品"
open_from_profile "消息中心" "消息中心"
close_page "消息中心"

open_from_profile "智能体中心" "智能体中心"
# Create: the form's name field takes the focus; "保存" stores the agent, enabled.
focus_and_press "push button" "新建智能体"
atspi wait "heading" "新建智能体" || fail "no agent form"
atspi wait-focus "text" "名称（必填）" || fail "the name field did not take the focus"
type_text "Scribe"
focus_and_press "push button" "保存"
wait_until "the new agent was not stored" agents_are "Scribe:True"

# Edit through its menu: the name changes, the switch stays on.
focus_and_press "push button" "更多：Scribe"
atspi wait-focus "push button" "编辑" || fail "the menu did not open on its first entry"
key Return
atspi wait "heading" "编辑智能体" || fail "no edit form"
atspi wait-focus "text" "名称（必填）" || fail "the name field did not take the focus"
key ctrl+a
type_text "Scribe Two"
focus_and_press "push button" "保存"
wait_until "the agent was not renamed" agents_are "Scribe Two:True"

# Delete through its menu, after the confirmation.
focus_and_press "push button" "更多：Scribe Two"
atspi wait-focus "push button" "编辑" || fail "the menu did not open"
tab_to "push button" "删除" 3 || fail "Tab did not reach the menu's delete entry"
key Return
atspi wait "dialog" "删除智能体「Scribe Two」？" || fail "no delete confirmation"
focus_and_press "push button" "删除"
wait_until "the agent was not deleted" agents_are ""
atspi wait "push button" "新建智能体" || fail "the agents centre is gone"
import -window "$window" "$scratch/agents.png" 2>/dev/null || true
[ "$(convert "$scratch/agents.png" -format '%k' info: 2>/dev/null || echo 0)" -gt 1 ] || fail "the agents page is blank"
echo "opened the profile from the drawer and its pages from the profile; created, edited and deleted an agent by keys"
