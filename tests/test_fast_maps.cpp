// The map exports evaluate four nodes at a time, leave out terms that are
// exact zeros and form only the diagonal of the covariance. Here every
// node of many random maps is compared, bit for bit, with the plain
// evaluation: geodeticToEcef, the model's positionCovariance routine, gdop.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "boundary/grid.hpp"
#include "buffers.hpp"
#include "kernels/lanes.hpp"
#include "models/model_2dfo.hpp"
#include "models/model_2x1d.hpp"
#include "models/model_dtfo.hpp"
#include "velmora.h"

namespace velmora {
namespace {

// Comparing bits tells +0 from -0, which == does not. All NaNs count as the same, whatever their
// payload, since the two evaluations may reach NaN by different operations.
bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The nodes of a grid, each coordinate accumulated as the walk does.
struct Grid {
    // South, north, west and east bounds in degrees, in the order the exports take them.
    std::vector<double> area;
    double step;
    std::vector<double> latitudes;
    std::vector<double> longitudes;
};

// Draws the random inputs of a test from one seeded engine. Each draw advances that engine, so
// adding, removing or reordering a draw changes every scenario after it.
class Scenarios {
public:
    explicit Scenarios(std::uint64_t seed) : random_(seed) {}

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    bool chance(double p) { return uniform(0, 1) < p; }

    // 1 to 11 rows and columns, so that every lane-group tail occurs.
    Grid grid() {
        // Degrees, the same step for both axes.
        const double step = uniform(0.05, 2.0);
        const int rows = static_cast<int>(uniform(1, 12));
        const int columns = static_cast<int>(uniform(1, 12));
        // Leaves room for the rows to the north: with a step of 2 and 11 rows the start is at most
        // 58, and the last row at most 78. Longitudes have no such limit and may run past 180.
        const double latStart = uniform(-80, 80 - step * rows);
        const double lonStart = uniform(-180, 180);
        // The area ends half a step beyond the last node, so rounding cannot add or lose one.
        // Three rows from 10 at step 0.5 are 10, 10.5 and 11, and the area ends at 11.25.
        Grid grid{
            {latStart, latStart + step * (rows - 0.5), lonStart, lonStart + step * (columns - 0.5)},
            step,
            std::vector<double>(static_cast<std::size_t>(rows)),
            std::vector<double>(static_cast<std::size_t>(columns))};
        accumulateAxis(latStart, step, rows, grid.latitudes.data());
        accumulateAxis(lonStart, step, columns, grid.longitudes.data());
        return grid;
    }

    // A point in orbit, 500 km to 40000 km above the ground.
    std::vector<double> orbit() {
        // The radius is from the Earth's centre in metres and the angles are in radians; a
        // latitude of 1.2 is about 69 degrees.
        const double radius = uniform(6.9e6, 4.6e7);
        const double longitude = uniform(-3.2, 3.2);
        const double latitude = uniform(-1.2, 1.2);
        return {radius * std::cos(latitude) * std::cos(longitude),
                radius * std::cos(latitude) * std::sin(longitude), radius * std::sin(latitude)};
    }

    // Position followed by velocity, six numbers as the exports read them. The velocity is drawn
    // apart from the position, so it need not belong to a real orbit.
    std::vector<double> state() {
        std::vector<double> state = orbit();
        for (int axis = 0; axis < 3; ++axis) state.push_back(uniform(-7500, 7500));
        return state;
    }

    // Longitude, latitude and height. A braced list is evaluated from left to right, which fixes
    // the order of the three draws.
    std::vector<double> site() { return {uniform(-180, 180), uniform(-85, 85), uniform(0, 4000)}; }

    // Puts the position of `record` on a random node of the grid, now and
    // then: that node must come out NaN in both evaluations.
    void maybeOnANode(std::vector<double>& record, const Grid& grid) {
        // Only the first three numbers of the record are replaced, so a state keeps its velocity.
        if (!chance(0.15)) return;
        const auto row =
            static_cast<std::size_t>(uniform(0, static_cast<double>(grid.latitudes.size())));
        const auto column =
            static_cast<std::size_t>(uniform(0, static_cast<double>(grid.longitudes.size())));
        // The same conversion at height 0 as the plain evaluation uses, so the distance to that
        // node is exactly zero and not merely small.
        const EcefPoint node = geodeticToEcef({grid.longitudes[column], grid.latitudes[row], 0});
        std::copy(node.begin(), node.end(), record.begin());
    }

    // One sigma in ten is exactly zero, where terms can drop out. Of the others about one in six
    // is negative (0.2 of a range of 1.2), so both evaluations must treat the sign alike.
    double sigma(double scale) { return chance(0.1) ? 0.0 : uniform(-0.2, 1) * scale; }

private:
    std::mt19937_64 random_;
};

using PlainNode = std::function<double(double longitude, double latitude)>;
using RowOn = std::function<void(const MapRow&, InstructionSet)>;

// Compares the export's map and every instruction set's rows with the plain
// evaluation; returns the number of NaN nodes seen.
int expectSameBits(const Grid& grid, const std::vector<double>& exported, const PlainNode& plain,
                   const RowOn& rowOn) {
    const std::size_t columns = grid.longitudes.size();
    EXPECT_EQ(exported.size(), grid.latitudes.size() * columns);
    // The spare entries let a group of lanes that begins at the last columns load whole. With 5
    // columns and four lanes, the second group starts at index 4 and reads up to index 7.
    std::vector<double> cosines(columns + WIDEST_LANES, 0.0);
    std::vector<double> sines(columns + WIDEST_LANES, 0.0);
    for (std::size_t column = 0; column < columns; ++column) {
        cosines[column] = std::cos(DEG_TO_RAD * grid.longitudes[column]);
        sines[column] = std::sin(DEG_TO_RAD * grid.longitudes[column]);
    }
    int nanNodes = 0;
    // No spare entries here: a row function may write only as many values as there are columns.
    std::vector<double> row(columns);
    for (std::size_t i = 0; i < grid.latitudes.size(); ++i) {
        for (const InstructionSet set : {InstructionSet::baseline, InstructionSet::avx2}) {
            // A set the processor does not have is passed over, since running its instructions
            // would stop the program.
            if (set == InstructionSet::avx2 && fastestInstructionSet() != InstructionSet::avx2) {
                continue;
            }
            rowOn({parallelCircle(grid.latitudes[i], 0.0), cosines.data(), sines.data(),
                   static_cast<int>(columns), row.data()},
                  set);
            for (std::size_t j = 0; j < columns; ++j) {
                const double expected = plain(grid.longitudes[j], grid.latitudes[i]);
                EXPECT_PRED2(sameBits, row[j], expected)
                    << "row " << i << " column " << j << " set " << static_cast<int>(set);
                EXPECT_PRED2(sameBits, exported[i * columns + j], expected)
                    << "row " << i << " column " << j;
                // Counted in the baseline pass only, or a node would count twice on a processor
                // that runs both sets.
                nanNodes += set == InstructionSet::baseline && std::isnan(expected);
            }
        }
    }
    return nanNodes;
}

// The callers pass the export's call and its gridSize together. The sizes are read in here, after
// the export has filled them in, and so do not depend on the order in which arguments are
// evaluated.
std::vector<double> takeMap(double* map, const int* gridSize) {
    return testing::takeBuffer(map, gridSize[0] * gridSize[1]);
}

constexpr int SCENARIOS = 300;

TEST(FastMaps, TwoPathDifferencesGiveThePlainBits) {
    Scenarios random(20261222);
    int nanNodes = 0;
    for (int n = 0; n < SCENARIOS; ++n) {
        const Grid grid = random.grid();
        std::vector<double> platform1 = random.orbit();
        // Now and then both platforms share one position, which leaves the geometry undetermined.
        // The copy is made before maybeOnANode may move platform1, so the two can still part.
        std::vector<double> platform2 = random.chance(0.05) ? platform1 : random.orbit();
        std::vector<double> station = random.site();
        if (random.chance(0.15)) {  // the ground station on a node
            // The very coordinates of the last column and first row, so that the station's
            // distance to that node is zero.
            station = {grid.longitudes.back(), grid.latitudes.front(), 0};
        }
        const std::vector<double> reference = random.site();
        random.maybeOnANode(platform1, grid);
        const double sigmaTime = random.sigma(1e-6);
        const double sigmaPos = random.sigma(1e3);
        // The scenario is built from the same numbers as the export's arguments, so a difference
        // in bits can only come from the evaluation.
        const Scenario2X1D scenario =
            makeScenario2X1D(readEcefPoint(platform1.data()), readEcefPoint(platform2.data()),
                             readGeodeticPoint(station.data()), readGeodeticPoint(reference.data()),
                             sigmaTime, sigmaPos);
        int gridSize[2];
        const std::vector<double> map = takeMap(
            GDOP_Matrix_2X1D(platform1.data(), platform2.data(), station.data(), reference.data(),
                             grid.area.data(), grid.step, sigmaTime, sigmaPos, gridSize),
            gridSize);
        nanNodes += expectSameBits(
            grid, map,
            [&](double lon, double lat) {
                return gdop(positionCovariance2X1D(scenario, geodeticToEcef({lon, lat, 0})));
            },
            [&](const MapRow& row, InstructionSet set) { mapRow2X1D(scenario, row, set); });
        // Stops at the first scenario that fails, as its nodes have already been reported one by
        // one.
        if (HasFailure()) return;
    }
    // Guards the test itself: without NaN nodes the cases placed on a node would prove nothing.
    EXPECT_GT(nanNodes, 10);
}

TEST(FastMaps, TimeAndFrequencyDifferenceGiveThePlainBits) {
    Scenarios random(7);
    int nanNodes = 0;
    for (int n = 0; n < SCENARIOS; ++n) {
        const Grid grid = random.grid();
        std::vector<double> platform1 = random.state();
        std::vector<double> platform2 = random.chance(0.05) ? platform1 : random.state();
        // With both platforms at rest there is no Doppler shift, so the frequency difference says
        // nothing of the emitter.
        if (random.chance(0.05)) {  // both at rest
            std::fill(platform1.begin() + 3, platform1.end(), 0.0);
            std::fill(platform2.begin() + 3, platform2.end(), 0.0);
        }
        // Here platform2 goes onto the node, after any copying from platform1 and after both may
        // have been put at rest.
        random.maybeOnANode(platform2, grid);
        const std::vector<double> reference = random.site();
        const double sigmaTime = random.sigma(1e-6);
        const double sigmaFreq = random.sigma(0.1);
        const double sigmaPos = random.sigma(1e3);
        const double sigmaVel = random.sigma(0.1);
        // The carrier may be zero or negative, and the reference's may be zero: sign and zero must
        // pass through both evaluations alike.
        const double frequency = random.chance(0.05) ? 0.0 : random.uniform(-3e10, 3e10);
        const double refFrequency = random.chance(0.1) ? 0.0 : random.uniform(1e8, 3e10);
        const ScenarioDTFO scenario = makeScenarioDTFO(
            readPlatformState(platform1.data()), readPlatformState(platform2.data()),
            readGeodeticPoint(reference.data()), sigmaTime, sigmaFreq, sigmaPos, sigmaVel,
            frequency, refFrequency);
        int gridSize[2];
        const std::vector<double> map =
            takeMap(GDOP_Matrix_DTFO(platform1.data(), platform2.data(), reference.data(),
                                     grid.area.data(), grid.step, sigmaTime, sigmaFreq, sigmaPos,
                                     sigmaVel, frequency, refFrequency, gridSize),
                    gridSize);
        nanNodes += expectSameBits(
            grid, map,
            [&](double lon, double lat) {
                return gdop(positionCovarianceDTFO(scenario, geodeticToEcef({lon, lat, 0})));
            },
            [&](const MapRow& row, InstructionSet set) { mapRowDTFO(scenario, row, set); });
        if (HasFailure()) return;
    }
    EXPECT_GT(nanNodes, 10);
}

TEST(FastMaps, TwoFrequencyDifferencesGiveThePlainBits) {
    Scenarios random(42);
    int nanNodes = 0;
    for (int n = 0; n < SCENARIOS; ++n) {
        const Grid grid = random.grid();
        std::vector<double> platform1 = random.state();
        std::vector<double> platform2 = random.state();
        // Equal second and third platforms give two equal frequency differences against the first,
        // and so no fix, unless the third is then moved onto a node.
        std::vector<double> platform3 = random.chance(0.05) ? platform2 : random.state();
        random.maybeOnANode(platform3, grid);
        const double sigmaFreq = random.sigma(1.0);
        const double sigmaPos = random.sigma(100);
        const double sigmaVel = random.sigma(1.0);
        const double frequency = random.chance(0.05) ? 0.0 : random.uniform(-3e10, 3e10);
        const Scenario2DFO scenario = makeScenario2DFO(
            readPlatformState(platform1.data()), readPlatformState(platform2.data()),
            readPlatformState(platform3.data()), sigmaFreq, sigmaPos, sigmaVel, frequency);
        int gridSize[2];
        const std::vector<double> map = takeMap(
            GDOP_Matrix_2DFO(platform1.data(), platform2.data(), platform3.data(), grid.area.data(),
                             grid.step, sigmaFreq, sigmaPos, sigmaVel, frequency, gridSize),
            gridSize);
        nanNodes += expectSameBits(
            grid, map,
            [&](double lon, double lat) {
                return gdop(positionCovariance2DFO(scenario, geodeticToEcef({lon, lat, 0})));
            },
            [&](const MapRow& row, InstructionSet set) { mapRow2DFO(scenario, row, set); });
        if (HasFailure()) return;
    }
    EXPECT_GT(nanNodes, 10);
}

}  // namespace
}  // namespace velmora
