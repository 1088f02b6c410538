// Cost of the exports: nanoseconds per map node, per ellipse call, and the
// peak memory of a large map against the size of the map itself.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scenarios.hpp"
#include "velmora.hpp"
#include "velmora/general.hpp"
#include "velmora/terrain.hpp"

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

// The counter of nanoseconds per node, `nodes` made by each iteration.
void nsPerNode(benchmark::State& state, double nodes) {
    state.counters["ns_per_node"] = benchmark::Counter(
        nodes * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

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
    nsPerNode(state, total);
}

BENCHMARK_CAPTURE(mapBenchmark, 2X1D, map2X1D, 20.0, 100.0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mapBenchmark, DTFO, mapDTFO, 20.0, 100.0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mapBenchmark, 2DFO, map2DFO, -5.0, 85.0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);

// The general model on one thread, as the exports run: the defined models
// described generally, and the 2DFO trio with shared noise and four more
// measurements (two tdoa, an fdoa calibrated by a reference, the
// platforms' errors everywhere).
velmora::PlatformState stateOf(const std::array<double, 6>& p) {
    return {{p[0], p[1], p[2]}, {p[3], p[4], p[5]}};
}

velmora::GeneralDescription generalMixed() {
    const LowOrbitTrio geometry;
    velmora::GeneralDescription d;
    for (const auto& p : {geometry.platform1, geometry.platform2, geometry.platform3}) {
        d.platforms.push_back({stateOf(p), 1e-8, 1, 10, 0.1});
    }
    d.references = {{{86, -4, 0}, 1e9, 0, 0.1, 0}};
    d.frequency = 1e9;
    d.measurements = {velmora::Measurement::fdoa(0, 1), velmora::Measurement::fdoa(0, 2),
                      velmora::Measurement::tdoa(0, 1), velmora::Measurement::tdoa(0, 2),
                      velmora::Measurement::fdoa(1, 2, 0)};
    return d;
}

// A DEM of posts every 0.05 degrees over an area, rising 100 m a post
// eastwards and 30 m a post northwards from 4000 m.
velmora::Terrain slopeOver(const std::array<double, 4>& area) {
    const double step = 0.05;
    velmora::TerrainGrid grid{area[2], area[1], step, step, 0, 0, {}};
    grid.rows = static_cast<std::int64_t>(std::ceil((area[1] - area[0]) / step)) + 1;
    grid.columns = static_cast<std::int64_t>(std::ceil((area[3] - area[2]) / step)) + 1;
    for (std::int64_t row = 0; row < grid.rows; ++row) {
        for (std::int64_t column = 0; column < grid.columns; ++column) {
            grid.heights.push_back(4000 + 100.0 * static_cast<double>(column) +
                                   30.0 * static_cast<double>(grid.rows - row));
        }
    }
    return velmora::Terrain(grid, "terrain");
}

// onTerrain: the emitter on a DEM (slopeOver), its height interpolated at
// every node, else on the ellipsoid; budget: the map of every kind of error
// besides the GDOP (generalBudgetMap).
void generalMapBenchmark(benchmark::State& state, velmora::GeneralDescription (*describe)(),
                         double latStart, double lonStart, bool onTerrain, bool budget = false) {
    const velmora::GeneralSystem system(describe());
    const int nodes = static_cast<int>(state.range(0));
    const std::array<double, 4> a = squareArea(latStart, lonStart, nodes);
    const velmora::Grid grid({a[0], a[1], a[2], a[3]}, STEP);
    const velmora::EmitterSurface surface =
        onTerrain ? slopeOver(a).surface() : velmora::EmitterSurface{};
    velmora::MapOptions options;
    options.threads = 1;
    options.elevationMask = -90;
    for (auto _ : state) {
        if (budget) {
            const velmora::GeneralBudgetMap maps = velmora::generalBudgetMap(system, grid, surface, options);
            benchmark::DoNotOptimize(maps.kinds.back().map.values());
        } else {
            const velmora::GeneralMap map = velmora::generalGdopMap(system, grid, surface, options);
            benchmark::DoNotOptimize(map.gdop.values());
        }
    }
    state.counters["nodes"] = static_cast<double>(grid.nodes());
    nsPerNode(state, static_cast<double>(grid.nodes()));
}

velmora::GeneralDescription general2DFO() {
    const LowOrbitTrio g;
    return velmora::describedGenerally(velmora::System::frequencyDifferences(
        stateOf(g.platform1), stateOf(g.platform2), stateOf(g.platform3), {1, 10, 0.1}, 1e9));
}

velmora::GeneralDescription generalDTFO() {
    const GeostationaryPair g;
    return velmora::describedGenerally(velmora::System::timeAndFrequency(
        stateOf(g.platform1), stateOf(g.platform2), {g.reference[0], g.reference[1], g.reference[2]},
        {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9));
}

BENCHMARK_CAPTURE(generalMapBenchmark, general_2DFO, general2DFO, -5.0, 85.0, false)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalMapBenchmark, general_DTFO, generalDTFO, 20.0, 100.0, false)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalMapBenchmark, general_five_measurements, generalMixed, -5.0, 85.0, false)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalMapBenchmark, general_DTFO_on_terrain, generalDTFO, 20.0, 100.0, true)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalMapBenchmark, general_2DFO_budget, general2DFO, -5.0, 85.0, false, true)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalMapBenchmark, general_five_measurements_budget, generalMixed, -5.0,
                  85.0, true)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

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
        double* outline =
            Error_Ellipse_2DFO(geometry.platform1.data(), geometry.platform2.data(),
                               geometry.platform3.data(), emitter, 1, 10, 0.1, 1e9, 0.5, &count);
        benchmark::DoNotOptimize(outline);
        freeBuff(outline);
    }
}

BENCHMARK(ellipse2X1D)->Unit(benchmark::kMicrosecond);
BENCHMARK(ellipseDTFO)->Unit(benchmark::kMicrosecond);
BENCHMARK(ellipse2DFO)->Unit(benchmark::kMicrosecond);

// Peak resident memory of one 2000 x 2000 map call beyond the process's
// resident set before it, against the 30.5 MiB of the map itself. Each
// measurement runs in a fresh child process, so that nothing freed earlier
// is still resident and the high-water mark is the call's own.
long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::stol(line.substr(length));
    }
    return -1;
}

double extraMiBOfOneCall(MapCall call, const std::array<double, 4>& area, double* mapMiB) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const long before = residentKiB("VmRSS:");
        int gridSize[2] = {0, 0};
        double* map = call(area, gridSize);
        const long peak = residentKiB("VmHWM:");
        const double figures[2] = {static_cast<double>(peak - before) / 1024,
                                   8.0 * gridSize[0] * gridSize[1] / (1 << 20)};
        freeBuff(map);
        const ssize_t written = write(channel[1], figures, sizeof figures);
        _exit(written == sizeof figures ? 0 : 1);
    }
    double figures[2] = {-1, -1};
    const ssize_t got = read(channel[0], figures, sizeof figures);
    waitpid(child, nullptr, 0);
    close(channel[0]);
    close(channel[1]);
    *mapMiB = figures[1];
    return got == sizeof figures ? figures[0] - figures[1] : -1;
}

void peakMemory(benchmark::State& state, MapCall call, double latStart, double lonStart) {
    const std::array<double, 4> area = squareArea(latStart, lonStart, 2000);
    double extra = 0;
    double mapMiB = 0;
    for (auto _ : state) {
        extra = extraMiBOfOneCall(call, area, &mapMiB);
    }
    state.counters["map_MiB"] = mapMiB;
    state.counters["extra_MiB"] = extra;
}

BENCHMARK_CAPTURE(peakMemory, 2X1D, map2X1D, 20.0, 100.0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peakMemory, DTFO, mapDTFO, 20.0, 100.0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peakMemory, 2DFO, map2DFO, -5.0, 85.0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The DTFO system of the benchmark and a 2000 x 2000 grid under it.
struct ParallelCase {
    velmora::System system;
    velmora::Grid grid;
};

ParallelCase parallelCase() {
    const GeostationaryPair geometry;
    const auto& p1 = geometry.platform1;
    const auto& p2 = geometry.platform2;
    const std::array<double, 4> bounds = squareArea(20, 100, 2000);
    return {velmora::System::timeAndFrequency(
                {{p1[0], p1[1], p1[2]}, {p1[3], p1[4], p1[5]}},
                {{p2[0], p2[1], p2[2]}, {p2[3], p2[4], p2[5]}},
                {geometry.reference[0], geometry.reference[1], geometry.reference[2]},
                {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9),
            velmora::Grid({bounds[0], bounds[1], bounds[2], bounds[3]}, STEP)};
}

// The map shared among N threads by the C++ API; wall-clock time, so the
// speed-up over one thread reads off directly.
void parallelMap(benchmark::State& state) {
    const ParallelCase map = parallelCase();
    velmora::MapOptions options;
    options.threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        velmora::Map result = velmora::gdopMap(map.system, map.grid, options);
        benchmark::DoNotOptimize(result.values());
    }
    nsPerNode(state, static_cast<double>(map.grid.nodes()));
}

// What the machine itself gives N workers: N processes, each making the
// whole map on one thread, started together; the time is that of the
// slowest map, as each process measures its own second map (the forks,
// exits and first touches of memory are left out), and ns per node counts
// all N maps. The threaded map's time
// against this is what the sharing costs.
void independentProcesses(benchmark::State& state) {
    const ParallelCase map = parallelCase();
    const int processes = static_cast<int>(state.range(0));
    velmora::MapOptions options;
    options.threads = 1;
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        std::vector<pid_t> children;
        for (int n = 0; n < processes; ++n) {
            const pid_t child = fork();
            if (child == 0) {
                close(channel[0]);
                // A first map faults the memory in, as the threaded map's
                // earlier iterations have; the second is timed.
                benchmark::DoNotOptimize(velmora::gdopMap(map.system, map.grid, options).values());
                const auto start = std::chrono::steady_clock::now();
                velmora::Map result = velmora::gdopMap(map.system, map.grid, options);
                benchmark::DoNotOptimize(result.values());
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                _exit(write(channel[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
            }
            if (child > 0) children.push_back(child);
        }
        // Only the children write: a child that dies ends the reads early
        // instead of leaving them waiting.
        close(channel[1]);
        double slowest = 0;
        int results = 0;
        double seconds = 0;
        while (read(channel[0], &seconds, sizeof seconds) == sizeof seconds) {
            slowest = std::max(slowest, seconds);
            ++results;
        }
        close(channel[0]);
        for (const pid_t child : children) waitpid(child, nullptr, 0);
        if (results < processes) {
            state.SkipWithError("a process gave no map time");
            break;
        }
        state.SetIterationTime(slowest);
    }
    nsPerNode(state, static_cast<double>(map.grid.nodes()) * processes);
}

void threadCounts(benchmark::internal::Benchmark* benchmark) {
    for (const int threads : {1, 2, 4, 8}) benchmark->Arg(threads);
    benchmark->Arg(static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
}

BENCHMARK(parallelMap)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(independentProcesses)
    ->Apply(threadCounts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
