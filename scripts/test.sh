#!/usr/bin/env bash
# Builds velmora and runs every test: the C and C++ suites, the Python
# package and command line, the installed-package and symbol checks (all
# through CTest), the C and C++ suites built by clang with the exports'
# bits compared to GCC's on every instruction set the processor has,
# valgrind on each export, a one-minute fuzzing run, and the browser
# planner's tests in headless chromium, and the documentation built with
# every tutorial's blocks run (scripts/docs.sh).
# Usage: scripts/test.sh [build-dir]   (VELMORA_FUZZ_SECONDS sets the fuzzing time)
set -euo pipefail
cd "$(dirname "$0")/.."
buildDir=${1:-build}

scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev pkg-config pybind11-dev \
  python3-dev rapidjson-dev libfast-float-dev libfmt-dev
python=$(scripts/find-python.sh --tests)

cmake -S . -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_EXAMPLES=ON -DVELMORA_PYTHON="$python" >/dev/null
cmake --build "$buildDir"
ctest --test-dir "$buildDir" --output-on-failure -j "$(nproc)"

# The C and C++ suites again as clang compiles them, and the exports' bits
# compared between the two compilers.
scripts/ensure-packages.sh clang
CC=clang CXX=clang++ cmake -S . -B "$buildDir-clang" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_BUILD_PYTHON=OFF >/dev/null
cmake --build "$buildDir-clang"
ctest --test-dir "$buildDir-clang" --output-on-failure -j "$(nproc)" -E installed_package
# On every instruction set this processor has, against the GCC baseline's
# (map_digest prints the set, or which the processor lacks).
for set in baseline avx2 avx512; do
  status=0
  VELMORA_INSTRUCTION_SET=$set "$buildDir/tests/map_digest" "$buildDir/digest-gcc-$set.txt" 3000 ||
    status=$?
  [ "$status" -ne 77 ] || continue
  [ "$status" -eq 0 ] || exit 1
  VELMORA_INSTRUCTION_SET=$set "$buildDir-clang/tests/map_digest" "$buildDir/digest-clang-$set.txt" 3000
  for digests in "$buildDir/digest-gcc-$set.txt" "$buildDir/digest-clang-$set.txt"; do
    cmp "$buildDir/digest-gcc-baseline.txt" "$digests" ||
      { echo "$digests: other bits than the GCC baseline's" >&2; exit 1; }
  done
done
scripts/planner.sh test "$buildDir"
scripts/docs.sh build "$buildDir"
scripts/valgrind.sh "$buildDir"
fuzzLog="$buildDir/fuzz.log"
if ! scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-60}" >"$fuzzLog" 2>&1; then
  tail -n 80 "$fuzzLog" >&2
  echo "fuzzing failed; the whole log is in $fuzzLog" >&2
  exit 1
fi
grep -E "^(Done|stat::number_of_executed_units|stat::new_units_added)" "$fuzzLog"
