#!/usr/bin/env bash
# Builds velmora and runs every test. Usage: scripts/test.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
buildDir=${1:-build}

scripts/ensure-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev
python=$(scripts/find-python.sh --tests)

cmake -S . -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_PYTHON="$python" >/dev/null
cmake --build "$buildDir"
ctest --test-dir "$buildDir" --output-on-failure -j "$(nproc)"
