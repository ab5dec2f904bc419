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

# The fuzzers and the suite run in a network namespace with only loopback up (scripts/isolated.sh);
# a machine that cannot make one stops the run here, before anything else starts.
bash scripts/isolated.sh true

# clang-tidy over the build: coroutine parameters by value and a few bug patterns, any finding fails.
# A first run checks every file (about 40 CPU-minutes), so it runs at the lowest priority beside the
# fuzzing and the suite, which spend much of their time waiting on servers and child processes; its
# verdict is taken at the end.
tidy_log=$(mktemp)
nice -n 19 python3 scripts/tidy.py >"$tidy_log" 2>&1 &
tidy_pid=$!
# The clean-up must not fail the run: under errexit a failing kill of the finished job would.
trap 'kill "$tidy_pid" 2>/dev/null || true; rm -f "$tidy_log"' EXIT

suite=0
bash scripts/isolated.sh bash scripts/suite.sh || suite=$?

tidy=0
wait "$tidy_pid" || tidy=$?
cat "$tidy_log"
[ "$suite" -eq 0 ] && [ "$tidy" -eq 0 ]
