#!/usr/bin/env bash
# valgrind memcheck on one run of each export (the typical-use example and
# the C header test): any error or leak fails.
# Usage: scripts/valgrind.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
buildDir=${1:-build}
scripts/ensure-packages.sh cmake ninja-build g++ rapidjson-dev libfast-float-dev libfmt-dev valgrind
[ -f "$buildDir/build.ninja" ] || cmake -S . -B "$buildDir" -G Ninja >/dev/null
cmake --build "$buildDir" --target typical_use c_header_test >/dev/null
for program in "$buildDir/typical_use" "$buildDir/tests/c_header_test"; do
  valgrind --quiet --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$program" >/dev/null
  echo "valgrind: $(basename "$program") clean"
done
