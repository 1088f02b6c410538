// Cost of the exports: nanoseconds per map node, per ellipse call, and the
// peak memory of a large map against the size of the map itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "scenarios.hpp"
#include "velmora.h"

namespace {

using velmora::bench::GeostationaryPair;
using velmora::bench::LowOrbitTrio;
using velmora::bench::squareArea;

constexpr double STEP = 0.01;

double* map2X1D(const std::array<double, 4>& area, int* gridSize) {
    static const GeostationaryPair geometry;
    return GDOP_Matrix_2X1D(geometry.platform1.data(), geometry.platform2.data(),
                            geometry.station.data(), geometry.reference.data(), area.data(), STEP,
                            1e-7, 100, gridSize);
}

double* mapDTFO(const std::array<double, 4>& area, int* gridSize) {
    static const GeostationaryPair geometry;
    return GDOP_Matrix_DTFO(geometry.platform1.data(), geometry.platform2.data(),
                            geometry.reference.data(), area.data(), STEP, 1e-6, 0.01, 1000, 0.01,
                            1e9, 1e9, gridSize);
}

double* map2DFO(const std::array<double, 4>& area, int* gridSize) {
    static const LowOrbitTrio geometry;
    return GDOP_Matrix_2DFO(geometry.platform1.data(), geometry.platform2.data(),
                            geometry.platform3.data(), area.data(), STEP, 1, 10, 0.1, 1e9,
                            gridSize);
}

using MapCall = double* (*)(const std::array<double, 4>&, int*);

// The 2X1D and DTFO maps lie under the relays (20-30 N, 100-110 E); the
// 2DFO map under the low orbit (-5 N, 85 E onwards).
void mapBenchmark(benchmark::State& state, MapCall call, double latStart, double lonStart) {
    const int nodes = static_cast<int>(state.range(0));
    const std::array<double, 4> area = squareArea(latStart, lonStart, nodes);
    int gridSize[2] = {0, 0};
    for (auto _ : state) {
        double* map = call(area, gridSize);
        benchmark::DoNotOptimize(map);
        freeBuff(map);
    }
    const double total = static_cast<double>(gridSize[0]) * gridSize[1];
    state.counters["nodes"] = total;
    state.counters["ns_per_node"] = benchmark::Counter(
        total * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(mapBenchmark, 2X1D, map2X1D, 20.0, 100.0)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mapBenchmark, DTFO, mapDTFO, 20.0, 100.0)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mapBenchmark, 2DFO, map2DFO, -5.0, 85.0)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void ellipse2X1D(benchmark::State& state) {
    const GeostationaryPair geometry;
    const double emitter[2] = {110, 30};
    int count = 0;
    for (auto _ : state) {
        double* outline = Error_Ellipse_2X1D(geometry.platform1.data(), geometry.platform2.data(),
                                             geometry.station.data(), geometry.reference.data(),
                                             emitter, 1e-7, 100, 0.5, &count);
        benchmark::DoNotOptimize(outline);
        freeBuff(outline);
    }
}

void ellipseDTFO(benchmark::State& state) {
    const GeostationaryPair geometry;
    const double emitter[2] = {110, 30};
    int count = 0;
    for (auto _ : state) {
        double* outline = Error_Ellipse_DTFO(geometry.platform1.data(), geometry.platform2.data(),
                                             geometry.reference.data(), emitter, 1e-6, 0.01, 1000,
                                             0.01, 1e9, 1e9, 0.5, &count);
        benchmark::DoNotOptimize(outline);
        freeBuff(outline);
    }
}

void ellipse2DFO(benchmark::State& state) {
    const LowOrbitTrio geometry;
    const double emitter[2] = {90, 0};
    int count = 0;
    for (auto _ : state) {
        double* outline = Error_Ellipse_2DFO(geometry.platform1.data(), geometry.platform2.data(),
                                             geometry.platform3.data(), emitter, 1, 10, 0.1, 1e9,
                                             0.5, &count);
        benchmark::DoNotOptimize(outline);
        freeBuff(outline);
    }
}

BENCHMARK(ellipse2X1D)->Unit(benchmark::kMicrosecond);
BENCHMARK(ellipseDTFO)->Unit(benchmark::kMicrosecond);
BENCHMARK(ellipse2DFO)->Unit(benchmark::kMicrosecond);

// Resident set size high-water mark and current size, bytes.
struct Resident {
    long peak = 0;
    long current = 0;
};

Resident resident() {
    Resident sizes;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) sizes.peak = std::stol(line.substr(6)) * 1024;
        if (line.rfind("VmRSS:", 0) == 0) sizes.current = std::stol(line.substr(6)) * 1024;
    }
    return sizes;
}

// Peak memory of one 2000 x 2000 map call beyond the resident set before
// it, against the 32 MB of the map itself. Writing 5 to clear_refs resets
// the high-water mark to the current size.
void peakMemory(benchmark::State& state, MapCall call, double latStart, double lonStart) {
    const std::array<double, 4> area = squareArea(latStart, lonStart, 2000);
    int gridSize[2] = {0, 0};
    double extra = 0;
    double mapBytes = 0;
    for (auto _ : state) {
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        const Resident before = resident();
        double* map = call(area, gridSize);
        const Resident after = resident();
        mapBytes = 8.0 * gridSize[0] * gridSize[1];
        extra = static_cast<double>(after.peak - before.current) - mapBytes;
        freeBuff(map);
    }
    state.counters["map_MiB"] = mapBytes / (1 << 20);
    state.counters["extra_MiB"] = extra / (1 << 20);
}

BENCHMARK_CAPTURE(peakMemory, 2X1D, map2X1D, 20.0, 100.0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peakMemory, DTFO, mapDTFO, 20.0, 100.0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peakMemory, 2DFO, map2DFO, -5.0, 85.0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
