#!/usr/bin/env bash
# Installs what pavlune needs, builds it and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DPAVLUNE_BUILD_TESTS=OFF
exec ./build/bin/pavlune "$@"
