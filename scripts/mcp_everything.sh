#!/usr/bin/env bash
# Installs the MCP reference server the tests talk to (@modelcontextprotocol/server-everything, pinned
# with every dependency by the committed lock file) into the cache folder scripts/llama.sh uses, in a
# subfolder named by the lock file's hash, so a warm rerun does nothing. Prints that subfolder.
set -euo pipefail
cd "$(dirname "$0")/.."

source_dir=tests/support/mcp_everything
lock_hash=$(cat "$source_dir/package.json" "$source_dir/package-lock.json" | sha256sum | cut -c1-12)
cache_root=${PAVLUNE_CACHE:-/var/cache/pavlune}
prefix="$cache_root/mcp-everything-$lock_hash"

mkdir -p "$cache_root"
exec 9>"$cache_root/.mcp-everything.lock"
flock 9
if [ ! -f "$prefix/.complete" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  cp "$source_dir/package.json" "$source_dir/package-lock.json" "$prefix/"
  # No install scripts: nothing from the registry runs at install time.
  (cd "$prefix" && npm ci --omit=dev --ignore-scripts --no-audit --no-fund) >&2
  touch "$prefix/.complete"
fi
echo "$prefix/node_modules/@modelcontextprotocol/server-everything"
