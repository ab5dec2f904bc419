#!/usr/bin/env bash
# The 3D page on the real program: opened from the drawer with the deer, the cube and then the deer
# made by their tiles below the fold (reached by Tab, which scrolls each into view; the name and the
# statistics follow), the deer turned by a mouse drag through the X server (the picture changes),
# and a lamp OBJ imported from the sandbox folder through the import dialog (drawn in its place).
# Usage: model3d_window_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session);
# PAVLUNE_WINDOW_SHOTS names a folder that keeps the screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

begin_window_test "$0" "$@"
use_accessibility

# A small lamp: a square base and a pyramid shade, in the sandbox folder where the dialog looks.
models="$XDG_DOCUMENTS_DIR/pavlune_harness/sandbox/models3d"
mkdir -p "$models"
cat >"$models/lamp.obj" <<'OBJ'
v -1 0 -1
v 1 0 -1
v 1 0 1
v -1 0 1
v 0 2 0
f 1 2 3
f 1 3 4
f 1 5 2
f 2 5 3
f 3 5 4
f 4 5 1
OBJ

shoot() {
  import -window "$window" "$scratch/$1.png"
  [ -z "${PAVLUNE_WINDOW_SHOTS:-}" ] || cp "$scratch/$1.png" "$PAVLUNE_WINDOW_SHOTS/"
}
# differing <a> <b>: how many pixels of two screenshots differ.
differing() {
  compare -metric AE "$scratch/$1.png" "$scratch/$2.png" null: 2>&1 >/dev/null | awk '{ printf "%d", $1 }' || true
}

start_program
wait_for_drawn_home "$window" "$scratch/home.png" || fail "no chat home"
xdotool windowfocus --sync "$window"

atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
key Return
atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
atspi focus "push button" "3D 建模" || fail "no entry 3D 建模"
atspi wait-focus "push button" "3D 建模" || fail "the entry did not take the focus"
key Return
atspi wait "heading" "3D 建模" || fail "the 3D page did not open"
atspi --timeout 60 wait "label" "pavune-deer" || fail "the page did not start with the deer"

# Still, so that only the tiles and the drag change the picture.
atspi press "push button" "暂停旋转" || fail "no pause chip"
atspi wait "push button" "自动旋转" || fail "auto-rotation did not stop"

# The generator tiles lie below the fold: Tab scrolls each into view, and the keys press it. The cube
# first, so that the deer the tile makes replaces something else.
# on_screen <role> <name>: the node lies inside the window, not clipped away below or above it.
on_screen() {
  local x y w h WINDOW X Y WIDTH HEIGHT SCREEN
  read -r x y w h < <(atspi extents "$1" "$2") || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$y" -ge "$Y" ] && [ $((y + h)) -le $((Y + HEIGHT)) ]
}
tab_to "push button" "立方体" 40 || fail "Tab did not reach the cube tile"
on_screen "push button" "立方体" || fail "the cube tile has the focus but was not scrolled into view"
key Return
atspi --timeout 60 wait "label" "cube" || fail "the cube was not made"
atspi wait "label" "~顶点 8 · 三角面 12" || fail "the cube's statistics are not shown"
shoot cube
tab_to "push button" "低模鹿（品牌形象）" 5 shift+Tab || fail "Shift+Tab did not reach the deer tile"
on_screen "push button" "低模鹿（品牌形象）" || fail "the deer tile has the focus but was not scrolled into view"
key Return
atspi --timeout 60 wait "label" "pavune-deer" || fail "the deer tile did not make the deer"
atspi gone "label" "~顶点 8 · 三角面 12" || fail "the cube's statistics stayed"
counts=$(atspi extents-all "label" "~顶点 " | cut -f1)
[ -n "$counts" ] || fail "the deer's statistics are not shown"

# Back up to the view: Shift+Tab scrolls the chips into view again.
tab_to "push button" "重置视角" 40 shift+Tab || fail "Shift+Tab did not reach the reset chip"
on_screen "push button" "重置视角" || fail "the reset chip has the focus but was not scrolled into view"
read -r cx cy cw ch < <(atspi extents "push button" "重置视角") || fail "no reset chip"
# The view card lies below and to the left of its chips.
x=$((cx - 200))
y=$((cy + 160))
shoot before
xdotool mousemove --sync "$x" "$y" mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove --sync $((x + step * 10)) $((y + step * 4))
done
xdotool mouseup 1
changed=0
for _ in $(seq 1 20); do
  shoot after
  changed=$(differing before after)
  [ "${changed:-0}" -gt 500 ] && break
  sleep 0.25
done
[ "${changed:-0}" -gt 500 ] || fail "the drag did not turn the view ($changed pixels changed)"

atspi press "push button" "导入 OBJ / STL / PLY" || fail "no import action"
atspi wait "dialog" "导入模型" || fail "no import dialog"
atspi wait-focus "text" "沙箱内相对路径，如 models3d/lamp.obj" || fail "the path field did not take the focus"
xdotool type --window "$window" --delay 30 "models3d/lamp.obj"
atspi press "push button" "导入" || fail "no 导入 button"
atspi wait "label" "lamp.obj" || fail "the lamp was not imported"
atspi wait "label" "obj" || fail "the lamp's format is not shown"
shoot lamp

[ "$(differing after lamp)" -gt 500 ] || fail "the lamp is not drawn in place of the deer"
echo "the deer ($counts) made by its tile, turned it by a drag ($changed pixels changed) and imported the lamp through the dialog"
