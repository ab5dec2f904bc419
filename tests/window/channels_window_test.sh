#!/usr/bin/env bash
# The channels page on the real program: opened from the drawer, each channel's state read, a QR
# login sheet opened and closed, and the proactive send sheet refusing a message without a receiver.
# Usage: channels_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

shoot() {
  import -window "$window" "$scratch/$1.png"
  [ -z "${PAVLUNE_WINDOW_SHOTS:-}" ] || cp "$scratch/$1.png" "$PAVLUNE_WINDOW_SHOTS/"
  [ "$(colours "$scratch/$1.png")" -gt 8 ] || fail "the $1 screenshot is blank"
}
open_entry() {
  atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
  key Return
  atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
  atspi focus "push button" "$1" || fail "no entry $1"
  atspi wait-focus "push button" "$1" || fail "the entry $1 did not take the focus"
  key Return
  atspi wait "heading" "$1" || fail "the page $1 did not open"
}

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"

open_entry 更多通信
# No gateway is set up: every channel reads as not connected once the backend answered.
atspi --timeout 30 wait "*" "未连接" || fail "no channel state"
[ "$(atspi count "*" "未连接")" -ge 3 ] || fail "not every channel reads 未连接"
shoot channels

atspi press "push button" "去授权 微信" || fail "no 去授权 for WeChat"
atspi wait "dialog" "微信授权" || fail "the QR login sheet did not open"
atspi wait "push button" "取消" || fail "the sheet has no 取消"
shoot qr
atspi press "push button" "取消" || fail "取消 could not be pressed"
atspi gone "dialog" "微信授权" || fail "the QR login sheet did not close"

atspi press "push button" "主动发送消息" || fail "no send action"
atspi wait "dialog" "主动发送" || fail "the send sheet did not open"
atspi wait-focus "text" "消息内容" || fail "the message field did not take the focus"
xdotool type --window "$window" --delay 30 "hello"
atspi press "push button" "发送" || fail "no 发送 button"
atspi wait "*" "缺少接收方：选一个真实会话，或手填 id" || fail "a message without a receiver was not refused"
shoot send
key Escape
atspi gone "dialog" "主动发送" || fail "Escape did not close the send sheet"
key Escape
atspi gone "heading" "更多通信" || fail "Escape did not close the channels page"
echo "opened the channels page, a QR login sheet and the proactive send sheet from the drawer"
