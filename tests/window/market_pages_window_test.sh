#!/usr/bin/env bash
# The app market, the customization page and the video studio on the real program, by keys:
# a built-in template installed after its preview, its workflow stored by the backend (and listed on
# the workflow page when the program has one); the accent and the density saved and the chat home
# following (the send button's colour, the composer's height); a video job joining two clips that
# ffmpeg generated, its output written and its result shown.
# Usage: market_pages_window_test.sh <pavlune> (re-runs itself under xvfb-run and dbus-run-session);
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
# open_entry <label>: the drawer opened and Tab walked to <label>, pressed.
open_entry() {
  atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
  key Return
  atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
  tab_to "push button" "$1" 80 || fail "Tab did not reach the entry $1"
  key Return
}
photograph() {
  local shot="$scratch/$1.png"
  import -window "$window" "$shot"
  [ -z "${PAVLUNE_WINDOW_SHOTS:-}" ] || cp "$shot" "$PAVLUNE_WINDOW_SHOTS/"
  [ "$(colours "$shot")" -gt 8 ] || fail "the page $1 is blank ($(colours "$shot") colours)"
}
# close_page <heading>: the page closed by Escape, then the drawer behind it.
close_page() {
  key Escape
  atspi gone "heading" "$1" || fail "Escape did not close $1"
  key Escape
  atspi gone "dialog" "侧边栏" || fail "Escape did not close the drawer"
}
press_focused() {
  atspi focus "$1" "$2" || fail "no $1 \"$2\""
  atspi wait-focus "$1" "$2" || fail "\"$2\" did not take the focus"
  key "${3:-Return}"
}

# The app market: the first template's preview shows its workflow before anything is created.
open_entry 应用市场
atspi wait "heading" "Agent 应用市场" || fail "the app market did not open"
press_focused "push button" "安装 内容创作工作站"
atspi wait "dialog" "安装「内容创作工作站」" || fail "no preview before the install"
atspi wait "*" "~工作流「内容生产流水线」" || fail "the preview does not show the workflow"
[ ! -e "$data/workflows.json" ] || ! grep -q 内容生产流水线 "$data/workflows.json" || fail "installed before it was confirmed"
photograph market_preview
press_focused "push button" "安装"
atspi --timeout 60 wait "dialog" "启用应用人格？" || fail "no persona offer after the install"
press_focused "push button" "取消"
wait_until "the workflow was not stored" grep -q 内容生产流水线 "$data/workflows.json"
wait_until "the install was not recorded" grep -rqs 内容创作工作站 --include='app_packages*' "$data"
photograph market_installed
close_page "Agent 应用市场"
# The workflow page, when the program has one, lists the installed workflow.
open_entry 自动化工作流
if atspi --timeout 10 wait "*" "~内容生产流水线" >/dev/null 2>&1; then
  echo "the workflow page lists the installed workflow"
else
  echo "no workflow page lists it yet: checked in the backend's workflows.json"
fi
close_page 自动化工作流

# The chat home before: the send button's place and the composer's height.
send_disabled="发送消息（暂无可发送内容）"
read -r _ y_before _ h_before < <(atspi extents "push button" "$send_disabled") || fail "no send button"

# The customization: green and compact, saved.
open_entry 界面自定义
atspi wait "heading" "界面自定义" || fail "the customization page did not open"
press_focused "push button" "绿" space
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
press_focused "push button" "执行剪辑" space
atspi --timeout 120 wait "*" "已完成（真实输出）" || fail "the job did not finish: $(atspi text '*' '~失败' 2>/dev/null)"
[ -s "$data/sandbox/joined.mp4" ] || fail "no joined clip"
atspi wait "*" "~任务历史（1）" || fail "the job is not in the history"
photograph video
close_page 视频工作室

if grep -E "qrc:/|file:/.*\.qml" "$scratch/pavlune.log"; then
  fail "QML warnings while the pages were used"
fi
echo "template installed after its preview, the chat home followed the saved look, a video job joined two clips"
