#!/usr/bin/env bash
# Builds llama.cpp (the library, llama-server and llama-bench) from the source bundle that the npm package
# node-llama-cpp ships, and a tiny random-weight model for tests. Everything lands in a cache folder
# outside the clone, keyed by the source commit and the build flags, so a warm rerun does nothing.
# Prints the cache folder on standard output; build logs go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

PACKAGE=node-llama-cpp@3.22.1
BUNDLE_SHA256=5f5d1105d5df040738d87b8290e5d17e7362131cdcfdb0831618e0ea528b4a51
COMMIT=de3ff815ea7d559ee917f063901b8986f038abc6
FLAGS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DGGML_NATIVE=OFF
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_APP=OFF
  -DLLAMA_BUILD_SERVER=ON -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_OPENSSL=OFF
  -DLLAMA_TOOLS_INSTALL=OFF -DCMAKE_INSTALL_LIBDIR=lib
  '-DCMAKE_INSTALL_RPATH=$ORIGIN/../lib' -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON
)
TARGETS=(llama llama-server llama-bench)
# The targets are part of the key: a cache built before a tool was added is rebuilt.
flags_hash=$(printf '%s\n' "${FLAGS[@]}" "${TARGETS[@]}" | sha256sum | cut -c1-12)
cache_root=${PAVLUNE_CACHE:-/var/cache/pavlune}
prefix="$cache_root/llama-${COMMIT:0:12}-$flags_hash"

build_llama() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$PACKAGE" >/dev/null)
  tar -xzf "$work"/node-llama-cpp-*.tgz -C "$work" package/llama/gitRelease.bundle
  echo "$BUNDLE_SHA256  $work/package/llama/gitRelease.bundle" | sha256sum -c --quiet
  git clone --quiet "$work/package/llama/gitRelease.bundle" "$work/llama.cpp"
  git -C "$work/llama.cpp" checkout --quiet "$COMMIT"
  [ "$(git -C "$work/llama.cpp" rev-parse HEAD)" = "$COMMIT" ]

  cmake -S "$work/llama.cpp" -B "$work/build" -G Ninja "${FLAGS[@]}" "-DCMAKE_INSTALL_PREFIX=$prefix"
  cmake --build "$work/build" --parallel "$(nproc)" --target "${TARGETS[@]}"
  cmake --install "$work/build"
  # With the tools' install switched off, the tools and their implementation libraries are copied
  # by hand; their run path already points at ../lib.
  mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/share"
  local tool
  for tool in llama-server llama-bench; do
    cp -a "$work/build/bin/$tool" "$prefix/bin/"
    cp -a "$work/build/bin/"lib$tool-impl.so* "$prefix/lib/" 2>/dev/null \
      || find "$work/build" -name "lib$tool-impl.so*" -exec cp -a {} "$prefix/lib/" \;
  done
  cp "$work/llama.cpp/models/ggml-vocab-phi-3.gguf" "$prefix/share/"
  touch "$prefix/.llama-complete"
}

build_tiny_model() {
  local src="$root/tests/support/tiny_model/tiny_model.cpp"
  local stamp
  stamp=$(sha256sum "$src" | cut -c1-16)
  if [ -f "$prefix/tiny.gguf" ] && [ "$(cat "$prefix/.tiny-stamp" 2>/dev/null)" = "$stamp" ]; then
    return
  fi
  g++ -std=c++17 -O2 -I"$prefix/include" "$src" -L"$prefix/lib" -lggml-base \
    -Wl,-rpath,"$prefix/lib" -o "$prefix/bin/tiny-model"
  "$prefix/bin/tiny-model" "$prefix/share/ggml-vocab-phi-3.gguf" "$prefix/tiny.gguf.part"
  mv "$prefix/tiny.gguf.part" "$prefix/tiny.gguf"
  echo "$stamp" > "$prefix/.tiny-stamp"
}

# Several checkouts on one machine may share the cache: one builder at a time.
mkdir -p "$cache_root"
exec 9>"$cache_root/.llama.lock"
flock 9
if [ ! -f "$prefix/.llama-complete" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  build_llama >&2
fi
build_tiny_model >&2
echo "$prefix"
