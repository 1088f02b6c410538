#!/usr/bin/env bash
# Builds the library and runs the typical-use example program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake ninja-build g++ rapidjson-dev libfast-float-dev libfmt-dev >/dev/null
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build --target typical_use >/dev/null
exec build/typical_use
