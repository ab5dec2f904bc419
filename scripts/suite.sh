#!/usr/bin/env bash
# The checks and tests of scripts/test.sh that run after the build: qmllint, the fuzzers and the
# whole test suite with a temporary home. test.sh runs this inside a network namespace of its own
# in which only loopback is up, so nothing a test starts can reach another machine.
set -euo pipefail
cd "$(dirname "$0")/.."

# qmllint over every QML module: a single warning fails the run.
qmllint_log=$(mktemp)
if ! cmake --build build --target all_qmllint -- -k 0 >"$qmllint_log" 2>&1 || grep -q 'Warning:' "$qmllint_log"; then
  cat "$qmllint_log"
  rm -f "$qmllint_log"
  echo "qmllint found problems in the QML" >&2
  exit 1
fi
rm -f "$qmllint_log"

# Every parser of outside input under the fuzzer and the sanitizers, for a few seconds each.
bash scripts/fuzz.sh
# The manifest plug-in seeds once more through the same entry, built by g++ with its sanitizers.
bash scripts/fuzz_replay.sh

source scripts/test_home.sh
trap 'rm -rf "$scratch"' EXIT

cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 600
