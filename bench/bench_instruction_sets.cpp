// The map rows on each instruction set the library carries, so that the
// speed on a processor without AVX2 is known too: ns per node of a
// 1000-column row of each model, at latitude 25.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "boundary/grid.hpp"
#include "boundary/records.hpp"
#include "models/evaluate.hpp"
#include "models/walk.hpp"
#include "scenarios.hpp"

namespace {

using namespace velmora::internal;
using velmora::bench::GeostationaryPair;
using velmora::bench::LowOrbitTrio;

constexpr int COLUMNS = 1000;

struct Row {
    std::vector<double> cosines;
    std::vector<double> sines;
    std::vector<double> out;

    explicit Row(double lonStart)
        : cosines(static_cast<std::size_t>(paddedColumns(COLUMNS))),
          sines(cosines.size()),
          out(COLUMNS) {
        longitudeTrigonometry(lonStart, 0.01, COLUMNS, cosines.data(), sines.data());
    }

    RowNodes at(double latitude) const {
        return {parallelCircle(latitude, 0.0), cosines.data(), sines.data(), COLUMNS};
    }
};

template <class Scenario>
void rowBenchmark(benchmark::State& state, const Scenario& scenario, double lonStart) {
    const auto instructionSet = static_cast<InstructionSet>(state.range(0));
    if (!processorRuns(instructionSet)) {
        state.SkipWithError((std::string("this processor lacks ") + nameOf(instructionSet)).c_str());
        return;
    }
    state.SetLabel(nameOf(instructionSet));
    Row row(lonStart);
    for (auto _ : state) {
        mapRow(instructionSet, scenario, row.at(25.0), GdopRow{row.out.data()});
        benchmark::DoNotOptimize(row.out.data());
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(COLUMNS * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void row2X1D(benchmark::State& state) {
    const GeostationaryPair geometry;
    rowBenchmark(state,
                 makeScenario2X1D(readEcefPoint(geometry.platform1.data()),
                                  readEcefPoint(geometry.platform2.data()),
                                  readGeodeticPoint(geometry.station.data()),
                                  readGeodeticPoint(geometry.reference.data()), 1e-7, 100),
                 100);
}

void rowDTFO(benchmark::State& state) {
    const GeostationaryPair geometry;
    rowBenchmark(state,
                 makeScenarioDTFO(readPlatformState(geometry.platform1.data()),
                                  readPlatformState(geometry.platform2.data()),
                                  readGeodeticPoint(geometry.reference.data()), 1e-6, 0.01, 1000,
                                  0.01, 1e9, 1e9),
                 100);
}

void row2DFO(benchmark::State& state) {
    const LowOrbitTrio geometry;
    rowBenchmark(state,
                 makeScenario2DFO(readPlatformState(geometry.platform1.data()),
                                  readPlatformState(geometry.platform2.data()),
                                  readPlatformState(geometry.platform3.data()), 1, 10, 0.1, 1e9),
                 85);
}

// Argument 0: the x86-64 baseline (SSE2); 1: AVX2; 2: AVX-512.
BENCHMARK(row2X1D)->DenseRange(0, 2);
BENCHMARK(rowDTFO)->DenseRange(0, 2);
BENCHMARK(row2DFO)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
