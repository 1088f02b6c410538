#!/usr/bin/env bash
# Builds the libFuzzer harness with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and fuzzes every export.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60; for a long run, e.g. 3600)
# New inputs go to build-fuzz/corpus; the seeds in fuzz/corpus are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# libFuzzer takes 0 as no limit at all.
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: SECONDS must be a whole number >= 1, got '$seconds'" >&2
  exit 2
fi

scripts/ensure-packages.sh cmake ninja-build clang libclang-rt-14-dev rapidjson-dev libfast-float-dev libfmt-dev
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_BUILD_FUZZER=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_EXAMPLES=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVELMORA_ROWS_OPTIONS=-fno-sanitize=pointer-overflow \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz --target fuzz_exports >/dev/null

mkdir -p build-fuzz/corpus
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
exec build-fuzz/fuzz/fuzz_exports -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=256 -print_final_stats=1 build-fuzz/corpus fuzz/corpus
