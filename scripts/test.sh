#!/usr/bin/env bash
# Installs what pavlune needs, builds it and runs the whole test suite headless. Each test
# executable makes its own temporary home, so the user's folders are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup_tests.sh
# No include may climb the layer order of docs/ARCHITECTURE.md or close a circle between folders.
python3 scripts/check_layers.py
# llama-server and a tiny model for the chat tests, cached outside the clone.
llama_dir=$(bash scripts/llama.sh | tail -n 1)
# The MCP reference server, installed from the committed lock file into the same cache.
mcp_dir=$(bash scripts/mcp_everything.sh | tail -n 1)
bash scripts/build.sh -DPAVLUNE_BUILD_TESTS=ON "-DPAVLUNE_LLAMA_DIR=$llama_dir" "-DPAVLUNE_MCP_EVERYTHING_DIR=$mcp_dir"
# clang-tidy over the build: coroutine parameters by value and a few bug patterns, any finding fails.
python3 scripts/tidy.py
# Every parser of outside input under the fuzzer and the sanitizers, for a few seconds each.
bash scripts/fuzz.sh
# The manifest plug-in seeds once more through the same entry, built by g++ with its sanitizers.
bash scripts/fuzz_replay.sh

# sshd, the SSH tests' server, insists on its privilege separation folder.
if [ ! -d /run/sshd ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO mkdir -m 0755 -p /run/sshd
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/Documents" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_DOCUMENTS_DIR="$scratch/home/Documents" XDG_RUNTIME_DIR="$scratch/run"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software

cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
