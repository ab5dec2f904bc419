#!/usr/bin/env bash
# The model store and the distilled models page on the real program, by keyboard: the store
# searches a loopback hub (its address is the program's setting) and lists its repositories with
# their GGUF counts beside the downloaded file; the models page lists the weight file in "models".
# The training page loads the backend's sandbox policy, lists both local weights on its local
# source tab and opens the trace list from its card. Each page is read through the accessibility
# bus and photographed.
# Usage: model_pages_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

# The hub: one search answer and a file list per repository, on 127.0.0.1 only.
port_file="$scratch/hub.port"
python3 - "$port_file" <<'PY' >"$scratch/hub.log" 2>&1 &
import http.server, json, sys
class Hub(http.server.BaseHTTPRequestHandler):
    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_PUT(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.answer({"Data": {"Model": {"Models": [
            {"Path": "Qwen", "Name": "Qwen2.5-0.5B-Instruct", "Downloads": 900},
            {"Path": "Qwen", "Name": "Qwen2.5-0.5B-Instruct-GGUF", "Downloads": 1234567,
             "Tasks": [{"ChineseName": "文本生成"}]}]}}})
    def do_GET(self):
        files = [{"Path": "qwen2.5-0.5b-instruct-q4_k_m.gguf", "Size": 491400032}] if "GGUF" in self.path else []
        self.answer({"Data": {"Files": files}})
server = http.server.HTTPServer(("127.0.0.1", 0), Hub)
open(sys.argv[1], "w").write(str(server.server_port))
server.serve_forever()
PY
stop_at_exit $!
for _ in $(seq 1 50); do
  [ -s "$port_file" ] && break
  sleep 0.1
done
[ -s "$port_file" ] || fail "the hub did not start"
set_preference pva.modelHub.base "http://127.0.0.1:$(cat "$port_file")"
models="$XDG_DOCUMENTS_DIR/pavlune_harness/models"
mkdir -p "$models" "$XDG_DOCUMENTS_DIR/pavlune_harness/downloads"
head -c 3145728 /dev/zero >"$models/base-q4.gguf"
head -c 2048 /dev/zero >"$XDG_DOCUMENTS_DIR/pavlune_harness/downloads/mine.gguf"

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"
key() {
  xdotool key --window "$window" "$@"
}

# open_entry <label>: the drawer opened and Tab walked from its close button to <label>, pressed.
# (Which entries the list has made depends on where it last stood; its close button is always there.)
open_entry() {
  atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
  key Return
  atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
  atspi focus "push button" "收起" || fail "no close button in the drawer"
  for _ in $(seq 1 40); do
    [ "$(atspi focused)" = "push button"$'\t'"$1" ] && break
    key Tab
  done
  atspi wait-focus "push button" "$1" || fail "no entry $1"
  key Return
}

# photograph <name>: a screenshot of the window that is not blank.
photograph() {
  local shot="$scratch/$1.png"
  import -window "$window" "$shot"
  [ -z "${PAVLUNE_WINDOW_SHOTS:-}" ] || cp "$shot" "$PAVLUNE_WINDOW_SHOTS/"
  [ "$(colours "$shot")" -gt 8 ] || fail "the page $1 is blank ($(colours "$shot") colours)"
}

open_entry 模型商店
atspi wait "heading" "模型商店" || fail "the store did not open"
# The repository with a GGUF file comes first; the downloaded file is listed after the hub's.
atspi wait "*" "Qwen2.5-0.5B-Instruct-GGUF" || fail "the hub's repositories are not listed"
# The list makes cards only near its view: the downloaded files come into it by the wheel.
xdotool mousemove --window "$window" 640 600 click --repeat 12 --delay 50 5
atspi wait "label" "mine.gguf" || fail "the downloaded file is not listed"
atspi wait "label" "~其中 1 个含可直接下载的 GGUF" || fail "no summary of the GGUF counts"
photograph store
key Escape
atspi gone "heading" "模型商店" || fail "Escape did not close the store"

open_entry 模型管理
atspi wait "heading" "蒸馏模型管理" || fail "the models page did not open"
atspi wait "label" "base-q4.gguf" || fail "the weight file is not listed"
atspi wait "label" "3.0 MB" || fail "no size of the weight file"
photograph models
key Escape
atspi gone "heading" "蒸馏模型管理" || fail "Escape did not close the models page"

open_entry 训练设置
atspi wait "heading" "训练设置" || fail "the training page did not open"
atspi wait "label" "真实策略" || fail "the sandbox policy was not loaded"
atspi wait "push button" "内置沙箱" || fail "no environment chip"
# tab_until <role> <name>: Tab pressed until that control has the focus.
tab_until() {
  for _ in $(seq 1 20); do
    [ "$(atspi focused)" = "$1"$'\t'"$2" ] && return 0
    key Tab
  done
  atspi wait-focus "$1" "$2"
}
atspi focus "push button" "开始蒸馏" || fail "no distillation button"
tab_until "push button" "本地基底模型" || fail "Tab did not reach the local source tab"
key Return
# The rows' menu buttons, reached by Tab, bring the weights into view.
tab_until "push button" "更多操作" || fail "Tab did not reach a weight's menu"
key Tab
atspi wait "label" "base-q4" || fail "the weight in models is not listed"
atspi wait "label" "mine" || fail "the downloaded weight is not listed"
photograph training
atspi focus "push button" "工作轨迹" || fail "no trace card"
key Return
atspi wait "heading" "工作轨迹" || fail "the trace list did not open"
key Escape
atspi gone "heading" "工作轨迹" || fail "Escape did not close the trace list"
atspi wait "heading" "训练设置" || fail "the training page went with the trace list"
key Escape
atspi gone "heading" "训练设置" || fail "Escape did not close the training page"

if grep -E "qrc:/|file:/.*\.qml" "$scratch/pavlune.log"; then
  fail "QML warnings while the pages opened"
fi
echo "the model store, the models page and the training page opened, listed and were photographed"
