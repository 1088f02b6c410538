#!/usr/bin/env bash
# The whole test suite built and run under AddressSanitizer with
# UndefinedBehaviorSanitizer (any report fails the run): the C and C++
# tests with LeakSanitizer on, then the Python tests and the command line
# against the instrumented library (the sanitizer runtimes preloaded into
# Python, whose own allocations are not checked for leaks), the extension
# module built with them.
# Usage: scripts/sanitizers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake ninja-build g++ rapidjson-dev libfast-float-dev libfmt-dev libgtest-dev libgmock-dev pybind11-dev python3-dev
python=$(scripts/find-python.sh --tests)

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The flattened map rows, instrumented, took GCC 8 minutes a unit; at -O1,
# without the pointer-overflow check (AddressSanitizer checks every
# access), variable tracking or the scheduling before register allocation
# that only speeds them up, 2 minutes.
rows="-O1;-fno-sanitize=pointer-overflow;-fno-var-tracking;-fno-schedule-insns"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_PYTHON="$python" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVELMORA_ROWS_OPTIONS="$rows" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan
# A map too large to allocate must fail as an exception, not end the run.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The installed-package test builds uninstrumented programs against the
# instrumented library; it runs in the plain suite.
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -E 'installed_package|python_tests'

# Under AddressSanitizer a process's resident memory holds the shadow
# memory and the quarantine of freed blocks too, so the bound on a large
# map's memory is the plain suite's to check.
LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
VELMORA_EXTENSION="$(ls "$PWD"/build-asan/python/velmora/_native*.so)" \
VELMORA_LINEARISATION_PROBE="$PWD/build-asan/tests/linearisation_probe" \
  "$python" -m pytest -q -p no:cacheprovider python/tests \
    --deselect "python/tests/test_outputs.py::test_memory_stays_bounded_on_a_large_map"
