#!/usr/bin/env bash
# Configures and builds pavlune into ./build (Ninja, ccache when present).
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache reuse objects across checkouts in different folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build --parallel
