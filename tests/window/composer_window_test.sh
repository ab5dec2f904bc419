#!/usr/bin/env bash
# The composer, the model selector and the drawer by keyboard on the real program, keys sent through
# the X server: a message typed and sent with Enter is answered by the built-in agent loop; the
# deep-think switch is turned on; Ctrl+M, the arrow keys and Enter pick the cloud entry written beforehand for
# llama-server on loopback (its key in gnome-keyring on this test's private bus) and the next reply
# comes from it; the drawer opened by keyboard lists the conversation; after a restart the
# conversation and the switch are still there.
# Usage: composer_window_test.sh <pavlune> <llama.cpp folder> (re-runs itself under Xvfb and
# dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
llama_dir=$2
source "$here/window_helpers.sh"

if [ -z "${PAVLUNE_WINDOW_TEST_INNER:-}" ]; then
  if [ ! -x "$llama_dir/bin/llama-server" ] || [ ! -f "$llama_dir/tiny.gguf" ]; then
    echo "llama-server or tiny.gguf missing under $llama_dir: skipped"
    exit 0
  fi
fi
begin_window_test "$0" "$@"

eval "$(printf '%s' pavlune-test | gnome-keyring-daemon --unlock --components=secrets)"
stop_at_exit "${GNOME_KEYRING_PID:-}"

# llama-server on loopback, and a cloud entry for it whose key is only in the key ring.
reserve_port port
"$llama_dir/bin/llama-server" -m "$llama_dir/tiny.gguf" --host 127.0.0.1 --port "$port" -c 8192 -np 1 --override-kv llama.context_length=int:8192 --seed 7 -t 2 \
  >"$scratch/llama.log" 2>&1 &
stop_at_exit $!
healthy() {
  python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=2)' \
    "http://127.0.0.1:$port/health" 2>/dev/null
}
for _ in $(seq 1 120); do
  healthy && break
  sleep 0.5
done
healthy || fail "llama-server did not start"
data="$XDG_DOCUMENTS_DIR/pavlune_harness"
mkdir -p "$data"
id="cloud:llama-loopback"
cat >"$data/model_registry.json" <<JSON
{"cloud":[{"id":"$id","name":"Loopback","kind":"cloud","api_base":"http://127.0.0.1:$port/v1","api_key_ref":"pavlune.model_key.$id.v1","model_id":"tiny"}],"selected_id":"builtin-agent-loop"}
JSON
printf '%s' test-key | secret-tool store --label=pavlune user "pavlune.model_key.$id.v1" server pavlune type plaintext
# A short persona and short answers keep the prompt within the tiny model's 2048-token context.
printf '%s' '{"maxTokens":48,"personas":[{"id":"p1","name":"T","identity":"test","personality":"","audience":""}],"activePersonaId":"p1"}' |
  secret-tool store --label=pavlune user pavlune.persona.v1 server pavlune type plaintext

start() {
  start_program
  wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  width=$WIDTH
  height=$HEIGHT
  xdotool windowfocus --sync "$window"
}
key() {
  xdotool key --window "$window" "$@"
  sleep 0.4
}
# The composer's text field sits in the card at the foot of the window.
focus_field() {
  xdotool mousemove --window "$window" $((width / 2)) $((height - 90)) click 1
  sleep 0.4
}
conversations="$XDG_DOCUMENTS_DIR/pavlune_conversations.json"
wait_for_answers() {
  for _ in $(seq 1 240); do
    [ "$(grep -o '"role":"assistant"' "$conversations" 2>/dev/null | wc -l)" -ge "$1" ] && return 0
    sleep 0.5
  done
  return 1
}
# The share of dark pixels in a region of a screenshot: text drawn there raises it.
ink() {
  convert "$1" -crop "$2" -colorspace gray -threshold 50% -format "%[fx:1-mean]" info:
}

start
# The switch, from the empty field: Tab to the attach button, Tab to "深度思考", Enter.
focus_field
key Tab Tab Return
for _ in $(seq 1 20); do
  grep -rqs "deepThink=true" "$XDG_CONFIG_HOME" && break
  sleep 0.25
done
grep -rqs "deepThink=true" "$XDG_CONFIG_HOME" || fail "the deep-think switch was not saved"
# Taken with the focus back in the field, so that no focus ring is drawn on the pill.
focus_field
import -window "$window" "$scratch/switch_on.png"

focus_field
xdotool type --window "$window" --delay 60 "hello agent"
key Return
wait_for_answers 1 || fail "the built-in agent loop did not answer"
grep -q '"role":"user","content":"hello agent"' "$conversations" || fail "the message was not stored"

# Ctrl+M in the composer, the down arrow to the first entry (the cloud one), Enter.
focus_field
key ctrl+m
sleep 1
key Down Return
for _ in $(seq 1 20); do
  grep -q "\"selected_id\":\"$id\"" "$data/model_registry.json" && break
  sleep 0.25
done
grep -q "\"selected_id\":\"$id\"" "$data/model_registry.json" || fail "the cloud entry was not selected"

# A new chat, so that the tiny model's 2048-token context holds the whole prompt.
xdotool mousemove --window "$window" $((width - 28)) 28 click 1
sleep 0.5
requests_before=$(grep -c "launch_slot_" "$scratch/llama.log" || true)
focus_field
xdotool type --window "$window" --delay 60 "second question"
key Return
wait_for_answers 2 || fail "no second answer"
[ "$(grep -c "launch_slot_" "$scratch/llama.log" || true)" -gt "$requests_before" ] || fail "llama-server was not asked"
grep -q "外部推理调用失败" "$conversations" && fail "llama-server refused the request"

# The drawer by keyboard, from the new-chat button (clicked, it has the focus): back over the mute
# button to the menu button.
xdotool mousemove --window "$window" $((width - 28)) 28 click 1
sleep 0.5
key shift+Tab shift+Tab Return
sleep 1
import -window "$window" "$scratch/drawer.png"
listed=$(ink "$scratch/drawer.png" 200x70+15+405)
awk -v d="$listed" 'BEGIN { exit !(d > 0.002) }' || fail "the drawer lists nothing ($listed)"

kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
start
# The switch is on again: the composer's foot row looks as it did after the switch was turned on.
region=400x40+8+$((height - 56))
convert "$scratch/switch_on.png" -crop "$region" "$scratch/row_before.png"
convert "$scratch/home.png" -crop "$region" "$scratch/row_after.png"
diff=$(compare -metric AE "$scratch/row_before.png" "$scratch/row_after.png" null: 2>&1 || true)
[ "${diff%% *}" -lt 200 ] 2>/dev/null || fail "the deep-think switch is not on after the restart ($diff)"
key Tab Return
sleep 1
import -window "$window" "$scratch/drawer_again.png"
again=$(ink "$scratch/drawer_again.png" 200x70+15+405)
awk -v d="$again" 'BEGIN { exit !(d > 0.002) }' || fail "the conversation is gone after the restart ($again)"
echo "composer, model selector and drawer worked by keyboard; the conversation and the switch survived a restart"
