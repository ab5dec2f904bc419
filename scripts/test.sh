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
# qmllint over every QML module: a single warning fails the run.
qmllint_log=$(mktemp)
if ! cmake --build build --target all_qmllint -- -k 0 >"$qmllint_log" 2>&1 || grep -q 'Warning:' "$qmllint_log"; then
  cat "$qmllint_log"
  rm -f "$qmllint_log"
  echo "qmllint found problems in the QML" >&2
  exit 1
fi
rm -f "$qmllint_log"
# clang-tidy over the build: coroutine parameters by value and a few bug patterns, any finding fails.
# A first run checks every file (about 40 CPU-minutes), so it runs at the lowest priority beside the
# fuzzing and the suite, which spend much of their time waiting on servers and child processes; its
# verdict is taken at the end.
tidy_log=$(mktemp)
nice -n 19 python3 scripts/tidy.py >"$tidy_log" 2>&1 &
tidy_pid=$!
# The clean-up must not fail the run: under errexit a failing kill of the finished job would.
trap 'kill "$tidy_pid" 2>/dev/null || true; rm -f "$tidy_log"' EXIT
# Every parser of outside input under the fuzzer and the sanitizers, for a few seconds each.
bash scripts/fuzz.sh
# The manifest plug-in seeds once more through the same entry, built by g++ with its sanitizers.
bash scripts/fuzz_replay.sh

source scripts/test_home.sh
trap 'kill "$tidy_pid" 2>/dev/null || true; rm -f "$tidy_log"; rm -rf "$scratch"' EXIT

suite=0
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || suite=$?

tidy=0
wait "$tidy_pid" || tidy=$?
cat "$tidy_log"
[ "$suite" -eq 0 ] && [ "$tidy" -eq 0 ]
