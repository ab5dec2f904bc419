#!/usr/bin/env bash
# "跟随系统" on Linux: the real xdg-desktop-portal with its GTK back end on a private session bus
# (GNOME desktop), the settings record in gnome-keyring on that bus. When the desktop's colour
# scheme turns dark, the running chat home turns its page 141618.
# Usage: follow_system_theme_test.sh <pavlune> (re-runs itself under Xvfb and dbus-run-session).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
source "$here/window_helpers.sh"

# The portal picks its GTK back end for a GNOME desktop.
export XDG_CURRENT_DESKTOP=GNOME
begin_window_test "$0" "$@"

# The key ring on this bus, unlocked, holding the settings record with "跟随系统".
eval "$(printf '%s' pavlune-test | gnome-keyring-daemon --unlock --components=secrets)"
stop_at_exit "${GNOME_KEYRING_PID:-}"
printf '%s' '{"themeMode":"跟随系统"}' |
  secret-tool store --label=pavlune user pavlune.persona.v1 server pavlune type plaintext

gsettings set org.gnome.desktop.interface color-scheme default
start_program
wait_for_drawn_home "$window" "$scratch/light.png"
wait_for_pixel "$window" "$scratch/light.png" 600 600 F7F9F7

gsettings set org.gnome.desktop.interface color-scheme prefer-dark
wait_for_pixel "$window" "$scratch/dark.png" 600 600 141618 || { cat "$scratch/pavlune.log"; exit 1; }
echo "the running page followed the desktop into dark"
