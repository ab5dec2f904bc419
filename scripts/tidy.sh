#!/usr/bin/env bash
# Runs clang-tidy 16 with the checks of .clang-tidy over every source file of src/, tests/ and
# bench/ in build/compile_commands.json, on all cores, and exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
files=$(python3 - "$root" <<'PY'
import json, re, sys
root = sys.argv[1]
entries = json.load(open(f"{root}/build/compile_commands.json"))
chosen = sorted({e["file"] for e in entries
                 if re.match(rf"^{re.escape(root)}/(src|tests|bench)/.*\.cpp$", e["file"])})
print("\n".join(chosen))
PY
)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
if ! run-clang-tidy-16 -quiet -p build -j "$(nproc)" $(printf '^%s$ ' $files) >"$log" 2>&1; then
  grep -aE "(warning|error):" "$log" | sort -u || cat "$log"
  echo "clang-tidy found problems" >&2
  exit 1
fi
echo "clang-tidy: no findings"
