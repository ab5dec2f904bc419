#!/usr/bin/env bash
# Installs what only the test suite needs on top of scripts/setup.sh: the test frameworks, the real
# servers the tests talk to (nginx, OpenSSH, a private D-Bus with a key ring, Node.js for the MCP
# reference server), a virtual display, and the checkers run before the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light openssh-server openssh-client
  dbus-daemon dbus-x11 gnome-keyring libsecret-tools
  xvfb xauth
  # window tests: keys through the X server, screenshots, the desktop portal's colour scheme
  xdotool imagemagick xdg-desktop-portal xdg-desktop-portal-gtk dconf-gsettings-backend libglib2.0-bin
  # window tests that find controls by their accessible names: the accessibility bus and its client
  at-spi2-core python3-pyatspi
  python3 clang-tidy-16
  # other mesh readers, compared with ours in bench/
  libtinyobjloader-dev libassimp-dev
  # other search engines, compared with the knowledge index in bench/
  libsqlite3-dev libxapian-dev
  # real video clips and their checks for the video studio
  ffmpeg
  # the messaging gateway the tests run, and the network namespaces its discovery and the whole
  # suite run in
  python3-aiohttp iproute2 util-linux
  # the window test that proves the program reaches nothing outside this computer
  strace
  # the fuzzers' compiler and sanitizer run-times (scripts/fuzz.sh), installed before the suite's
  # network is cut off
  clang-14 libclang-rt-14-dev
  # a static shell for the Linux userland tests
  busybox-static
  # zone rules with daylight-saving changes, for the local-time tests
  tzdata
)

# Node.js and npm run the MCP reference server (scripts/mcp_everything.sh); a machine that has its
# own keeps it.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

bash scripts/apt_install.sh "${PACKAGES[@]}"
