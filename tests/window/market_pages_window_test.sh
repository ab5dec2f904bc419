#!/usr/bin/env bash
# The app market, the customization page and the video studio on the real program, by keys:
# a built-in template installed after its preview, its workflow stored by the backend and listed on
# the workflow page; the accent and the density saved and the chat home following (the send
# button's colour, the composer's height); a video job joining two clips that ffmpeg generated, its
# output written and its result shown.
# Usage: market_pages_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

data="$XDG_DOCUMENTS_DIR/pavlune_harness"
mkdir -p "$data/sandbox"
for clip in "a testsrc=size=320x240:rate=25" "b testsrc2=size=160x120:rate=15"; do
  set -- $clip
  ffmpeg -hide_banner -loglevel error -f lavfi -i "$2" -t 1 -c:v libx264 "$data/sandbox/$1.mp4" ||
    fail "ffmpeg could not make clip $1"
done

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"

wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 120); do
    "$@" && return 0
    sleep 0.5
  done
  fail "$what"
}

# The app market: the first template's preview shows its workflow before anything is created.
open_entry 应用市场
atspi wait "heading" "Agent 应用市场" || fail "the app market did not open"
focus_and_press "push button" "安装 内容创作工作站"
atspi wait "dialog" "安装「内容创作工作站」" || fail "no preview before the install"
atspi wait "*" "~工作流「内容生产流水线」" || fail "the preview does not show the workflow"
[ ! -e "$data/workflows.json" ] || ! grep -q 内容生产流水线 "$data/workflows.json" || fail "installed before it was confirmed"
photograph market_preview
focus_and_press "push button" "安装"
atspi --timeout 60 wait "dialog" "启用应用人格？" || fail "no persona offer after the install"
focus_and_press "push button" "暂不启用"
wait_until "the workflow was not stored" grep -q 内容生产流水线 "$data/workflows.json"
wait_until "the install was not recorded" grep -rqs 内容创作工作站 --include='app_packages*' "$data"
photograph market_installed
close_page "Agent 应用市场"
# The workflow page lists the installed workflow.
open_entry 自动化工作流
atspi wait "heading" "自动化工作流" || fail "the workflow page did not open"
atspi --timeout 60 wait "push button" "运行 内容生产流水线" || fail "the workflow page does not list the installed workflow"
close_page 自动化工作流

# The chat home before: the send button's place and the composer's height.
send_disabled="发送消息（暂无可发送内容）"
read -r _ y_before _ h_before < <(atspi extents "push button" "$send_disabled") || fail "no send button"

# The customization: green and compact, saved.
open_entry 界面自定义
atspi wait "heading" "界面自定义" || fail "the customization page did not open"
focus_and_press "push button" "绿" space
tab_to "push button" "紧凑" 40 || fail "Tab did not reach 紧凑"
key space
tab_to "push button" "保存" 80 || fail "Tab did not reach 保存"
key Return
wait_until "the customization was not saved" grep -q '"green"' "$data/ui_customization.json"
grep -q '"compact"' "$data/ui_customization.json" || fail "the density was not saved"
photograph customize
close_page 界面自定义

# The chat home follows: a compact composer, and the send button in green once it can send.
read -r _ y_after _ _ < <(atspi extents "push button" "$send_disabled") || fail "no send button"
[ "$y_after" -ne "$y_before" ] || fail "the composer kept its density ($y_before)"
atspi focus "text" "给 PVA 发送消息…" || fail "no message field"
xdotool type --window "$window" "hi"
read -r x y w h < <(atspi extents "push button" "发送消息") || fail "the send button did not turn on"
wait_for_pixel root "$scratch/green.png" $((x + 6)) $((y + h / 2)) 2FAE74 || fail "the send button did not turn green"

# The video studio: two generated clips joined through the sandbox shell.
open_entry 视频工作室
atspi wait "heading" "视频工作室" || fail "the video studio did not open"
atspi focus "text" "素材路径（每行一个）" || fail "no clip field"
xdotool type --window "$window" "a.mp4"
key Return
xdotool type --window "$window" "b.mp4"
atspi focus "text" "输出路径，如 sandbox/video/final.mp4" || fail "no output field"
xdotool type --window "$window" "joined.mp4"
focus_and_press "push button" "执行剪辑" space
# The result and the history come below the fold once the job ends: Tab reaches the job's delete
# button, which scrolls them into view, as a user's Tab would.
deadline=$((SECONDS + 180))
until tab_to "push button" "删除记录 joined.mp4" 20; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the job did not finish: $(atspi extents-all label '~失败')"
  sleep 0.5
done
atspi wait "label" "已完成（真实输出）" || fail "the job's result is not shown: $(atspi extents-all label '~失败')"
atspi wait "label" "~输出：" || fail "the job's output is not shown"
[ -s "$data/sandbox/joined.mp4" ] || fail "no joined clip"
atspi wait "*" "~任务历史（1）" || fail "the job is not in the history"
photograph video
close_page 视频工作室

no_qml_warnings
echo "template installed after its preview, the chat home followed the saved look, a video job joined two clips"
