#!/usr/bin/env bash
# The browser planner: the core and the C++ API compiled by Debian's
# emscripten, bound with embind, and bundled with the page into one folder
# that opens from file://.
#   scripts/planner.sh build [BUILD_DIR]   into BUILD_DIR/planner (default build/)
#   scripts/planner.sh serve [BUILD_DIR]   serves it on 127.0.0.1 (VELMORA_PLANNER_PORT, 8000)
#   scripts/planner.sh test [BUILD_DIR]    the browser tests, in headless chromium
#   scripts/planner.sh bench [BUILD_DIR]   redraw times and wasm ns per node against native, and
#                                          the redraws and longest task at two window sizes
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
command=${1:-}
buildDir=$(realpath -m "${2:-build}")
site="$buildDir/planner"

# Debian's emscripten runs on the machine's node, which needs Debian's
# JavaScript modules on its path.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

npmPackages() {
  command -v npm >/dev/null 2>&1 || scripts/ensure-packages.sh nodejs npm
  # The locked packages, installed again only when the lock file changed.
  if [ ! -f planner/node_modules/.package-lock.json ] ||
     [ planner/package-lock.json -nt planner/node_modules/.package-lock.json ]; then
    (cd planner && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}

# The wasm module into $1, -msimd128 as $2 says (ON or OFF).
wasmModule() {
  scripts/ensure-packages.sh emscripten cmake ninja-build rapidjson-dev libfast-float-dev libfmt-dev
  mkdir -p "$1"
  if ! { emcmake cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
           -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_BUILD_PYTHON=OFF -DVELMORA_PLANNER_SIMD="$2" \
           -Wno-dev && cmake --build "$1" --target velmora_planner; } >"$1/build.log" 2>&1; then
    cat "$1/build.log" >&2
    exit 1
  fi
}

# The page with the wasm module of $1 into $2.
bundle() {
  node planner/build.mjs "$1/planner/velmora.js" "$2"
}

build() {
  npmPackages
  wasmModule "$buildDir/planner-wasm" ON
  bundle "$buildDir/planner-wasm" "$site"
  echo "planner: $site/index.html"
}

# The native extension of the build directory, built when it is missing.
nativeExtension() {
  python=$(scripts/find-python.sh --tests)
  local extension
  extension=$(ls "$buildDir"/python/velmora/_native*.so 2>/dev/null | head -n 1 || true)
  if [ -z "$extension" ]; then
    scripts/ensure-packages.sh cmake ninja-build g++ rapidjson-dev libfast-float-dev libfmt-dev pybind11-dev python3-dev
    cmake -S . -B "$buildDir" -G Ninja -DVELMORA_PYTHON="$python" >/dev/null
    cmake --build "$buildDir" --target velmora_python >/dev/null
    extension=$(ls "$buildDir"/python/velmora/_native*.so | head -n 1)
  fi
  export VELMORA_EXTENSION="$extension" VELMORA_TEST_PYTHON="$python"
}

browser() {
  scripts/ensure-packages.sh chromium
  export VELMORA_CHROMIUM=${VELMORA_CHROMIUM:-chromium}
}

case "$command" in
  build)
    build
    ;;
  serve)
    [ -f "$site/index.html" ] || build
    scripts/ensure-packages.sh python3
    port=${VELMORA_PLANNER_PORT:-8000}
    echo "planner: http://127.0.0.1:$port/"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site"
    ;;
  test)
    build
    nativeExtension
    browser
    export VELMORA_PLANNER_SITE="$site" VELMORA_PLANNER_ARTIFACTS="$buildDir/planner-test"
    node --test --test-concurrency=2 planner/tests/
    echo "planner: screenshots of the examples in $VELMORA_PLANNER_ARTIFACTS"
    ;;
  bench)
    # The page as built, with -msimd128, against one without.
    build
    nativeExtension
    browser
    scalar="$buildDir/planner-bench-simd-OFF"
    wasmModule "$scalar" OFF
    bundle "$scalar" "$scalar/site"
    node planner/bench/bench.mjs "$site" "$scalar/site"
    node planner/bench/views.mjs "$site"
    ;;
  *)
    echo "usage: scripts/planner.sh build|serve|test|bench [BUILD_DIR]" >&2
    exit 2
    ;;
esac
