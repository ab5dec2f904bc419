#!/usr/bin/env bash
# Installs what pavlune needs, builds it and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# llama.cpp for local models: built once into a cache folder, opened by the program at run time.
llama_dir=$(bash scripts/llama.sh | tail -n 1)
bash scripts/build.sh -DPAVLUNE_BUILD_TESTS=OFF "-DPAVLUNE_LLAMA_DIR=$llama_dir"
exec ./build/bin/pavlune "$@"
