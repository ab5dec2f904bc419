#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and the address and undefined-behaviour sanitizers,
# then runs each on its seed corpus and for FUZZ_SECONDS more (default 10). Any finding (a crash,
# a sanitizer report, a leak, an input slower than 10 s) fails the run and leaves the input in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt_install.sh clang-14 libclang-rt-14-dev

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)"
cmake --build build-fuzz --parallel

seconds=${FUZZ_SECONDS:-10}
findings="$PWD/build-fuzz/findings"
rm -rf "$findings" && mkdir -p "$findings"
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  scratch=$(mktemp -d)
  echo "fuzz: $target (${seconds} s)"
  # New inputs go to the scratch folder; the seeds stay as they are in the tree.
  if ! "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" -print_final_stats=0 "$scratch" "$seeds" \
      >"$findings/$target.log" 2>&1; then
    tail -n 60 "$findings/$target.log"
    echo "fuzz: $target found a fault; its input is in $findings"
    rm -rf "$scratch"
    exit 1
  fi
  rm -rf "$scratch"
done
echo "fuzz: every target ran without a finding"
