// The C++ API as applications use it, velmora.hpp, with a seam for making
// thread start-up fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/thread_start.hpp"
#include "bits.hpp"
#include "names.hpp"
#include "velmora.h"
#include "velmora.hpp"

namespace {

using namespace velmora;

// The relays stand on the equatorial plane about 42164 km from the Earth's centre, near longitudes
// 100 E and 110.5 E, so both are well up over the China test areas.
const EcefPoint RELAY1{-7321702, 41523434, 0};
const EcefPoint RELAY2{-14766144, 39493846, 0};
const GeodeticPoint STATION{116.3, 39.9, 50};
const GeodeticPoint REFERENCE{121.5, 31.2, 10};
// The same positions as the relays with a few metres per second of drift. The time-and-frequency
// model needs motion in the Earth-fixed frame, since without it there is no Doppler to measure.
const PlatformState DRIFTING1{{-7321702, 41523434, 0}, {3, -1.5, 2}};
const PlatformState DRIFTING2{{-14766144, 39493846, 0}, {-2.5, 1, -3}};
// Three low orbits about 1000 km up, close to longitude 90 E and the equator. Their 2DFO maps
// therefore use a small area around that point.
const PlatformState LEO1{{0, 7378137.4, 0}, {7000, 0, 0}};
const PlatformState LEO2{{500000, 7300000, 300000}, {0, 0, 7000}};
const PlatformState LEO3{{-400000, 7350000, -500000}, {6000, 0, 3000}};

// The braces hold sigmaTime and sigmaPos. Objects at namespace scope in one source file are
// initialised in order of definition, so the points above must stay ahead of the systems that read
// them.
const System GEO_2X1D = System::pathDifferences(RELAY1, RELAY2, STATION, REFERENCE, {1e-7, 100});
// The errors are in the order sigmaTime, sigmaFreq, sigmaPos, sigmaVel, followed by frequency and
// refFrequency. The 2DFO system below has no time error, so its braces begin with sigmaFreq.
const System GEO_DTFO =
    System::timeAndFrequency(DRIFTING1, DRIFTING2, REFERENCE, {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9);
const System LEO_2DFO = System::frequencyDifferences(LEO1, LEO2, LEO3, {1, 10, 0.1}, 1e9);

// The C export's map of the same system over the grid's nodes: each end
// half a step beyond the grid's last node, so the export's truncated count
// is the grid's.
std::vector<double> exported(const System& system, const double bounds[4], double step,
                             int* gridSize) {
    const auto record = [](const EcefPoint& p) { return std::vector<double>{p.x, p.y, p.z}; };
    // The C functions take a moving platform as six consecutive doubles: x, y, z of the position,
    // then x, y, z of the velocity.
    const auto state = [&](int k) {
        std::vector<double> r = record(system.platform(k).position);
        const std::vector<double> v = record(system.platform(k).velocity);
        r.insert(r.end(), v.begin(), v.end());
        return r;
    };
    const auto site = [](const GeodeticPoint& g) {
        // Longitude comes before latitude here, while the bounds passed beside it begin with the
        // latitudes.
        return std::vector<double>{g.longitude, g.latitude, g.height};
    };
    const Quantities& q = system.quantities();
    double* map = nullptr;
    switch (system.model()) {
        case Model::pathDifferences:
            // The temporary vectors live until the end of the full expression, so their data
            // pointers stay valid for the whole call. Moving one data() into a pointer variable
            // first would leave it dangling.
            map = GDOP_Matrix_2X1D(record(system.platform(0).position).data(),
                                   record(system.platform(1).position).data(),
                                   site(system.station()).data(), site(system.reference()).data(),
                                   bounds, step, q.sigmaTime, q.sigmaPos, gridSize);
            break;
        case Model::timeAndFrequency:
            map =
                GDOP_Matrix_DTFO(state(0).data(), state(1).data(), site(system.reference()).data(),
                                 bounds, step, q.sigmaTime, q.sigmaFreq, q.sigmaPos, q.sigmaVel,
                                 q.frequency, q.refFrequency, gridSize);
            break;
        case Model::frequencyDifferences:
            map = GDOP_Matrix_2DFO(state(0).data(), state(1).data(), state(2).data(), bounds, step,
                                   q.sigmaFreq, q.sigmaPos, q.sigmaVel, q.frequency, gridSize);
            break;
        case Model::general:  // no System is general
            break;
    }
    // gridSize holds rows and then columns as written by the export. The values are copied out
    // before the buffer is released.
    std::vector<double> values(map, map + gridSize[0] * gridSize[1]);
    // The buffer belongs to the C library and goes back through its own release function, not
    // through delete or free.
    freeBuff(map);
    return values;
}

std::vector<double> exported(const System& system, const Grid& grid, int* gridSize) {
    const double step = grid.step();
    // For 7 rows the end lies 6.5 steps from the start. The export counts 6.5 + 1 and truncates to
    // 7, and the half step keeps rounding of the division from tipping the count to 6 or 8.
    const double bounds[4] = {
        grid.area().latStart,
        grid.area().latStart + (static_cast<double>(grid.rows()) - 0.5) * step,
        grid.area().lonStart,
        grid.area().lonStart + (static_cast<double>(grid.columns()) - 0.5) * step};
    return exported(system, bounds, step, gridSize);
}

bool sameBits(const double* a, const double* b, std::size_t count) {
    // Comparing bytes lets a NaN node match a NaN with the same bits, and reports 0 against -0 as
    // a difference. The count is in doubles, and both arrays must hold that many.
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Holds a pointer to one of the global systems, so copying a case into the test parameters copies
// no System and the pointer stays valid for the whole run.
struct SystemCase {
    const char* name;
    const System* system;
    MapArea around;  // under the platforms
};

// The areas are given as latStart, latEnd, lonStart, lonEnd. The tests below build their grids
// inside or from these.
const SystemCase SYSTEMS[] = {{"2X1D", &GEO_2X1D, {20, 40, 100, 125}},
                              {"DTFO", &GEO_DTFO, {20, 40, 100, 125}},
                              {"2DFO", &LEO_2DFO, {-5, 5, 85, 95}}};

class Systems : public ::testing::TestWithParam<SystemCase> {};

TEST_P(Systems, ThreadedMapsHaveTheBitsOfTheCExport) {
    const SystemCase& example = GetParam();
    // Odd sizes, one row, one column, and rows shared in many chunks.
    const struct {
        // The nodes come to 7 x 5, 1 x 13, 27 x 1 and 134 x 3000. The last has more rows than most
        // of the thread counts tried, while 200 threads outnumber its rows.
        double step, latSpan, lonSpan;
    } shapes[] = {{0.7, 4.5, 3.0}, {0.5, 0.0, 6.2}, {0.05, 1.3, 0.0}, {0.003, 0.4, 8.997}};
    for (const auto& shape : shapes) {
        const MapArea area{example.around.latStart, example.around.latStart + shape.latSpan,
                           example.around.lonStart, example.around.lonStart + shape.lonSpan};
        int gridSize[2];
        // With the mask off every node is the export's, to the bit.
        const std::vector<double> expected =
            exported(*example.system, Grid(area, shape.step), gridSize);
        for (const unsigned threads : {1U, 2U, 3U, 8U, 200U, 0U}) {
            MapOptions options;
            options.threads = threads;
            // -90 is the lowest mask the API accepts and no elevation lies below it. With the
            // default mask a hidden platform would blank a node that the export still computes.
            options.elevationMask = -90;
            const Map map = gdopMap(*example.system, Grid(area, shape.step), options);
            // The sizes are asserted first because the byte comparison reads expected.size()
            // values from the map, which would run past its end if the map were smaller.
            ASSERT_EQ(map.rows(), gridSize[0]);
            ASSERT_EQ(map.columns(), gridSize[1]);
            EXPECT_TRUE(sameBits(map.values(), expected.data(), expected.size()))
                << "step " << shape.step << " threads " << threads;
        }
    }
}

// The system with only the standard deviations of one part of its budget.
System withOnly(const System& s, const std::string& part) {
    const Quantities q = s.quantities();
    // The strings must equal the names that the budget gives its parts. A name that matches none
    // of them would set all four deviations to zero instead of raising an error.
    const double time = part == "measurement noise" ? q.sigmaTime : 0;
    const double freq = part == "measurement noise" ? q.sigmaFreq : 0;
    const double pos = part == "platform position" ? q.sigmaPos : 0;
    const double vel = part == "platform velocity" ? q.sigmaVel : 0;
    switch (s.model()) {
        case Model::pathDifferences:
            // Geometry and carriers are passed on unchanged, so a map of the returned system
            // differs from the original only through the errors set to zero.
            return System::pathDifferences(s.platform(0).position, s.platform(1).position,
                                           s.station(), s.reference(), {time, pos});
        case Model::timeAndFrequency:
            return System::timeAndFrequency(s.platform(0), s.platform(1), s.reference(),
                                            {time, freq, pos, vel}, q.frequency, q.refFrequency);
        case Model::frequencyDifferences:
        case Model::general:  // no System is general
            break;
    }
    // Stands after the switch so that the function returns a value on every path; the
    // frequency-difference model arrives here through its break.
    return System::frequencyDifferences(s.platform(0), s.platform(1), s.platform(2),
                                        {freq, pos, vel}, q.frequency);
}

TEST_P(Systems, BudgetPartsAreTheMapsWithTheOtherErrorsZero) {
    const SystemCase& example = GetParam();
    const Grid grid(example.around, 0.5);
    const Budget budget = budgetMap(*example.system, grid);
    const Map total = gdopMap(*example.system, grid);
    // Splitting the error must not disturb the total, so it is held to the bits of a plain map and
    // not to a tolerance.
    EXPECT_TRUE(sameBits(budget.total.values(), total.values(), total.size()));
    const auto alone = [&](const std::string& part) { return withOnly(*example.system, part); };
    // The path-difference model has no velocity error among its inputs, so it has two parts, noise
    // and position. The other two models add platform velocity.
    ASSERT_EQ(budget.parts.size(), example.system->model() == Model::pathDifferences ? 2u : 3u);
    for (const BudgetPart& part : budget.parts) {
        const Map map = gdopMap(alone(part.name), grid);
        EXPECT_TRUE(sameBits(part.map.values(), map.values(), map.size())) << part.name;
    }
    for (std::size_t n = 0; n < total.size(); ++n) {
        double sum = 0;
        // Independent errors add as variances, so the squares are summed: parts of 3 and 4 would
        // make a total of 5. Adding the values themselves would overstate it.
        for (const BudgetPart& part : budget.parts)
            sum += part.map.values()[n] * part.map.values()[n];
        // The tolerance grows with the sum because the totals vary widely over a map. A NaN node
        // fails this check, so the areas must be ones where both models and platforms give a
        // number throughout.
        EXPECT_NEAR(sum, total.values()[n] * total.values()[n], 1e-9 * sum) << n;
    }
}

TEST_P(Systems, AFixIsItsMapNode) {
    const SystemCase& example = GetParam();
    const Grid grid(example.around, 2.5);
    const Map map = gdopMap(*example.system, grid);
    // No probability is given here, while the ellipse compared with this map below is made for
    // 0.9. Their exact agreement shows that cep50 does not depend on the probability asked for.
    const Map cep = metricMap(*example.system, grid, Metric::cep50);
    const Map major = metricMap(*example.system, grid, Metric::semiMajor, 0.9);
    for (std::int64_t i = 0; i < grid.rows(); ++i) {
        for (std::int64_t j = 0; j < grid.columns(); ++j) {
            // EmitterPosition takes longitude first, although the map is indexed by row and so by
            // latitude first. The coordinates are read from the grid instead of recomputed, so
            // that both routes start from identical doubles.
            const EmitterPosition here{grid.longitudes()[static_cast<std::size_t>(j)],
                                       grid.latitudes()[static_cast<std::size_t>(i)]};
            const Fix fix = fixAt(*example.system, here);
            // Exact equality, which a NaN could not satisfy, so this also requires a number at
            // every node of the area.
            EXPECT_EQ(fix.gdop, map.at(i, j));
            EXPECT_EQ(fix.hidden, map.hidden(i, j));
            const Ellipse ellipse = errorEllipse(*example.system, here, 0.9);
            EXPECT_EQ(ellipse.numbers().cep50, cep.at(i, j));
            EXPECT_EQ(ellipse.numbers().semiMajor, major.at(i, j));
        }
    }
}

TEST_P(Systems, ABudgetAtAnEmitterIsItsFixesWithTheOtherErrorsZero) {
    const SystemCase& example = GetParam();
    const Grid grid(example.around, 2.5);
    const Budget map = budgetMap(*example.system, grid);
    for (std::int64_t i = 0; i < grid.rows(); ++i) {
        for (std::int64_t j = 0; j < grid.columns(); ++j) {
            const EmitterPosition here{grid.longitudes()[static_cast<std::size_t>(j)],
                                       grid.latitudes()[static_cast<std::size_t>(i)]};
            const PointBudget budget = budgetAt(*example.system, here);
            ASSERT_TRUE(budget.fix.exists()) << budget.fix.noFix;
            // The qualified helper compares two single doubles. The function of the same name in
            // this source file takes pointers and a count.
            EXPECT_TRUE(
                velmora::testing::sameBits(budget.fix.gdop, fixAt(*example.system, here).gdop));
            // The loop indexes both lists with the same k, so a difference in length has to stop
            // the test before an element is read.
            ASSERT_EQ(budget.parts.size(), map.parts.size());
            double sum = 0;
            for (std::size_t k = 0; k < budget.parts.size(); ++k) {
                const PointBudgetPart& part = budget.parts[k];
                EXPECT_EQ(part.name, map.parts[k].name);
                // Together with the next check this ties three routes to one value: the budget at
                // a point, the point result of a system with the other errors set to zero, and the
                // node of the budget map.
                EXPECT_TRUE(velmora::testing::sameBits(
                    part.gdop, fixAt(withOnly(*example.system, part.name), here).gdop))
                    << part.name << " at " << here.longitude << ", " << here.latitude;
                EXPECT_TRUE(velmora::testing::sameBits(part.gdop, map.parts[k].map.at(i, j)))
                    << part.name;
                sum += part.gdop * part.gdop;
            }
            EXPECT_NEAR(sum, budget.fix.gdop * budget.fix.gdop, 1e-9 * sum);
        }
    }
}

// Runs the four parameterised tests above once for each of the three systems, twelve tests in all,
// with names made by caseName.
INSTANTIATE_TEST_SUITE_P(Models, Systems, ::testing::ValuesIn(SYSTEMS), velmora::testing::caseName);

TEST(Threads, AThreadThatCannotStartLeavesItsShareToTheOthers) {
    const Grid grid({20, 30, 100, 110}, 0.05);
    // The options are one thread, an elevation mask of 0 and no progress callback. This
    // single-threaded map is the reference for the bits of the two shared maps.
    const Map whole = gdopMap(GEO_DTFO, grid, MapOptions{1, 0, {}});
    // Kept threads help the maps that follow; a map that wants more than
    // the process has must start them, and none will start now.
    static std::atomic<int> attempts{0};
    // The replacement starter holds for the whole process until it is reset. Its lambda captures
    // nothing, which is possible because the counter is static.
    internal::setThreadStarter([](std::function<void()>) -> std::thread {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    // With no new thread to be had, the calling thread and those already kept must finish the 201
    // x 201 nodes between them. A lost share would show as a difference from the whole map.
    const Map shared = gdopMap(GEO_DTFO, grid, MapOptions{150, 0, {}});
    // Restored before the checks, so that the map below and the tests after this one can start
    // threads again.
    internal::setThreadStarter(nullptr);
    EXPECT_EQ(attempts.load(), 1) << "one failure ends the trying";
    EXPECT_TRUE(sameBits(shared.values(), whole.values(), whole.size()));
    // Threads that do start join the map, and are kept for the next.
    const Map helped = gdopMap(GEO_DTFO, grid, MapOptions{6, 0, {}});
    EXPECT_TRUE(sameBits(helped.values(), whole.values(), whole.size()));
}

TEST(Threads, MapsMadeAtOnceShareTheKeptThreadsAndKeepTheirBits) {
    // Four callers, each a map on eight threads: more helpers wanted at
    // once than are kept, so that entries wait, are taken late or are
    // withdrawn.
    const Grid grid({20, 26, 100, 106}, 0.02);
    // Computed before the callers start and afterwards only read, so the four threads can share it
    // without a lock.
    const Map whole = gdopMap(GEO_DTFO, grid, MapOptions{1, 0, {}});
    std::vector<std::thread> callers;
    // The four callers count into this at once, hence the atomic. The threads only count, and the
    // one assertion is made later on the main thread.
    std::atomic<int> mismatched{0};
    for (int caller = 0; caller < 4; ++caller) {
        // The lambda captures by reference, which holds because the threads are joined before the
        // grid, the reference map and the counter go out of scope.
        callers.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                const Map map = gdopMap(GEO_DTFO, grid, MapOptions{8, 0, {}});
                // The negated result adds 1 for a map that differs and 0 for one that matches,
                // over 20 maps in all.
                mismatched += !sameBits(map.values(), whole.values(), whole.size());
            }
        });
    }
    // Joining comes before the counter is read, so that the work of all four callers is included.
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(mismatched.load(), 0);
}

TEST(Threads, ProgressReportsOnTheCallingThreadAndCanCancel) {
    const Grid grid({20, 30, 100, 110}, 0.02);
    // A plain vector without a lock is enough, since the callback runs on the calling thread
    // alone, which the first check in the callback confirms.
    std::vector<std::int64_t> seen;
    const std::thread::id caller = std::this_thread::get_id();
    MapOptions options;
    options.threads = 4;
    options.progress = [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(total, grid.nodes());
        seen.push_back(done);
        // Returning true lets the map go on; false makes gdopMap throw Cancelled, as tested below.
        return true;
    };
    gdopMap(GEO_DTFO, grid, options);
    // An assertion rather than an expectation, because calling back() on an empty vector is
    // undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), grid.nodes());
    // is_sorted accepts equal neighbours, so a count reported twice is allowed but one that goes
    // backwards is not.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    // The callback runs at least once, after the last chunk if the helpers
    // took every one.
    options.progress = [](std::int64_t, std::int64_t) { return false; };
    EXPECT_THROW(gdopMap(GEO_DTFO, grid, options), Cancelled);

    // An exception of the callback reaches the caller once the helpers,
    // which write into the map, are done (a sanitizer run sees any write
    // after that).
    for (int run = 0; run < 20; ++run) {
        options.progress = [](std::int64_t, std::int64_t) -> bool {
            throw std::runtime_error("stop here");
        };
        // Thrown twenty times over because the helpers are at a different point of their work in
        // each run. The callback's own exception type must arrive, not Cancelled.
        EXPECT_THROW(gdopMap(GEO_DTFO, grid, options), std::runtime_error);
    }
}

TEST(Grid, AWholeNumberOfStepsIncludesTheEndNode) {
    const Grid tile({0, 39.99, 80, 119.99}, 0.01);
    EXPECT_EQ(tile.rows(), 4000);
    EXPECT_EQ(tile.columns(), 4000);
    // Exact equality with the previous node plus the step shows that nodes are built by repeated
    // addition. Computing start + n * step instead could differ in the last bits and break
    // agreement with the C export.
    EXPECT_EQ(tile.latitudes().back(), tile.latitudes()[3998] + 0.01);
    // Not a whole number of steps: the last node before the end.
    EXPECT_EQ(Grid({30, 31, 110, 111}, 0.3).rows(), 4);
    // An area with no extent still has its start node.
    EXPECT_EQ(Grid({30, 30, 110, 110}, 1).nodes(), 1);
    // A step beyond the whole area: the start node alone.
    const Grid start({30, 31, 110, 111}, 1e300);
    // The second node would lie at about 1e300, so an axis must stop at its start instead of
    // adding the step first.
    EXPECT_EQ(start.latitudes(), std::vector<double>{30});
    EXPECT_EQ(start.longitudes(), std::vector<double>{110});
}

TEST(Grid, AnExtentJustShortOfWholeStepsHasTheEndNodeTheCExportLeavesOut) {
    // 30.7 - 30 is 0.69999999999999929, 6.9999999999999929 steps, where
    // 110.7 - 110 is 7.0000000000000284 steps. The C export truncates the
    // count plus one: 7 rows (the last at 30.6) and 8 columns. The grid
    // takes an extent within a millionth of a step of a whole number as
    // whole: 8 rows (the last at 30.7) and 8 columns.
    const double bounds[4] = {30, 30.7, 110, 110.7};
    // Set to -1 so that the sizes checked below can only have come from the call.
    int gridSize[2] = {-1, -1};
    // The bounds go to the export as they are, without the half step that the grid overload adds,
    // because the truncation is what is being tested.
    EXPECT_EQ(exported(GEO_DTFO, bounds, 0.1, gridSize).size(), 7u * 8u);
    EXPECT_EQ(gridSize[0], 7);
    EXPECT_EQ(gridSize[1], 8);
    const Grid grid({30, 30.7, 110, 110.7}, 0.1);
    EXPECT_EQ(grid.rows(), 8);
    EXPECT_EQ(grid.columns(), 8);
    // The last node is reached by seven additions of 0.1, so it is compared with a small
    // tolerance.
    EXPECT_NEAR(grid.latitudes().back(), 30.7, 1e-12);
}

TEST(Grid, EastAcrossTheAntimeridian) {
    const Grid across({-10, 10, 170, -170}, 0.5);
    const Grid beyond({-10, 10, 170, 190}, 0.5);
    EXPECT_TRUE(across.crossesAntimeridian());
    EXPECT_EQ(across.columns(), 41);
    // Inside the grid the longitudes run on past 180 to 190, which keeps them increasing. An end
    // of -170 below a start of 170 is thus read as 190.
    EXPECT_EQ(across.longitudes(), beyond.longitudes());
    for (const double longitude : across.outputLongitudes()) {
        EXPECT_GE(longitude, -180);
        EXPECT_LE(longitude, 180);
    }
    // The last internal longitude is 190, and 190 - 360 = -170 is exact in a double, so no
    // tolerance is needed.
    EXPECT_EQ(across.outputLongitudes().back(), -170);
    const Map a = gdopMap(GEO_DTFO, across);
    const Map b = gdopMap(GEO_DTFO, beyond);
    // Both ways of writing the area must produce the same nodes and therefore the same bits.
    EXPECT_TRUE(sameBits(a.values(), b.values(), a.size()));
}

TEST(Maps, NodesOutsideTheMapAreRefused) {
    // One degree at a step of 1 gives two nodes on each axis, so 0 and 1 are the valid indices.
    const Map map = gdopMap(GEO_2X1D, Grid({30, 31, 110, 111}, 1));
    EXPECT_NO_THROW(map.at(1, 1));
    EXPECT_THROW(map.at(2, 0), std::out_of_range);
    // Column -1 of row 0 would fall just before the storage. On a later row a negative column
    // would silently name a node of the row before, so row and column have to be checked
    // separately.
    EXPECT_THROW(map.at(0, -1), std::out_of_range);
    EXPECT_THROW(map.hidden(-1, 0), std::out_of_range);
}

TEST(Maps, AMapTooLargeForMemoryRaisesBadAlloc) {
    // The third argument raises the grid's own node limit, which would otherwise refuse this step.
    // The area has 1800001 x 3600001 nodes, about 6.5e12, or roughly 52 TB of doubles.
    const Grid huge({-90, 90, -180, 180}, 1e-4, std::numeric_limits<std::int64_t>::max());
    // Guards the premise: a product cut to 32 bits could look small enough to allocate, and the
    // next line would then test nothing.
    EXPECT_GT(huge.nodes(), std::int64_t{1} << 32);
    EXPECT_THROW(gdopMap(GEO_2X1D, huge), std::bad_alloc);
}

TEST(Geodesy, LocalFramesAndGeodeticPointsTurnBothWays) {
    // On the equator at the prime meridian east is +y, north +z, up +x.
    const EnuVelocity atOrigin = enuOf({1, 2, 3}, {0, 0, 0});
    EXPECT_DOUBLE_EQ(atOrigin.east, 2);
    EXPECT_DOUBLE_EQ(atOrigin.north, 3);
    EXPECT_DOUBLE_EQ(atOrigin.up, 1);
    // At the north pole, on the meridian 90 E, east is -x (to the
    // truncated pi of the degree conversion).
    const EcefPoint overPole = ecefVelocityOf({1, 0, 0}, {90, 90, 0});
    // A tolerance is needed because cos(90 degrees) does not come out as an exact zero after the
    // conversion to radians.
    EXPECT_NEAR(overPole.x, -1, 1e-14);
    EXPECT_NEAR(overPole.y, 0, 1e-14);
    // The points cover a northern site, the south-western hemisphere, and a place near the pole at
    // 35786 km, where longitude and height are harder to recover.
    for (const GeodeticPoint& at : {GeodeticPoint{121.5, 31.2, 10}, GeodeticPoint{-170, -60, 0},
                                    GeodeticPoint{45, 89.9, 35786e3}}) {
        const EcefPoint position = ecefOf(at);
        const GeodeticPoint back = geodeticOf(position);
        EXPECT_NEAR(back.longitude, at.longitude, 1e-12);
        EXPECT_NEAR(back.latitude, at.latitude, 1e-12);
        EXPECT_NEAR(back.height, at.height, 1e-6);
        const EnuVelocity velocity{3, -1.5, 2};
        // Turning into the Earth-fixed frame and back must return the velocity. Either function
        // alone could share a wrong sign with a hand-made expectation, but the fixed axes above
        // already settle the signs.
        const EnuVelocity turned = enuOf(ecefVelocityOf(velocity, at), at);
        EXPECT_NEAR(turned.east, velocity.east, 1e-14);
        EXPECT_NEAR(turned.north, velocity.north, 1e-14);
        EXPECT_NEAR(turned.up, velocity.up, 1e-14);
    }
}

// printf's rendering of a number, which the CSV lines must match.
std::string printed(const char* format, double value) {
    char text[64];
    // snprintf stops at the buffer's size and ends the text with a zero byte. The formats used
    // here need far fewer than 64 characters.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(Maps, CsvRowsAreTheNodesWithPrintfsDigits) {
    // Across the antimeridian, where relay A (100 E) sets in the east:
    // hidden nodes, NaN values and longitudes written back into [-180, 180].
    const Grid across({-10, 10, 170, -170}, 2.5);
    const Map map = gdopMap(GEO_DTFO, across);
    // Row ranges include the first row and exclude the end, so 0 and rows() cover the map.
    const std::string whole = mapCsvRows(map, 0, map.rows());
    std::int64_t hidden = 0;
    std::size_t start = 0;
    for (std::int64_t row = 0; row < map.rows(); ++row) {
        for (std::int64_t column = 0; column < map.columns(); ++column) {
            // The lines are consumed in order from a running position, which also proves that the
            // rows come out in map order with the column varying fastest.
            const std::size_t end = whole.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            const double value = map.at(row, column);
            // A line holds longitude, latitude, value and hidden mask. NaN is spelled out because
            // printf may write it with a sign, as -nan, while the CSV has plain nan.
            const std::string expected =
                printed("%.12g", across.outputLongitudes()[static_cast<std::size_t>(column)]) +
                "," + printed("%.12g", across.latitudes()[static_cast<std::size_t>(row)]) + "," +
                (std::isnan(value) ? std::string("nan") : printed("%.9g", value)) + "," +
                std::to_string(map.hidden(row, column));
            ASSERT_EQ(whole.substr(start, end - start), expected) << row << ", " << column;
            hidden += map.hidden(row, column) != 0;
            start = end + 1;
        }
    }
    // The position has reached the end of the text, so nothing follows the last node, neither a
    // blank line nor extra rows.
    EXPECT_EQ(start, whole.size());
    // Ensures that the area really contained hidden nodes; without them the nan spelling and the
    // non-zero masks would have gone untested.
    EXPECT_GT(hidden, 0);
    // Blocks of rows, on any number of threads, join into the whole.
    EXPECT_EQ(mapCsvRows(map, 0, 3, 1) + mapCsvRows(map, 3, map.rows(), 4), whole);
    // An empty range is valid and gives no text, unlike the reversed range {3, 2} below, which
    // throws.
    EXPECT_EQ(mapCsvRows(map, 2, 2), "");
    for (const auto& [first, end] :
         {std::pair<std::int64_t, std::int64_t>{-1, 1}, {0, map.rows() + 1}, {3, 2}}) {
        EXPECT_THROW(mapCsvRows(map, first, end), std::out_of_range) << first << ", " << end;
    }
}

TEST(Visibility, HiddenPlatformsBlankTheNodeAndSayWhich) {
    // The whole world: the geostationary relays over 100-110 E cannot be
    // seen from the Americas.
    const Grid world({-80, 80, -180, 179}, 1);
    const Map map = gdopMap(GEO_DTFO, world);
    // The grid starts at latitude -80 and longitude -180 with a step of 1, so an index is the
    // coordinate minus the start: -5 + 80 = 75 and -75 + 180 = 105.
    const std::int64_t row = 75;      // latitude -5
    const std::int64_t column = 105;  // longitude -75
    EXPECT_EQ(world.latitudes()[row], -5);
    EXPECT_EQ(world.longitudes()[column], -75);
    // The mask has one bit for each platform, 1 for the first and 2 for the second, so 3 means
    // that both are hidden.
    EXPECT_EQ(map.hidden(row, column), 3);
    EXPECT_TRUE(std::isnan(map.at(row, column)));
    const std::int64_t china = 80 + 30;
    EXPECT_EQ(map.hidden(china, 180 + 110), 0);
    EXPECT_TRUE(std::isfinite(map.at(china, 180 + 110)));
    // A reference station that cannot see a relay cannot calibrate.
    const System blind = System::timeAndFrequency(DRIFTING1, DRIFTING2, {-60, 0, 0},
                                                  {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9);
    // Written out instead of EXPECT_THROW because the argument name and the message of the
    // exception are checked as well.
    try {
        gdopMap(blind, Grid({30, 31, 110, 111}, 1));
        ADD_FAILURE() << "a blind reference was accepted";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.argument(), "reference");
        EXPECT_NE(std::string(error.what()).find("must see platform 1"), std::string::npos);
    }
    MapOptions off;
    // The mask applies to the reference station as it does to the emitter, so at -90 the same
    // station is accepted.
    off.elevationMask = -90;
    EXPECT_NO_THROW(gdopMap(blind, Grid({30, 31, 110, 111}, 1), off));
}

TEST(Ellipses, NumbersOfTheWorkedExample) {
    // The covariance of the 2X1D worked example at (110, 30).
    const Ellipse ellipse = errorEllipse(GEO_2X1D, {110, 30}, 0.5);
    // Checked first, with the reason printed on failure, because the lines below index the outline
    // and its rings.
    ASSERT_TRUE(ellipse.hasOutline()) << ellipse.problem();
    EXPECT_NEAR(ellipse.numbers().semiMajor, 256.900251, 5e-7);
    EXPECT_NEAR(ellipse.numbers().semiMinor, 31.443487, 5e-7);
    // theta = -0.414955481 rad from east towards north: 113.775 degrees
    // clockwise from north.
    EXPECT_NEAR(ellipse.numbers().orientation, 90 + 0.414955481 * 180 / M_PI, 1e-6);
    // The outline makes two laps in steps of 0.02 rad, from 0 to 12.56, which is 629 points.
    EXPECT_EQ(ellipse.outline().size(), 629u);
    EXPECT_NEAR(ellipse.outline()[0].longitude, 110.000131933, 5e-10);
    const auto rings = ellipse.rings();
    ASSERT_EQ(rings.size(), 1u);
    // One lap has 315 points, at parameters 0 to 6.28, and the ring repeats its first point to
    // close, making 316.
    EXPECT_EQ(rings[0].size(), 316u);
    EXPECT_EQ(rings[0].front().longitude, rings[0].back().longitude);
    // The shoelace sum is positive when the points run counter-clockwise with east to the right.
    // The outline itself goes from the minor axis towards the major, which is clockwise, so a ring
    // needs the opposite order.
    double twiceArea = 0;
    for (std::size_t n = 0; n + 1 < rings[0].size(); ++n) {
        twiceArea += rings[0][n].longitude * rings[0][n + 1].latitude -
                     rings[0][n + 1].longitude * rings[0][n].latitude;
    }
    EXPECT_GT(twiceArea, 0) << "the ring must run counter-clockwise";
}

// CEP50 against a brute-force integral of the bivariate normal over the
// disc: P(r) = (1 / 2 pi s1 s2) * integral of (1 - exp(-r^2 q / 2)) / q,
// q(theta) = cos^2/s1^2 + sin^2/s2^2, by bisection on r.
double bruteForceCep50(double s1, double s2) {
    // With so many equal steps around a full turn, the midpoint rule is accurate well beyond the
    // 1e-9 demanded by the test, even for the thinnest ellipse tried.
    const int nodes = 40000;
    const auto probability = [&](double r) {
        double sum = 0;
        for (int n = 0; n < nodes; ++n) {
            const double theta = (n + 0.5) * 2 * M_PI / nodes;
            // Both deviations must be above zero, since each is a divisor here. That is why a line
            // and a point are tested through their closed forms instead.
            const double q = std::pow(std::cos(theta) / s1, 2) + std::pow(std::sin(theta) / s2, 2);
            sum += (1 - std::exp(-r * r * q / 2)) / q;
        }
        // Dividing by the number of nodes replaces the factor 1 / (2 pi) and the angular step. For
        // equal deviations the result reduces to 1 - exp(-r^2 / (2 s^2)).
        return sum / nodes / (s1 * s2);
    };
    // A radius of three times the larger deviation holds at least 98.9 percent of the
    // distribution, so the radius for one half lies between these ends.
    double low = 0, high = 3 * std::max(s1, s2);
    for (int step = 0; step < 50; ++step) {
        // Each pass halves the bracket and keeps the half containing the answer. After 50 passes a
        // start of 3 has shrunk to about 3e-15.
        const double middle = 0.5 * (low + high);
        (probability(middle) < 0.5 ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

TEST(Ellipses, Cep50IsTheHalfCircle) {
    // The circle and the line have closed forms.
    EXPECT_NEAR(cep50({4, 0, 4}), 2 * std::sqrt(2 * std::log(2.0)), 1e-14);
    // With one variance at zero the errors lie on a line. Half of a normal distribution falls
    // within 0.6745 deviations of its centre, here times 3.
    EXPECT_NEAR(cep50({9, 0, 0}), 3 * 0.6744897501960817, 1e-14);
    EXPECT_EQ(cep50({0, 0, 0}), 0);
    // A NaN must come through as NaN and not as the zero that a single point gives.
    EXPECT_TRUE(std::isnan(cep50({std::nan(""), 0, 1})));
    for (const double ratio : {0.03, 0.2, 0.5, 0.9}) {
        // A tilted ellipse of semi-axes 1 and `ratio` (std. deviations).
        const double c = std::cos(0.7), s = std::sin(0.7);
        const double a = 1, b = ratio * ratio;
        // Turns the diagonal matrix of the two variances by 0.7 rad. CEP50 does not change with
        // direction, so the brute-force side can work from the semi-axes alone.
        const HorizontalCovariance h{a * c * c + b * s * s, (a - b) * c * s, a * s * s + b * c * c};
        EXPECT_NEAR(cep50(h), bruteForceCep50(1, ratio), 1e-9) << ratio;
    }
}

TEST(Ellipses, WhatCannotBeDrawnSaysWhy) {
    struct Case {
        const char* name;
        System system;
        EmitterPosition emitter;
        const char* problem;
    };
    // These are distinct reasons: no visible platform, an ellipse shrunk to a point, one too large
    // to draw and a singular geometry. The second still has a position, so a missing outline does
    // not by itself mean that there is no fix.
    const Case cases[] = {
        {"hidden", GEO_DTFO, {-75, 0}, "platforms 1 and 2 are below the elevation mask"},
        {"zero errors",
         System::timeAndFrequency(DRIFTING1, DRIFTING2, REFERENCE, {0, 0, 0, 0}, 1e9, 1e9),
         {110, 30},
         "single point"},
        {"near the pole", GEO_DTFO, {110, 80}, "semi-major axis"},
        // Both platforms in one place measure no difference at all.
        {"singular",
         System::timeAndFrequency(DRIFTING1, DRIFTING1, REFERENCE, {1e-6, 0.01, 1000, 0.01}, 1e9,
                                  1e9),
         {110, 30},
         "no fix"},
    };
    for (const Case& example : cases) {
        const Ellipse ellipse = errorEllipse(example.system, example.emitter, 0.9);
        EXPECT_FALSE(ellipse.hasOutline()) << example.name;
        // Searches for a part of the message, so that the remaining wording and the numbers in it
        // may change.
        EXPECT_NE(ellipse.problem().find(example.problem), std::string::npos)
            << example.name << ": " << ellipse.problem();
        EXPECT_TRUE(ellipse.rings().empty()) << example.name;
    }
}

// Geostationary slots over 100 E and 95 E, neither inclined nor drifting.
const PlatformState GEO_AT_REST1{RELAY1, {0, 0, 0}};
const PlatformState GEO_AT_REST2{RELAY2, {0, 0, 0}};

TEST(NoFix, NoNumberIsDerivedWhereThereIsNoFix) {
    struct Case {
        const char* name;
        System system;
        EmitterPosition emitter;
        double mask;
        const char* noFix;
    };
    // The mask of 57 degrees is chosen closely: seen from (90, 0), platform 1 is overhead,
    // platform 2 stands at about 57.7 degrees and platform 3 at about 56.6, so the third alone is
    // hidden.
    const Case cases[] = {
        {"both hidden",
         GEO_DTFO,
         {-75, 0},
         0,
         "platforms 1 and 2 are below the elevation mask of 0 degrees"},
        {"one hidden",
         LEO_2DFO,
         {90, 0},
         57,
         "platform 3 is below the elevation mask of 57 degrees"},
        {"at rest",
         System::timeAndFrequency(GEO_AT_REST1, GEO_AT_REST2, REFERENCE, {1e-6, 0.01, 1000, 0.01},
                                  1e9, 1e9),
         {110, 30},
         0,
         "singular geometry: both platforms are at rest"},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        const Fix fix = fixAt(example.system, example.emitter, example.mask);
        EXPECT_FALSE(fix.exists());
        EXPECT_NE(fix.noFix.find(example.noFix), std::string::npos) << fix.noFix;
        EXPECT_TRUE(std::isnan(fix.gdop));
        const Ellipse ellipse = errorEllipse(example.system, example.emitter, 0.9, example.mask);
        // The ellipse repeats the reason given by fixAt behind a prefix, so both must have been
        // evaluated with the same mask.
        EXPECT_EQ(ellipse.problem(), "no fix: " + fix.noFix);
        const EllipseNumbers& numbers = ellipse.numbers();
        // The probability is the caller's input and is kept, while the four derived numbers below
        // become NaN.
        EXPECT_EQ(numbers.probability, 0.9);
        for (const double value :
             {numbers.semiMajor, numbers.semiMinor, numbers.orientation, numbers.cep50}) {
            EXPECT_TRUE(std::isnan(value)) << value;
        }
        const PointBudget budget = budgetAt(example.system, example.emitter, example.mask);
        EXPECT_EQ(budget.fix.noFix, fix.noFix);
        for (const PointBudgetPart& part : budget.parts) {
            EXPECT_TRUE(std::isnan(part.gdop)) << part.name;
        }
        // The one node of a map there.
        const Grid node({example.emitter.latitude, example.emitter.latitude,
                         example.emitter.longitude, example.emitter.longitude},
                        1);
        MapOptions options;
        options.elevationMask = example.mask;
        // The same emitter as a map of one node. A finite value here would mean that the map code
        // had skipped a check made by the point functions.
        for (const Metric metric : {Metric::gdop, Metric::cep50, Metric::semiMajor}) {
            EXPECT_TRUE(std::isnan(metricMap(example.system, node, metric, 0.5, options).at(0, 0)))
                << static_cast<int>(metric);
        }
        const Budget map = budgetMap(example.system, node, options);
        for (const BudgetPart& part : map.parts) {
            EXPECT_TRUE(std::isnan(part.map.at(0, 0))) << part.name;
        }
    }
    // A fix has every number, and an elevation for each platform alone.
    const Fix seen = fixAt(GEO_DTFO, {110, 30});
    EXPECT_TRUE(seen.exists());
    // The number of elevations follows the model: two platforms for time and frequency, three for
    // frequency differences.
    EXPECT_EQ(seen.elevations.size(), 2u);
    EXPECT_EQ(fixAt(LEO_2DFO, {90, 0}).elevations.size(), 3u);
}

TEST(NoFix, ASingularSystemSaysWhy) {
    // Positions are kept and velocities set to zero, so a singular result can be put down to the
    // missing motion and not to a different geometry.
    const PlatformState leoAtRest{LEO2.position, {0, 0, 0}};
    const PlatformState leoAtRest3{LEO3.position, {0, 0, 0}};
    const PlatformState leoAtRest1{LEO1.position, {0, 0, 0}};
    struct Case {
        const char* name;
        System system;
        MapArea area;
        const char* cause;  // "" for a system that fixes
    };
    const MapArea china{25, 35, 105, 115};
    const MapArea underLeo{-5, 5, 85, 95};
    // Cases with a cause alternate with near relatives that do fix. With platforms 2 and 3 at rest
    // both differences contain the Doppler of platform 1 alone, one measurement for two
    // coordinates, whereas platform 1 at rest leaves two independent ones.
    const Case cases[] = {
        {"geostationary DTFO pair",
         System::timeAndFrequency(GEO_AT_REST1, GEO_AT_REST2, REFERENCE, {1e-6, 0.01, 1000, 0.01},
                                  1e9, 1e9),
         china,
         "both platforms are at rest in the Earth-fixed frame (as geostationary satellites "
         "neither inclined nor drifting are), so there is no Doppler to measure"},
        {"DTFO at one position",
         System::timeAndFrequency(DRIFTING1, {DRIFTING1.position, DRIFTING2.velocity}, REFERENCE,
                                  {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9),
         china, "platforms 1 and 2 are at the same position, so the time difference"},
        {"2X1D at one position",
         System::pathDifferences(RELAY1, RELAY1, STATION, REFERENCE, {1e-7, 100}), china,
         "platforms 1 and 2 are at the same position, so the difference of the paths"},
        {"2DFO all at rest",
         System::frequencyDifferences(leoAtRest1, leoAtRest, leoAtRest3, {1, 10, 0.1}, 1e9),
         underLeo, "all three platforms are at rest"},
        {"2DFO 2 and 3 at rest",
         System::frequencyDifferences(LEO1, leoAtRest, leoAtRest3, {1, 10, 0.1}, 1e9), underLeo,
         "platforms 2 and 3 are at rest in the Earth-fixed frame, so the two frequency "
         "differences hold the Doppler of one platform only"},
        {"2DFO 1 and 3 at rest",
         System::frequencyDifferences(leoAtRest1, LEO2, leoAtRest3, {1, 10, 0.1}, 1e9), underLeo,
         "platforms 1 and 3 are at rest"},
        {"2DFO 2 and 3 alike", System::frequencyDifferences(LEO1, LEO2, LEO2, {1, 10, 0.1}, 1e9),
         underLeo, "platforms 2 and 3 have the same position and velocity"},
        {"DTFO", GEO_DTFO, china, ""},
        {"DTFO, one platform at rest",
         System::timeAndFrequency(GEO_AT_REST1, DRIFTING2, REFERENCE, {1e-6, 0.01, 1000, 0.01}, 1e9,
                                  1e9),
         china, ""},
        {"2X1D", GEO_2X1D, china, ""},
        {"2DFO", LEO_2DFO, underLeo, ""},
        {"2DFO, platform 1 at rest",
         System::frequencyDifferences(leoAtRest1, LEO2, LEO3, {1, 10, 0.1}, 1e9), underLeo, ""},
    };
    MapOptions off;
    // With the mask off, a node without a number must come from the geometry and not from a hidden
    // platform.
    off.elevationMask = -90;
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        // The cause is found from the platforms alone, with no emitter given. It therefore has to
        // hold over a whole area, which the 11 x 11 map then tests.
        const std::string cause = singularCause(example.system);
        const Map map = gdopMap(example.system, Grid(example.area, 1), off);
        const auto fixes = std::count_if(map.values(), map.values() + map.size(),
                                         [](double value) { return std::isfinite(value); });
        if (*example.cause == '\0') {
            EXPECT_EQ(cause, "");
            // With no cause reported, all 121 nodes must be finite; a single NaN would mean that a
            // singular geometry went unexplained.
            EXPECT_EQ(fixes, static_cast<std::ptrdiff_t>(map.size()));
            continue;
        }
        // Position 0 means that the message begins with the expected text; what follows it is left
        // open.
        EXPECT_EQ(cause.find(example.cause), 0u) << cause;
        EXPECT_EQ(fixes, 0) << "a cause for a system that fixes";
        // The middle of the area: (110, 30) for China and (90, 0) under the low orbits.
        const Fix fix =
            fixAt(example.system, {example.area.lonStart + 5, example.area.latStart + 5}, -90);
        EXPECT_EQ(fix.noFix, "singular geometry: " + cause);
    }
}

TEST(Ellipses, AnOutlineAcrossTheAntimeridianIsSplit) {
    // The low-orbit trio turned a quarter of a turn, over longitude 180.
    const System far = System::frequencyDifferences(
        {{-7378137.4, 0, 0}, {0, 7000, 0}}, {{-7300000, 500000, 300000}, {0, 0, 7000}},
        {{-7350000, -400000, -500000}, {0, 6000, 3000}}, {1, 10, 0.1}, 1e9);
    // The emitter lies about 110 m west of longitude 180, near enough for the outline to reach
    // over the line.
    const Ellipse ellipse = errorEllipse(far, {179.999, 0.1}, 0.9);
    ASSERT_TRUE(ellipse.hasOutline()) << ellipse.problem();
    const auto rings = ellipse.rings();
    // One ring for each side of the line. A single ring would join 180 to -180 by an edge running
    // around the whole Earth.
    ASSERT_EQ(rings.size(), 2u);
    for (const auto& ring : rings) {
        EXPECT_EQ(ring.front().longitude, ring.back().longitude);
        for (const EmitterPosition& p : ring) {
            EXPECT_GE(p.longitude, -180);
            EXPECT_LE(p.longitude, 180);
        }
    }
}

struct BadCall {
    const char* name;
    const char* expected;  // the argument and value the message must name
    // Deferred in a function so that the exception is thrown inside the loop's try block and not
    // while the table is being built.
    std::function<void()> call;
};

TEST(Arguments, BadInputNamesTheArgumentAndTheValue) {
    const MapArea area{30, 31, 110, 111};
    const double nan = std::nan("");
    // A map far beyond any memory: its options are refused before its
    // storage is sought, with their own error rather than bad_alloc.
    const Grid unheld({-90, 90, -180, 180}, 1e-5, std::numeric_limits<std::int64_t>::max());
    MapOptions masked;
    // Above the accepted maximum of 90. The same options serve three map functions, each of which
    // must check them before allocating.
    masked.elevationMask = 95;
    const System blind = System::timeAndFrequency(DRIFTING1, DRIFTING2, {-60, 0, 0},
                                                  {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9);
    // The closures refer to the locals above, which outlive the table. The step of 1e-300 asks for
    // about 1e300 steps per axis, more than a 64-bit integer can hold, so the node limit has to be
    // applied before the count is converted.
    const BadCall cases[] = {
        {"zero step", "step must be > 0 degrees, got 0", [&] { Grid(area, 0); }},
        {"negative step", "step must be > 0 degrees, got -0.5", [&] { Grid(area, -0.5); }},
        {"tiny step", "step must give at most 1073741824 nodes", [&] { Grid(area, 1e-300); }},
        {"sigma", "sigmaPos must be >= 0 (a standard deviation), got -3",
         [&] {
             System::pathDifferences(RELAY1, RELAY2, STATION, REFERENCE, {1e-7, -3});
         }},
        {"nan sigma", "sigmaVel must be finite, got NaN",
         [&] {
             System::timeAndFrequency(DRIFTING1, DRIFTING2, REFERENCE, {1e-6, 0.01, 1, nan}, 1e9,
                                      1e9);
         }},
        {"infinite velocity", "platform2.velocity.y must be finite, got Infinity",
         [&] {
             // A copy of a valid state with one component spoiled, so that the message can be
             // right only if it names platform, vector and axis.
             PlatformState bad = LEO2;
             bad.velocity.y = INFINITY;
             System::frequencyDifferences(LEO1, bad, LEO3, {1, 10, 0.1}, 1e9);
         }},
        {"station latitude", "station.latitude must lie in [-90, 90] degrees, got 91",
         [&] {
             System::pathDifferences(RELAY1, RELAY2, {0, 91, 0}, REFERENCE, {1e-7, 100});
         }},
        {"latitudes reversed", "area.latEnd must be >= latStart 30, got 29",
         [&] {
             Grid({30, 29, 110, 111}, 1);
         }},
        {"longitude", "area.lonStart must lie in [-180, 360] degrees, got 1000000",
         [&] {
             Grid({30, 31, 1e6, 111}, 1);
         }},
        {"node limit", "step must give at most 1000 nodes (it gives 1001 x 1001), got 0.001",
         [&] { Grid(area, 0.001, 1000); }},
        {"probability", "probability must lie strictly between 0 and 1, got 1",
         [&] {
             errorEllipse(GEO_2X1D, {110, 30}, 1.0);
         }},
        {"emitter latitude", "emitter.latitude must lie in [-90, 90] degrees, got -100",
         [&] {
             errorEllipse(LEO_2DFO, {90, -100}, 0.5);
         }},
        {"carrier", "refFrequency must be finite, got NaN",
         [&] {
             System::timeAndFrequency(DRIFTING1, DRIFTING2, REFERENCE, {1e-6, 0.01, 1, 0.01}, 1e9,
                                      nan);
         }},
        {"mask", "elevationMask must lie in [-90, 90] degrees, got 95",
         [&] {
             fixAt(GEO_2X1D, {110, 30}, 95);
         }},
        {"mask of a map", "elevationMask must lie in [-90, 90] degrees, got 95",
         [&] { gdopMap(GEO_2X1D, unheld, masked); }},
        {"mask of a budget", "elevationMask must lie in [-90, 90] degrees, got 95",
         [&] { budgetMap(GEO_2X1D, unheld, masked); }},
        {"mask of a CEP50 map", "elevationMask must lie in [-90, 90] degrees, got 95",
         [&] { metricMap(GEO_2X1D, unheld, Metric::cep50, 0.5, masked); }},
        {"blind reference of a map", "must see platform 1", [&] { gdopMap(blind, unheld); }},
    };
    for (const BadCall& bad : cases) {
        try {
            bad.call();
            // Reached when the call returns normally, since EXPECT_THROW is not used here and
            // silence would otherwise count as a pass.
            ADD_FAILURE() << bad.name << " accepted";
        } catch (const ArgumentError& error) {
            // An exception of another type, such as bad_alloc, is not caught here and fails the
            // test by itself.
            EXPECT_NE(std::string(error.what()).find(bad.expected), std::string::npos)
                << bad.name << ": " << error.what();
        }
    }
}

TEST(Arguments, NumbersAreWrittenAsTheyReadBack) {
    const struct {
        // The text is the shortest that reads back as the same double: 0.1 + 0.2 needs 17 digits,
        // while 5e-324, the smallest positive double, needs one. Whole numbers stay in plain
        // digits up to 1e15 and have an exponent at 1e16.
        double value;
        const char* text;
    } cases[] = {{0.0, "0"},
                 {-0.0, "-0"},
                 {-0.5, "-0.5"},
                 {-5.0, "-5"},
                 {1e-7, "1e-07"},
                 {1.5e-7, "1.5e-07"},
                 {100, "100"},
                 {1e15, "1000000000000000"},
                 {1e16, "1e+16"},
                 {123456.789, "123456.789"},
                 {0.0001, "0.0001"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {5e-324, "5e-324"},
                 {NAN, "NaN"},
                 {INFINITY, "Infinity"},
                 {-INFINITY, "-Infinity"}};
    // Texts are compared, not values, because NaN equals nothing and -0 equals 0 as numbers, which
    // would hide a lost sign.
    for (const auto& example : cases) EXPECT_EQ(formatNumber(example.value), example.text);
}

}  // namespace
