#!/usr/bin/env bash
# The knowledge and workflow pages on the real program, by keys sent through the X server (the
# accessibility bus finds a control and gives it the focus): a library created, a text file
# ingested through the file dialog and found by a search; a workflow made from a template, its step
# turned into a sandbox command in the editor, saved and run, its result sheet read.
# Usage: knowledge_workflow_window_test.sh <pavlune> (re-runs itself under Xvfb and
# dbus-run-session); PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

notes="$XDG_DOCUMENTS_DIR/价格说明.txt"
printf '旗舰版的价格是每年九百九十九元，含三次上门服务。\n' >"$notes"

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"
# A library, a text file through the file dialog, a search that finds it.
open_entry 私有知识库
atspi wait "heading" "私有知识库" || fail "the knowledge page did not open"
focus_and_press "push button" "新建知识库"
atspi wait "dialog" "新建知识库" || fail "no creation dialog"
atspi wait-focus "text" "名称" || fail "the name field did not take the focus"
type_text "手册"
focus_and_press "push button" "创建"
atspi wait "push button" "打开 手册" || fail "the library is not listed"
focus_and_press "push button" "打开 手册"
atspi wait "heading" "「手册」文档" || fail "the library did not open"
focus_and_press "push button" "选择文件"
atspi wait "dialog" "选择文件" || fail "the file dialog did not open"
key ctrl+l
atspi wait-focus "text" "~" || fail "the location field did not take the focus"
type_text "$notes"
key Return
atspi --timeout 60 wait "push button" "删除文档 价格说明.txt" || fail "the file was not ingested"
atspi focus "text" "检索知识库" || fail "no search field"
atspi wait-focus "text" "检索知识库" || fail "the search field did not take the focus"
type_text "价格"
key Return
atspi --timeout 60 wait "label" "命中 1 条" || fail "the search found nothing"
atspi wait "label" "~「手册」/ 价格说明.txt #0" || fail "no hit heading"
photograph knowledge
close_page 私有知识库

# A workflow from a template, its step a sandbox command, saved and run.
open_entry 自动化工作流
atspi wait "heading" "自动化工作流" || fail "the workflow page did not open"
focus_and_press "push button" "使用 批量文本处理"
atspi wait "heading" "编辑工作流" || fail "the editor did not open"
focus_and_press "push button" "~编辑步骤 1 "
atspi wait "dialog" "编辑步骤 1" || fail "no step dialog"
atspi focus "combo box" "类型" || fail "no type choice"
atspi wait-focus "combo box" "类型" || fail "the type choice did not take the focus"
key Down
atspi focus "text" "内容" || fail "no content field"
atspi wait-focus "text" "内容" || fail "the content field did not take the focus"
key ctrl+a
type_text 'echo "完成 {{input}}"'
focus_and_press "push button" "保存"
atspi gone "dialog" "编辑步骤 1" || fail "the step dialog did not close"
atspi wait "push button" "~编辑步骤 1 处理 · 沙箱命令" || fail "the step did not become a sandbox command"
focus_and_press "push button" "保存工作流"
atspi gone "heading" "编辑工作流" || fail "the editor did not close after the save"
atspi wait "push button" "运行 批量文本处理" || fail "the saved workflow is not listed"
focus_and_press "push button" "运行 批量文本处理"
atspi wait "dialog" "运行「批量文本处理」" || fail "no run dialog"
atspi wait-focus "text" "输入参数" || fail "the input field did not take the focus"
type_text "你好; id"
focus_and_press "push button" "运行"
atspi --timeout 90 wait "heading" "运行完成" || fail "no result sheet"
atspi --timeout 60 wait "*" "~完成 你好; id" || fail "the step's output is not shown"
photograph workflow
key Escape
atspi gone "heading" "运行完成" || fail "Escape did not close the result sheet"

no_qml_warnings
echo "a library got a file and found it; a workflow from a template ran its sandbox command"
