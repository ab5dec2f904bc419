#!/usr/bin/env bash
# Replays the committed seed corpus of the manifest plug-in target through the same entry, built by
# g++ with the address and undefined-behaviour sanitizers (scripts/fuzz.sh fuzzes it with clang).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S fuzz -B build-fuzz-replay -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVLUNE_FUZZ_REPLAY=ON \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)"
for target in fuzz_creator_manifest; do
  cmake --build build-fuzz-replay --parallel --target "$target"
  "build-fuzz-replay/$target" "fuzz/corpus/$target"
done
