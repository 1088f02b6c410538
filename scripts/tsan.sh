#!/usr/bin/env bash
# ThreadSanitizer on the tests that run the library on several threads at
# once: every export from eight threads, and the C++ API's threaded maps.
# Usage: scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake ninja-build g++ rapidjson-dev libfast-float-dev libfmt-dev libgtest-dev libgmock-dev

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_PYTHON=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan --target velmora_tests cpp_api_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build-tsan/tests/velmora_tests --gtest_filter='Concurrency.*'
build-tsan/tests/cpp_api_tests --gtest_filter='Models/Systems.*:Threads.*'
