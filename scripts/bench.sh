#!/usr/bin/env bash
# Builds velmora in Release and prints the benchmark table: ns per map node
# at 100^2, 1000^2 and 3000^2 nodes, per ellipse call, peak memory of a
# 2000 x 2000 map, the speed-up of a threaded 2000 x 2000 map in C++ and
# through Python, the processor (name, family, model, flags, clock) and a
# map row on each instruction set the library carries in ns and cycles per
# node against that set's arithmetic floor, the core against a plain numpy
# computation of the same map, the figures of platforms over time
# (bench/bench_orbits.py), and the wall time and peak memory of `velmora
# map` with each output, beside a plain numpy + matplotlib script.
# Usage: scripts/bench.sh [extra Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake ninja-build g++ rapidjson-dev libfast-float-dev libfmt-dev libbenchmark-dev libgtest-dev pybind11-dev \
  python3-dev >/dev/null
# One Python for the extension and every script that loads it: the tests'
# one, as bench/bench_orbits.py compares with skyfield.
python=$(scripts/find-python.sh --tests)
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCHMARKS=ON \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_PYTHON="$python" >/dev/null
cmake --build build-release --target velmora_bench velmora_bench_instruction_sets velmora_python \
  >/dev/null
for program in velmora_bench velmora_bench_instruction_sets; do
  "build-release/bench/$program" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true "$@" | grep -vE "_(mean|stddev|cv) "
done
VELMORA_EXTENSION=$(ls "$PWD"/build-release/python/velmora/_native*.so)
export VELMORA_EXTENSION
# The same threaded map through the Python package, in the same run.
"$python" bench/bench_python.py
# The core against the same map computed plainly with numpy, in one run.
"$python" bench/numpy_peer.py --nodes 1000
# Platforms over time: SGP4 and the Earth's rotation against skyfield, and
# the time to read and map the pass example.
"$python" bench/bench_orbits.py
# The command line as a user runs it: wall time and peak memory per output.
"$python" bench/bench_cli.py
