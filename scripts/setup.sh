#!/usr/bin/env bash
# Installs the Debian packages that building and running pavlune need, and nothing that only the
# tests use (those come with scripts/setup_tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-multimedia-dev libgl-dev libxkbcommon-dev
  qcoro-qt6-dev nlohmann-json3-dev
  libssh-dev libqrencode-dev zlib1g-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-shapes
  qml6-module-qtquick-dialogs qml6-module-qtmultimedia qml6-module-qtwebsockets
  # Qt's own file dialog lists folders through the folder model
  qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins libgl1-mesa-dri fonts-noto-cjk
  # Qt's own texts (the file dialog's buttons) in the chosen language
  qt6-translations-l10n
  # the screens: Markdown replies, the icon font and its name list
  libmd4c-dev fonts-material-design-icons-iconfont
  # the Linux userland: proot to run it, libarchive to unpack it
  proot libarchive-dev
  # signatures of release checksum lists (minisign format)
  libsodium-dev
  # the process's memory allocator (cmake/PavluneAllocator.cmake); brings its run-time library
  libmimalloc-dev
  # llama.cpp for local models, built by scripts/llama.sh from the source bundle of an npm package
  git
)

# Use the machine's npm when it has one.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

bash scripts/apt_install.sh "${PACKAGES[@]}"
