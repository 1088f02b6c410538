// The map rows on each instruction set the library carries, so that the
// speed on a processor without AVX2 or AVX-512 is known too: ns and cycles
// per node of a 1000-column row of each model, at latitude 25, and their
// ratio to the arithmetic floor of that instruction set. First the
// processor: its name, family, model and the flags that choose the rows,
// the set the maps use, and its clock as a chain of dependent additions
// measures it (one cycle each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/records.hpp"
#include "models/evaluate.hpp"
#include "models/grid.hpp"
#include "models/walk.hpp"
#include "scenarios.hpp"

namespace {

using namespace velmora::internal;
using velmora::bench::GeostationaryPair;
using velmora::bench::LowOrbitTrio;

constexpr int COLUMNS = 1000;

// GHz, from the dependent-addition chain (0 where it cannot be run).
double clockGhz = 0;

// Cycles per node of each model's own multiplications, divisions and
// square roots on Zen 5's pipes (two 512-bit multipliers, one divider for
// both) at eight lanes: the floor no walk of that arithmetic goes below.
// At four lanes it is twice as high, at two four times: the pipes do as
// many operations per cycle at every width.
double floorCycles(const std::string& model, int lanes) {
    const std::map<std::string, double> atEightLanes{{"2X1D", 6.5}, {"DTFO", 8.2}, {"2DFO", 8.6}};
    return atEightLanes.at(model) * 8 / lanes;
}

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
void rowBenchmark(benchmark::State& state, const char* model, const Scenario& scenario,
                  double lonStart) {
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
    const auto perNode = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["ns_per_node"] = benchmark::Counter(COLUMNS * 1e-9, perNode);
    if (clockGhz > 0) {
        const int lanes = instructionSet == InstructionSet::avx512 ? 8
                          : instructionSet == InstructionSet::avx2 ? 4
                                                                   : 2;
        const double floor = floorCycles(model, lanes);
        state.counters["cycles_per_node"] = benchmark::Counter(COLUMNS / clockGhz * 1e-9, perNode);
        state.counters["floor_cycles"] = floor;
        state.counters["x_floor"] = benchmark::Counter(COLUMNS / clockGhz * floor * 1e-9, perNode);
    }
}

void row2X1D(benchmark::State& state) {
    const GeostationaryPair geometry;
    rowBenchmark(state, "2X1D",
                 makeScenario2X1D(readEcefPoint(geometry.platform1.data()),
                                  readEcefPoint(geometry.platform2.data()),
                                  readGeodeticPoint(geometry.station.data()),
                                  readGeodeticPoint(geometry.reference.data()), 1e-7, 100),
                 100);
}

void rowDTFO(benchmark::State& state) {
    const GeostationaryPair geometry;
    rowBenchmark(state, "DTFO",
                 makeScenarioDTFO(readPlatformState(geometry.platform1.data()),
                                  readPlatformState(geometry.platform2.data()),
                                  readGeodeticPoint(geometry.reference.data()), 1e-6, 0.01, 1000,
                                  0.01, 1e9, 1e9),
                 100);
}

void row2DFO(benchmark::State& state) {
    const LowOrbitTrio geometry;
    rowBenchmark(state, "2DFO",
                 makeScenario2DFO(readPlatformState(geometry.platform1.data()),
                                  readPlatformState(geometry.platform2.data()),
                                  readPlatformState(geometry.platform3.data()), 1, 10, 0.1, 1e9),
                 85);
}

// Argument 0: the x86-64 baseline (SSE2); 1: AVX2; 2: AVX-512.
BENCHMARK(row2X1D)->DenseRange(0, 2);
BENCHMARK(rowDTFO)->DenseRange(0, 2);
BENCHMARK(row2DFO)->DenseRange(0, 2);

// The value of a "key : value" line of /proc/cpuinfo ("" where there is none).
std::string cpuInfo(const std::string& key) {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name == key) return line.substr(std::min(line.size(), colon + 2));
    }
    return "";
}

// Dependent additions per second, in GHz: each waits one cycle for the one
// before. The best of five runs of 10^8.
double dependentAdditionsGhz() {
#if defined(__x86_64__)
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        std::uint64_t value = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 1000000; ++n) {
            asm volatile(".rept 100\n\tadd $1, %0\n\t.endr" : "+r"(value));
        }
        const std::chrono::duration<double, std::nano> spent =
            std::chrono::steady_clock::now() - start;
        best = std::max(best, 1e8 / spent.count());
    }
    return best;
#else
    return 0;
#endif
}

void describeProcessor() {
    std::printf("processor: %s (family %s, model %s)\n", cpuInfo("model name").c_str(),
                cpuInfo("cpu family").c_str(), cpuInfo("model").c_str());
    std::istringstream flags(" " + cpuInfo("flags") + " ");
    std::vector<std::string> present;
    for (std::string flag; flags >> flag;) present.push_back(flag);
    std::printf("flags:");
    for (const char* flag : {"sse2", "avx2", "avx512f", "avx512dq", "avx512vl"}) {
        const bool has = std::find(present.begin(), present.end(), flag) != present.end();
        std::printf(" %s %s", flag, has ? "yes" : "no");
    }
    std::printf("\nthe maps use: %s\n", nameOf(fastestInstructionSet()));
    clockGhz = dependentAdditionsGhz();
    if (clockGhz > 0) {
        std::printf("clock: %.2f GHz, estimated by a chain of dependent additions\n", clockGhz);
    } else {
        std::printf("clock: not estimated on this processor; no cycle counts\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    describeProcessor();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
