#!/usr/bin/env bash
# The persona page on the real program, by keys sent through the X server (the accessibility bus
# only finds a control and gives it the focus): the page opened from the drawer, a persona
# created, renamed, made active and deleted; the settings record in gnome-keyring shows each step;
# Escape still closes the page after its dialogs.
# Usage: persona_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

eval "$(printf '%s' pavlune-test | gnome-keyring-daemon --unlock --components=secrets)"
stop_at_exit "${GNOME_KEYRING_PID:-}"

# The settings record as the key ring holds it, read by the given Python expression over `r`.
record() {
  secret-tool lookup user pavlune.persona.v1 server pavlune 2>/dev/null |
    python3 -c 'import json, sys; r = json.load(sys.stdin); print(eval(sys.argv[1]))' "$1" 2>/dev/null
}
names() {
  record '"|".join(p["name"] for p in r["personas"])'
}
active_name() {
  record '[p["name"] for p in r["personas"] if p["id"] == r["activePersonaId"]][0]'
}
# wait_until <what> <command>...: until the command succeeds, or fails the test saying <what>.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 60); do
    "$@" && return 0
    sleep 0.5
  done
  fail "$what: personas $(names), active $(active_name)"
}
names_are() { [ "$(names)" = "$1" ]; }
active_is() { [ "$(active_name)" = "$1" ]; }

start_program
xdotool windowfocus --sync "$window"
type_text() {
  xdotool type --window "$window" --delay 30 "$1"
}
# focus_and_press <role> <name>: the control gets the focus, then Return presses it.
focus_and_press() {
  atspi focus "$1" "$2" || fail "no $1 \"$2\""
  atspi wait-focus "$1" "$2" || fail "\"$2\" did not take the focus"
  key Return
}

atspi --timeout 60 wait "push button" "打开侧边栏" || fail "no chat home"
focus_and_press "push button" "打开侧边栏"
# The persona entry sits below the drawer's fold: Tab walks the entries down to it.
atspi focus "push button" "多模型群聊" || fail "the drawer did not open"
atspi wait-focus "push button" "多模型群聊" || fail "the drawer's entry did not take the focus"
tab_to "push button" "人格设置" || fail "Tab did not reach the persona entry"
key Return
atspi wait "push button" "新建人格" || fail "the persona page did not open"
photograph persona_page

# Create: the prompt takes the focus at once; "确定" confirms.
focus_and_press "push button" "新建人格"
atspi wait "dialog" "新建人格" || fail "no prompt"
type_text "Lumen"
focus_and_press "push button" "确定"
wait_until "the new persona is not stored as the active one" active_is "Lumen"
atspi wait "heading" "Lumen" || fail "the header does not name the new persona"
photograph persona_added

# Rename the active persona.
focus_and_press "push button" "修改当前人格名字"
atspi wait "dialog" "修改当前人格名字" || fail "no rename prompt"
key ctrl+a
type_text "Lumen Two"
focus_and_press "push button" "确定"
wait_until "the persona was not renamed" active_is "Lumen Two"
first=$(names | cut -d'|' -f1)

# Switch back to the first persona.
focus_and_press "push button" "~${first}，点选切换"
wait_until "the first persona did not become active" active_is "$first"

# Delete the renamed one: the Menu key is its long press, then the confirmation.
atspi focus "push button" "~Lumen Two，点选切换" || fail "no tile of the renamed persona"
key Menu
atspi wait "dialog" "删除人格「Lumen Two」" || fail "no delete confirmation"
focus_and_press "push button" "删除"
wait_until "the persona was not deleted" names_are "$first"
atspi gone "push button" "~Lumen Two" || fail "the deleted persona is still listed"
photograph persona_deleted
close_page "人格设置"
echo "created, renamed, switched and deleted a persona by keys; the settings record followed; Escape closed the page"
