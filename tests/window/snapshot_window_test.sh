#!/usr/bin/env bash
# The snapshot page on the real program, by keys sent through the X server (the accessibility bus
# finds a control and gives it the focus): a snapshot of the data folder taken with a label, listed,
# restored after the question with the automatic backup listed beside it, then deleted after its
# own question.
# Usage: snapshot_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"
open_entry 快照备份
atspi wait "heading" "快照与备份" || fail "the snapshot page did not open"
atspi wait "heading" "快照（0）" || fail "a fresh data folder has snapshots"

focus_and_press "push button" "保存快照"
atspi wait "dialog" "保存快照" || fail "no creation dialog"
atspi wait-focus "text" "快照说明" || fail "the label field did not take the focus"
type_text "发布前"
focus_and_press "push button" "创建"
atspi gone "dialog" "保存快照" || fail "the creation dialog did not close"
atspi wait "push button" "恢复 发布前" || fail "the snapshot is not listed"
atspi wait "heading" "快照（1）" || fail "the count does not show the new snapshot"

focus_and_press "push button" "恢复 发布前"
atspi wait "dialog" "恢复快照？" || fail "no question before the restore"
atspi wait "*" "~将用「发布前」（" || fail "the question does not name the snapshot"
focus_and_press "push button" "恢复"
atspi gone "dialog" "恢复快照？" || fail "the question did not close"
atspi wait "push button" "~恢复 恢复前自动备份（" || fail "the automatic backup is not listed"
atspi wait "push button" "恢复 发布前" || fail "the restored snapshot left the list"
atspi wait "heading" "快照（2）" || fail "the count does not show the automatic backup"
photograph snapshot

focus_and_press "push button" "删除 发布前"
atspi wait "dialog" "删除快照？" || fail "no question before the deletion"
atspi wait "*" "将删除本地快照目录「发布前」，不可恢复。" || fail "the question does not name the snapshot"
focus_and_press "push button" "删除"
atspi gone "dialog" "删除快照？" || fail "the question did not close"
atspi gone "push button" "恢复 发布前" || fail "the deleted snapshot is still listed"
atspi wait "push button" "~恢复 恢复前自动备份（" || fail "the deletion took the automatic backup too"
atspi wait "heading" "快照（1）" || fail "the count does not follow the deletion"
close_page 快照与备份

no_qml_warnings
echo "a snapshot was taken, restored with an automatic backup first, and deleted"
