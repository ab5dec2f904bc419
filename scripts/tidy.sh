#!/usr/bin/env bash
# Runs clang-tidy 16 with the checks of .clang-tidy over the source files in
# build/compile_commands.json and exits non-zero on any finding.
#
# Folders join the check once their code passes it; those still outside are listed in PENDING.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
PENDING='src/services/|src/harness/plugin_kernel/|tests/services/|tests/harness/plugin_kernel/'
files=$(python3 - "$root" "$PENDING" <<'PY'
import json, re, sys
root, pending = sys.argv[1], sys.argv[2]
entries = json.load(open(f"{root}/build/compile_commands.json"))
chosen = sorted({e["file"] for e in entries
                 if re.match(rf"^{re.escape(root)}/(src|tests|bench)/.*\.cpp$", e["file"])
                 and not re.match(rf"^{re.escape(root)}/({pending})", e["file"])})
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
