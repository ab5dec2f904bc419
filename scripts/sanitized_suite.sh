#!/usr/bin/env bash
# The whole test suite built with the address and undefined-behaviour sanitizers into ./build-asan
# and run: memory used after it was freed, freed twice or overrun, and undefined behaviour, fail the
# test where they happen, with the stacks of the use, the free and the allocation in its output.
# Not part of CI, which it would double. Arguments go to ctest (-R <tests>, --repeat until-fail:<n>);
# PAVLUNE_ASAN_JOBS sets how many compile jobs and tests run at once. Expects scripts/setup.sh and
# scripts/setup_tests.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${PAVLUNE_ASAN_JOBS:-$(nproc)}
llama_dir=$(bash scripts/llama.sh | tail -n 1)
mcp_dir=$(bash scripts/mcp_everything.sh | tail -n 1)
# -O1 and line tables only: a much shorter compile than -O2 -g, and the reports still name every
# function, file and line.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DPAVLUNE_BUILD_TESTS=ON -DPAVLUNE_SANITIZE=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  "-DPAVLUNE_LLAMA_DIR=$llama_dir" "-DPAVLUNE_MCP_EVERYTHING_DIR=$mcp_dir"
cmake --build build-asan --parallel "$jobs"

source scripts/test_home.sh
trap 'rm -rf "$scratch"' EXIT
# Qt keeps some allocations to the end of the process, so leaks are not counted; the first error of
# either sanitizer ends the test program (the program and every helper it starts inherit these).
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Instrumented code runs two to three times slower.
# Like the plain suite, the tests see only loopback.
cd build-asan && bash ../scripts/isolated.sh ctest --output-on-failure --parallel "$jobs" --timeout 1800 "$@"
