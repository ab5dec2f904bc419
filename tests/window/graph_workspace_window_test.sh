#!/usr/bin/env bash
# The knowledge-graph page and the workspace page on the real program. The graph is built from
# memory records in the data folder; the sphere is turned by a mouse drag through the X server and
# must look different afterwards. The workspace page's SSH form logs in to a real OpenSSH server on
# loopback with a key typed into the form (the key store is a private unlocked key ring), and the
# remote browser lists the login folder and goes up one level.
# Usage: graph_workspace_window_test.sh <pavlune> (re-runs itself under Xvfb and
# dbus-run-session); PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

# Memory records as chat turns leave them: co-occurring keywords make the graph's nodes and edges.
harness="$XDG_DOCUMENTS_DIR/pavlune_harness"
mkdir -p "$harness"
python3 - "$harness/turns.json" <<'PY'
import json, sys, time
words = ["知识图谱", "向量检索", "Python", "Rust", "数据库", "缓存策略", "Linux", "编译器", "协程", "网络协议",
         "内存管理", "Docker", "测试用例", "日志系统", "调度器", "文件系统"]
now = time.time()
turns = []
for i in range(60):
    a, b, c = words[i % 16], words[(i * 5 + 3) % 16], words[(i * 7 + 1) % 16]
    turns.append({"role": "user" if i % 2 == 0 else "assistant", "text": "%s，%s；%s" % (a, b, c),
                  "ts": now - i * 60})
json.dump(turns, open(sys.argv[1], "w"), ensure_ascii=False)
PY

# A private unlocked key ring, so the workspace's SSH settings are really stored.
printf 'window-test' | gnome-keyring-daemon --unlock --components=secrets >"$scratch/keyring.env" 2>/dev/null \
  || fail "no key ring"

# sshd as this user on a free loopback port, with its own host key and one authorised client key.
ssh_dir="$scratch/sshd"
mkdir -m 0700 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/client"
cp "$ssh_dir/client.pub" "$ssh_dir/authorized_keys"
chmod 600 "$ssh_dir/authorized_keys"
reserve_port ssh_port
cat >"$ssh_dir/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $ssh_dir/host_ed25519
AuthorizedKeysFile $ssh_dir/authorized_keys
PidFile $ssh_dir/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONF
[ -d /run/sshd ] || fail "sshd needs /run/sshd"
/usr/sbin/sshd -D -e -f "$ssh_dir/sshd_config" 2>"$scratch/sshd.log" &
stop_at_exit $!
for _ in $(seq 1 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $ssh_port), 1)" 2>/dev/null && break
  sleep 0.1
done
login_home=$(getent passwd "$(id -u)" | cut -d: -f6)

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"

# open_entry <label>: the drawer opened and Tab walked from its first entry to <label>, pressed.
open_entry() {
  atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
  key Return
  atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
  atspi focus "push button" "私有知识库" || fail "no first entry"
  for _ in $(seq 1 30); do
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

open_entry 知识图谱
atspi wait "heading" "知识图谱" || fail "the graph page did not open"
atspi --timeout 60 wait "label" "16 节点" || fail "the graph's nodes are not counted"
read -r sx sy sw sh < <(atspi extents "image" "知识图谱球") || fail "no sphere"
cx=$((sx + sw / 2))
cy=$((sy + sh / 2))
# Out of the window's reach: the pointer must not hover anything while the sphere is photographed.
xdotool mousemove $((sx + 2)) $((sy + 2))
sleep 1  # the page's first frames; the still sphere draws nothing more
photograph graph_before
xdotool mousemove "$cx" "$cy" mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove $((cx + step * 12)) $((cy + step * 4))
done
xdotool mouseup 1
xdotool mousemove $((sx + 2)) $((sy + 2))
sleep 2  # the inertia runs out
photograph graph_after
difference=$(compare -metric AE "$scratch/graph_before.png" "$scratch/graph_after.png" null: 2>&1 || true)
[ "${difference%% *}" -gt 2000 ] || fail "the drag did not turn the sphere ($difference pixels changed)"
key Escape
atspi gone "heading" "知识图谱" || fail "Escape did not close the graph page"

open_entry 工作区域
atspi wait "heading" "工作区域" || fail "the workspace page did not open"
atspi wait "push button" "SSH 远程工作区" || fail "no SSH tile"
photograph workspace_empty
atspi press "push button" "SSH 远程工作区" || fail "no SSH tile"
atspi wait "text" "主机" || fail "the SSH form did not open"
atspi focus "text" "主机" || fail "no host field"
xdotool type --delay 20 "127.0.0.1"
atspi focus "text" "端口" || fail "no port field"
key ctrl+a
xdotool type --delay 20 "$ssh_port"
atspi focus "text" "用户名" || fail "no user field"
xdotool type --delay 20 "$(id -un)"
atspi focus "combo box" "认证方式" || fail "no method"
key Down
atspi wait "text" "私钥文本" || fail "the key box did not show"
atspi focus "text" "私钥文本" || fail "no key box"
# Line by line: xdotool types a line break as Linefeed, which is no key of a text box.
while IFS= read -r line; do
  xdotool type --delay 2 -- "$line"
  key Return
done <"$ssh_dir/client"
atspi press "push button" "连接测试" || fail "no test button"
atspi --timeout 90 wait "push button" "完成" || { photograph ssh_failed; fail "the connection test did not pass"; }
photograph ssh_form
atspi press "push button" "完成" || fail "no done button"
atspi --timeout 30 wait "push button" "~SSH 远程工作区：$(id -un)@127.0.0.1:$ssh_port" || fail "no SSH card"
atspi press "push button" "~SSH 远程工作区：$(id -un)@127.0.0.1:$ssh_port" || fail "the SSH card did not open"
atspi wait "heading" "远端目录" || fail "the browser did not open"
atspi --timeout 90 wait "label" "$login_home" || fail "the login folder was not listed"
photograph ssh_browser
atspi press "push button" "上级目录" || fail "no up button"
atspi --timeout 90 wait "label" "$(dirname "$login_home")" || fail "the folder above was not listed"
key Escape
atspi gone "heading" "远端目录" || fail "Escape did not close the browser"

if grep -E "qrc:/|file:/.*\.qml" "$scratch/pavlune.log"; then
  fail "QML warnings while the pages opened"
fi
echo "the sphere turned under the mouse and the SSH host was browsed"
