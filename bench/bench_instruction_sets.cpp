// The map rows on each instruction set the library carries, so that the
// speed on a processor without AVX2 is known too: ns per node of a
// 1000-column row of each model, at latitude 25.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kernels/lanes.hpp"
#include "models/model_2dfo.hpp"
#include "models/model_2x1d.hpp"
#include "models/model_dtfo.hpp"

namespace {

using namespace velmora;

constexpr int COLUMNS = 1000;

struct Row {
    std::vector<double> cosines;
    std::vector<double> sines;
    std::vector<double> out;

    explicit Row(double lonStart)
        : cosines(COLUMNS + WIDEST_LANES), sines(COLUMNS + WIDEST_LANES), out(COLUMNS) {
        for (int column = 0; column < COLUMNS; ++column) {
            const double longitude = DEG_TO_RAD * (lonStart + 0.01 * column);
            cosines[static_cast<std::size_t>(column)] = std::cos(longitude);
            sines[static_cast<std::size_t>(column)] = std::sin(longitude);
        }
    }

    MapRow at(double latitude) {
        return {parallelCircle(latitude, 0.0), cosines.data(), sines.data(), COLUMNS, out.data()};
    }
};

template <class Evaluate>
void rowBenchmark(benchmark::State& state, Evaluate evaluate, double lonStart) {
    const auto instructionSet = static_cast<InstructionSet>(state.range(0));
    if (instructionSet == InstructionSet::avx2 && fastestInstructionSet() != InstructionSet::avx2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    Row row(lonStart);
    for (auto _ : state) {
        evaluate(row.at(25.0), instructionSet);
        benchmark::DoNotOptimize(row.out.data());
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(COLUMNS * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void row2X1D(benchmark::State& state) {
    const Scenario2X1D scenario =
        makeScenario2X1D({-7321702, 41523434, 0}, {-14766144, 39493846, 0}, {116.3, 39.9, 50},
                         {121.5, 31.2, 10}, 1e-7, 100);
    rowBenchmark(
        state, [&](const MapRow& row, InstructionSet set) { mapRow2X1D(scenario, row, set); }, 100);
}

void rowDTFO(benchmark::State& state) {
    const ScenarioDTFO scenario = makeScenarioDTFO(
        {{-7321702, 41523434, 0}, {3, -1.5, 2}}, {{-14766144, 39493846, 0}, {-2.5, 1, -3}},
        {121.5, 31.2, 10}, 1e-6, 0.01, 1000, 0.01, 1e9, 1e9);
    rowBenchmark(
        state, [&](const MapRow& row, InstructionSet set) { mapRowDTFO(scenario, row, set); }, 100);
}

void row2DFO(benchmark::State& state) {
    const Scenario2DFO scenario = makeScenario2DFO(
        {{0, 7378137.4, 0}, {7000, 0, 0}}, {{500000, 7300000, 300000}, {0, 0, 7000}},
        {{-400000, 7350000, -500000}, {6000, 0, 3000}}, 1, 10, 0.1, 1e9);
    rowBenchmark(
        state, [&](const MapRow& row, InstructionSet set) { mapRow2DFO(scenario, row, set); }, 85);
}

// Argument 0: the x86-64 baseline (SSE2); 1: AVX2.
BENCHMARK(row2X1D)->Arg(0)->Arg(1);
BENCHMARK(rowDTFO)->Arg(0)->Arg(1);
BENCHMARK(row2DFO)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
