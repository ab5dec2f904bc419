#!/usr/bin/env bash
# Every entry of the drawer's navigation on the real program, by keyboard: the drawer opened from
# its button, the first entry focused, then for each entry Return opens its page (its title read
# through the accessibility bus, a screenshot that is not blank), Escape closes it with the focus
# back on the entry, and Tab goes on to the next one. No QML warning is logged on the way.
# Then the profile page and a WeChat QR login without a gateway (the direct login, then the search
# of the local network). The program runs under strace all along: every connection it or a child
# opens and every datagram it sends goes to loopback or a local socket, none to an outside address.
# Usage: drawer_pages_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the pages' screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

# The twenty entries by their Simplified Chinese labels.
entries=(训练设置 人格设置 内置沙箱 模型商店 工作区域 私有知识库 自动化工作流 快照备份 经验库 应用市场
  "Creator 创造" 界面自定义 视频工作室 "3D 建模" 更多通信 模型管理 多模型群聊 团队协作 账号运营 知识图谱)
# The pages whose title is not the entry's label.
declare -A titles=([模型管理]=蒸馏模型管理 [内置沙箱]=沙箱终端 ["Creator 创造"]=创造模式 [应用市场]="Agent 应用市场" [快照备份]=快照与备份)
title_of() {
  echo "${titles[$1]:-$1}"
}
is_entry() {
  local name
  for name in "${entries[@]}"; do
    [ "$name" = "$1" ] && return 0
  done
  return 1
}

# start_traced_program: start_program with every connect, sendto and sendmsg of the program and its
# children written to $scratch/network.trace.
start_traced_program() {
  strace -f -qq --seccomp-bpf -e trace=connect,sendto,sendmsg -e signal=none -o "$scratch/network.trace" \
    "$program" >>"$scratch/pavlune.log" 2>&1 &
  local tracer=$!
  stop_at_exit "$tracer"
  for _ in $(seq 1 100); do
    # Nothing found yet is no failure: strace may not have started the program.
    pid=$(pgrep -P "$tracer" || true)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || fail "the program did not start under strace"
  window=$(wait_for_window "$pid") || fail "no window"
}

start_traced_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"

atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
key Return
atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
# The first entry of the first group; Tab walks the rest in the drawer's order.
atspi focus "push button" "私有知识库" || fail "no entry 私有知识库"

declare -A opened=()
while [ "${#opened[@]}" -lt "${#entries[@]}" ]; do
  focused=$(atspi focused)
  name=${focused#*$'\t'}
  is_entry "$name" || fail "the focus left the entries at \"$focused\"; opened: ${!opened[*]}"
  [ -z "${opened[$name]:-}" ] || fail "Tab came back to $name; opened: ${!opened[*]}"
  key Return
  atspi wait "heading" "$(title_of "$name")" || fail "the page $name did not open"
  shot="$scratch/page_${#opened[@]}.png"
  import -window "$window" "$shot"
  [ -z "${PAVLUNE_WINDOW_SHOTS:-}" ] || cp "$shot" "$PAVLUNE_WINDOW_SHOTS/"
  [ "$(colours "$shot")" -gt 8 ] || fail "the page $name is blank ($(colours "$shot") colours)"
  key Escape
  atspi gone "heading" "$(title_of "$name")" || fail "Escape did not close $name"
  atspi wait-focus "push button" "$name" || fail "the focus did not come back to $name"
  opened[$name]=1
  key Tab
done

atspi focus "push button" "个人" || fail "no profile entry"
key Return
atspi wait "heading" "个人" || fail "the profile page did not open"
key Escape
atspi gone "heading" "个人" || fail "Escape did not close the profile page"
key Escape
atspi gone "dialog" "侧边栏" || fail "Escape did not close the drawer"
open_entry 更多通信
atspi wait "heading" "更多通信" || fail "the channels page did not open"
atspi press "push button" "去授权 微信" || fail "no 去授权 for WeChat"
atspi wait "dialog" "微信授权" || fail "the QR login sheet did not open"
# The guide shows once the direct login failed and no gateway answered the search.
atspi --timeout 60 wait "*" "~未发现同一局域网内的网关" || fail "the QR login did not end in the gateway guide"
atspi press "push button" "取消" || fail "取消 could not be pressed"

if grep -E "qrc:/|file:/.*\.qml" "$scratch/pavlune.log"; then
  fail "QML warnings while the pages opened"
fi
python3 "$here/outside_traffic.py" "$scratch/network.trace" || fail "the program reached outside this computer"
echo "all ${#entries[@]} drawer entries opened their pages by keyboard, with no outside traffic"
