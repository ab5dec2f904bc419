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

# One target's run: new inputs go to a scratch folder, the seeds stay as they are in the tree.
fuzz_one() {
  local seeds=$1 target scratch status=0
  target=$(basename "$seeds")
  scratch=$(mktemp -d)
  "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" -print_final_stats=0 "$scratch" "$seeds" \
      >"$findings/$target.log" 2>&1 || status=$?
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$findings/$target.log"
    echo "fuzz: $target found a fault; its input is in $findings"
    return 1
  fi
  echo "fuzz: $target ran ${seconds} s without a finding"
}
export -f fuzz_one
export seconds findings

# Each target is one process on one core: run them side by side, as many as there are cores.
if ! printf '%s\0' fuzz/corpus/*/ | xargs -0 -n 1 -P "$(nproc)" bash -c 'fuzz_one "$0"'; then
  exit 1
fi
echo "fuzz: every target ran without a finding"
