#!/usr/bin/env bash
# The settings page on the real program, by keys sent through the X server: opened from the drawer,
# the language set to English and the colour mode to dark; the settings record in gnome-keyring
# holds both, and the chat home behind the page follows (its message field in English, its page
# dark); after a restart every frame is dark from the first on.
# Usage: settings_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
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
stored_is() { [ "$(record "r.get('$1')")" = "$2" ]; }
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 60); do
    "$@" && return 0
    sleep 0.5
  done
  fail "$what"
}
focus_and_press() {
  atspi focus "$1" "$2" || fail "no $1 \"$2\""
  atspi wait-focus "$1" "$2" || fail "\"$2\" did not take the focus"
  key Return
}

start_program
xdotool windowfocus --sync "$window"
atspi --timeout 60 wait "push button" "打开侧边栏" || fail "no chat home"
focus_and_press "push button" "打开侧边栏"
atspi focus "push button" "设置" || fail "the drawer has no settings entry"
atspi wait-focus "push button" "设置" || fail "the settings entry did not take the focus"
key Return
atspi wait "push button" "语言" || fail "the settings page did not open"

# The language: the dialog's entry for English, by Tab from the marked one.
focus_and_press "push button" "语言"
atspi wait "dialog" "语言 / Language" || fail "no language dialog"
atspi wait-focus "push button" "简体中文" || fail "the current language is not the focused entry"
tab_to "push button" "English" 4 || fail "Tab did not reach English"
key Return
wait_until "the language was not stored" stored_is language English
atspi wait "heading" "Settings" || fail "the page did not follow the language"

# The colour mode: the pill labelled Dark stores the Chinese value.
atspi focus "push button" "Dark" || fail "no Dark option"
atspi wait-focus "push button" "Dark" || fail "the Dark option did not take the focus"
key space
wait_until "the colour mode was not stored" stored_is themeMode 深色

# Back on the chat home: the page closes by Escape, the home speaks English and is dark.
key Escape
atspi gone "heading" "Settings" || fail "the settings page did not close"
key Escape
atspi wait "*" "Message PVA…" || fail "the chat home did not follow the language"
wait_for_pixel "$window" "$scratch/home.png" 600 600 141618 || fail "the chat home did not turn dark"

# A restart in dark mode is dark from its first frame on: no light page flashes while the settings
# are read. Every frame taken until the chat home answers shows the dark page.
python3 "$here/close_window.py" "$window"
wait "$pid" || fail "closing the window did not end the program"
start_program
frames=0
while :; do
  alive || fail "the restarted program ended"
  if import -window "$window" "$scratch/start.png" 2>/dev/null; then
    frames=$((frames + 1))
    [ "$(pixel "$scratch/start.png" 600 600)" != "F7F9F7" ] || fail "frame $frames of the restart shows the light page"
  fi
  atspi --timeout 0.2 wait "*" "Message PVA…" 2>/dev/null && break
  [ "$frames" -lt 400 ] || fail "the restarted chat home did not answer"
done
[ "$frames" -gt 0 ] || fail "no frame of the restart was taken"
wait_for_pixel "$window" "$scratch/home.png" 600 600 141618 || fail "the restarted chat home is not dark"
echo "language and colour mode changed from the settings page by keys; the record and the chat home followed; the restart was dark from its first frame ($frames frames)"
