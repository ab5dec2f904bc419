#!/usr/bin/env bash
# The real program on a virtual X display with a fresh home: the chat home is drawn; Tab to a
# quick prompt and Enter, sent through the X server, start a turn that the built-in agent loop
# answers; the answer shows and the conversation file holds both messages.
# Usage: chat_home_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"
begin_window_test "$0" "$@"

start_program
wait_for_drawn_home "$window" "$scratch/home.png"
# The page's own colour below the empty state, above the composer.
[ "$(pixel "$scratch/home.png" 600 600)" = "F7F9F7" ] || { echo "page colour: $(pixel "$scratch/home.png" 600 600)"; exit 1; }

# Menu, mute, new chat, then the second quick prompt ("用一句话解释这个概念").
xdotool windowfocus --sync "$window"
for _ in 1 2 3 4 5; do
  xdotool key --window "$window" Tab
  sleep 0.3
done
xdotool key --window "$window" Return

conversations="$XDG_DOCUMENTS_DIR/pavlune_conversations.json"
for _ in $(seq 1 120); do
  if [ -f "$conversations" ] && grep -q '"role":"assistant"' "$conversations" && grep -q '"content":"用一句话解释这个概念"' "$conversations"; then
    break
  fi
  sleep 0.5
done
grep -q '"role":"user","content":"用一句话解释这个概念"' "$conversations" || { echo "no user message stored"; cat "$scratch/pavlune.log"; exit 1; }
grep -q '"role":"assistant"' "$conversations" || { echo "no answer stored"; exit 1; }

# The answer shows: the list's upper part now holds lines of text where the empty state had none.
sleep 1
import -window "$window" "$scratch/answer.png"
dark=$(convert "$scratch/answer.png" -crop 1000x100+10+150 -colorspace gray -threshold 50% -format "%[fx:1-mean]" info:)
awk -v d="$dark" 'BEGIN { exit !(d > 0.005) }' || { echo "no answer text drawn ($dark)"; exit 1; }
echo "chat home drawn, turn answered and stored"
