#!/usr/bin/env bash
# The tests of lifetimes (the backend or the bridge client destroyed while a local-model turn, a
# remote stream, a download or a control call still runs) under the address and undefined-behaviour
# sanitizers, in ./build-asan. Only the folders those tests go through are instrumented, so the
# other objects come from ccache. Arguments go to CMake (PAVLUNE_LLAMA_DIR for the local-model
# test); the caller sets up the tests' temporary home as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
targets="bridge;harness_backend;harness_chat;harness_im_service;harness_local_model;harness_models;harness_net"
targets="$targets;backend_lifetime_tests;bridge_tests;im_tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVLUNE_BUILD_TESTS=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" \
  "-DPAVLUNE_SANITIZE_TARGETS=$targets" "$@"
cmake --build build-asan --parallel "${PAVLUNE_ASAN_JOBS:-$(nproc)}" --target backend_lifetime_tests bridge_tests im_tests
# Use after free is what these look for; Qt keeps some allocations to the end of the process.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-asan/bin/backend_lifetime_tests
build-asan/bin/bridge_tests --gtest_filter='ClientTest.*'
# The messaging hub, its gateway connections and its scheduler destroyed mid-turn, mid-connect and
# with reconnections and pings pending.
build-asan/bin/im_tests --gtest_filter='*Destroyed*'
