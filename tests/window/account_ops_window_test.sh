#!/usr/bin/env bash
# The account operations page on the real program: opened from the drawer, an account added by its
# form, a draft written for it, submitted and approved by a person, and its publication refused by
# the messaging service (no gateway is set up), which the draft then shows.
# Usage: account_ops_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

focus_text() {
  atspi focus "text" "$1" || fail "no field $1"
  atspi wait-focus "text" "$1" || fail "the field $1 did not take the focus"
}

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"

open_entry 账号运营
atspi wait "heading" "账号运营" || fail "the account operations page did not open"
atspi --timeout 30 wait "heading" "账号（0）" || fail "the empty account list is not shown"
photograph account_ops_empty

focus_and_press "push button" "添加账号"
atspi wait "dialog" "添加账号" || fail "the account form did not open"
focus_text "渠道"
type_text "qq"
focus_text "账号名称"
type_text "运营号"
focus_text "凭据引用"
type_text "env:QQ_BOT_TOKEN"
atspi press "push button" "保存" || fail "no 保存"
atspi gone "dialog" "添加账号" || fail "the account form did not close"
atspi wait "heading" "账号（1）" || fail "the account was not added"
atspi wait "check box" "启用 运营号" || fail "the account has no switch"

focus_and_press "push button" "新建草稿"
atspi wait "dialog" "新建草稿" || fail "the draft form did not open"
focus_text "正文内容"
type_text "window hello"
focus_text "发布目标（可选，默认渠道）"
type_text "u-9"
atspi press "push button" "保存草稿" || fail "no 保存草稿"
atspi gone "dialog" "新建草稿" || fail "the draft form did not close"
atspi wait "heading" "草稿（1）" || fail "the draft was not created"

focus_and_press "push button" "提交审批"
atspi wait "*" "待审批" || fail "the draft was not submitted"
focus_and_press "push button" "人工通过"
atspi wait "*" "已批准" || fail "the draft was not approved"
focus_and_press "push button" "发布"
atspi --timeout 30 wait "*" "发布失败" || fail "the refused publication is not shown on the draft"
atspi wait "label" "~错误：" || fail "the draft does not say why it failed"
photograph account_ops_draft

close_page 账号运营
no_qml_warnings
echo "added an account, wrote, submitted, approved and tried to publish a draft on the account operations page"
