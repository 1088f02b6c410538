/*
 * Checks how a latitude and longitude grid is counted, placed and returned by the exported map
 * function. Node counts and coordinate sequences are tested alone first, then through MapCall,
 * whose call operator runs the export while nodeAt computes a single node from the internal
 * functions for an exact comparison. Latitude gives the rows and longitude the columns, stored row
 * by row. A non-null map has to be released with freeBuff, and gridSize holds counts only after
 * such a success.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "boundary/buffer.hpp"
#include "kernels/geodesy.hpp"
#include "models/evaluate.hpp"
#include "models/grid.hpp"
#include "names.hpp"
#include "velmora.h"

namespace velmora::internal {
namespace {

struct CountCase {
    const char* name;
    double start, end, step;
    int expected;
};

class NodeCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(NodeCount, TruncatesTowardZero) {
    const CountCase& example = GetParam();
    EXPECT_EQ(nodeCount(example.start, example.end, example.step), example.expected)
        << example.start << " .. " << example.end << " step " << example.step;
}

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Quotients just under a whole number lose a node: 0 to 0.7 by 0.1 gives 7, not 8. INT_MIN stands
// for every count that is not finite or does not fit an int, while 2147483646 + 1 is the largest
// that does.
INSTANTIATE_TEST_SUITE_P(Cases, NodeCount,
                         ::testing::Values(CountCase{"half_steps", 25, 27, 0.5, 5},
                                           CountCase{"half_steps_to_101_5", 99, 101.5, 0.5, 6},
                                           CountCase{"q_exactly_20", 25, 27, 0.1, 21},
                                           CountCase{"q_616_9999999999999", 73.5, 135.2, 0.1, 617},
                                           CountCase{"q_6_999999999999999", 0, 0.7, 0.1, 7},
                                           CountCase{"end_equal_to_start", 30, 30, 1, 1},
                                           CountCase{"q_minus_half", 31, 30.5, 1, 0},
                                           CountCase{"q_minus_one_and_a_half", 31, 29.5, 1, 0},
                                           CountCase{"q_minus_two", 27, 25, 1, -1},
                                           CountCase{"negative_step_end_above", 30, 31, -1, 0},
                                           CountCase{"negative_step_end_below", 31, 29, -1, 3},
                                           CountCase{"zero_step", 30, 31, 0, INT_MIN},
                                           CountCase{"infinite_end", 0, INF, 1, INT_MIN},
                                           CountCase{"nan_start", NaN, 1, 1, INT_MIN},
                                           CountCase{"nan_step", 0, 1, NaN, INT_MIN},
                                           CountCase{"beyond_the_int_range", 0, 3e9, 1, INT_MIN},
                                           CountCase{"largest_int", 0, 2147483646, 1, INT_MAX}),
                         testing::caseName);

TEST(AccumulateAxis, AddsTheStepRepeatedly) {
    std::vector<double> latitudes(21);
    // The caller passes the count and supplies room for that many values. Each addition rounds, so
    // the error grows along the axis and exact equality pins the order of operations.
    accumulateAxis(25, 0.1, 21, latitudes.data());
    EXPECT_EQ(latitudes[0], 25.0);
    EXPECT_EQ(latitudes[20], 27.00000000000003);  // not 25 + 20 * 0.1

    std::vector<double> longitudes(617);
    accumulateAxis(73.5, 0.1, 617, longitudes.data());
    EXPECT_EQ(longitudes[616], 135.0999999999965);
    // The count, not the bound, ends the sequence: one more would still fit.
    EXPECT_LT(longitudes[616] + 0.1, 135.2);

    std::vector<double> downwards(3);
    accumulateAxis(31, -1, 3, downwards.data());
    EXPECT_EQ(downwards, (std::vector<double>{31, 30, 29}));
}

// A 2X1D scenario to drive the map export; the geometry is immaterial here.
struct MapCall {
    double platform1[3]{-7321702, 41523434, 0};
    double platform2[3]{-14766144, 39493846, 0};
    double station[3]{116.3, 39.9, 50};
    double reference[3]{121.5, 31.2, 10};

    double* operator()(const std::vector<double>& area, double step, int* gridSize) const {
        // The trailing 1e-7 and 100 must stay equal to those in nodeAt, or the exact comparisons
        // between map and node fail.
        return GDOP_Matrix_2X1D(platform1, platform2, station, reference, area.data(), step, 1e-7,
                                100, gridSize);
    }

    // Takes longitude before latitude, the reverse of the area, which lists both latitude bounds
    // first.
    double nodeAt(double longitude, double latitude) const {
        const Scenario2X1D<> scenario = makeScenario2X1D(
            {platform1[0], platform1[1], platform1[2]}, {platform2[0], platform2[1], platform2[2]},
            {station[0], station[1], station[2]}, {reference[0], reference[1], reference[2]}, 1e-7,
            100);
        return gdopOf(positionCovariance(scenario, surfacePoint(longitude, latitude)));
    }
};

TEST(MapGrid, NodesSitAtTheAccumulatedCoordinates) {
    const MapCall call;
    int gridSize[2] = {-1, -1};
    double* map = call({25, 27, 99, 101.5}, 0.5, gridSize);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(gridSize[0], 5);
    EXPECT_EQ(gridSize[1], 6);
    EXPECT_EQ(map[0], call.nodeAt(99, 25));
    EXPECT_EQ(map[4 * 6 + 5], call.nodeAt(101.5, 27));
    // The index is row * columns + column: row 2 is latitude 25 + 2 * 0.5 = 26 and column 3 is
    // longitude 99 + 3 * 0.5 = 100.5.
    EXPECT_EQ(map[2 * 6 + 3], call.nodeAt(100.5, 26));
    freeBuff(map);

    // Row 20 lies at the accumulated 27.00000000000003, not at 27.
    map = call({25, 27, 110, 110}, 0.1, gridSize);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(gridSize[0], 21);
    EXPECT_EQ(gridSize[1], 1);
    EXPECT_EQ(map[20], call.nodeAt(110, 27.00000000000003));
    freeBuff(map);
}

TEST(MapGrid, NegativeStepRunsDownwards) {
    const MapCall call;
    int gridSize[2] = {-1, -1};
    double* map = call({31, 29, 111, 109}, -1, gridSize);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(gridSize[0], 3);
    EXPECT_EQ(gridSize[1], 3);
    EXPECT_EQ(map[0], call.nodeAt(111, 31));
    // Both axes descend, so the last node, 2 * 3 + 2 = 8, holds the smallest latitude and
    // longitude.
    EXPECT_EQ(map[8], call.nodeAt(109, 29));
    freeBuff(map);
}

TEST(MapGrid, EmptyAxisGivesAnEmptyButRealBuffer) {
    const MapCall call;
    // Both ends give zero rows, from quotients of -0.5 and -1.5. Zero rows is a success, so the
    // column count is still written and the buffer still has to be freed.
    for (const double latEnd : {30.5, 29.5}) {
        int gridSize[2] = {-1, -1};
        double* map = call({31, latEnd, 110, 111}, 1, gridSize);
        EXPECT_NE(map, nullptr);
        EXPECT_EQ(gridSize[0], 0);
        EXPECT_EQ(gridSize[1], 2);
        freeBuff(map);
    }
}

TEST(MapGrid, FailureWritesNoCount) {
    const MapCall call;
    struct Failing {
        std::vector<double> area;
        double step;
    };
    // In the last case each axis passes on its own, since 2e5 / 1e-4 + 1 is about 2000000001 and
    // fits an int; only the product is too large.
    const Failing cases[] = {
        {{27, 25, 110, 111}, 1},   // rows = -1
        {{30, 31, 111, 109}, 1},   // columns = -1
        {{27, 25, 111, 109}, 1},   // both -1: the product is positive
        {{30, 31, 110, 111}, 0},   // zero step
        {{30, INF, 110, 111}, 1},  // infinite bound
        {{30, 31, NaN, 111}, 1},   // NaN bound
        {{0, 2e5, 0, 2e5}, 1e-4},  // 4e18 nodes: beyond any address space
    };
    for (const Failing& failing : cases) {
        // The marker is -7 because -1 is a count that some of these cases really produce, so a
        // stray write of it would go unnoticed.
        int gridSize[2] = {-7, -7};
        EXPECT_EQ(call(failing.area, failing.step, gridSize), nullptr) << failing.area[1];
        EXPECT_EQ(gridSize[0], -7);
        EXPECT_EQ(gridSize[1], -7);
    }
}

}  // namespace
}  // namespace velmora::internal
