/*
 * Pins the 2DFO accuracy model to worked digits, to the symmetries of its measurement and to NaN
 * where the geometry has no solution. Each test builds its own Example2DFO, changes fields where
 * it needs to, and only then evaluates it through map(), covarianceAt() or outline(). No state
 * passes between tests. Maps have four nodes with the longitude running fastest, so node 1 lies
 * one degree east of node 0 and node 2 one degree north.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "buffers.hpp"
#include "digits.hpp"
#include "model_examples.hpp"
#include "models/evaluate.hpp"
#include "names.hpp"
#include "velmora.h"

namespace velmora::internal {
namespace {

using testing::allNaN;
using testing::closeRelative;

struct WorkedMap {
    const char* name;
    double sigmaPos;
    double sigmaVel;
    std::array<const char*, 4> nodes;
};

class WorkedExample2DFO : public ::testing::TestWithParam<WorkedMap> {};

TEST_P(WorkedExample2DFO, MapNodeByNode) {
    Example2DFO example;
    // sigmaFreq is left at the example's own value, so frequency noise is present in both rows of
    // the table, also where these two are 0.
    example.sigmaPos = GetParam().sigmaPos;
    example.sigmaVel = GetParam().sigmaVel;
    const std::vector<double> map = example.map();
    // ASSERT rather than EXPECT: the loop below would index past the end of a shorter map.
    ASSERT_EQ(map.size(), 4u);
    for (std::size_t node = 0; node < 4; ++node) {
        EXPECT_DIGITS(map[node], GetParam().nodes[node]) << "node " << node;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedExample2DFO,
    ::testing::Values(
        WorkedMap{"all_errors", 10, 0.1, {"723.759269", "11439.9938", "402.96134", "757.399754"}},
        WorkedMap{
            "frequency_noise_only", 0, 0, {"688.19724", "10848.9322", "382.926178", "718.208047"}}),
    testing::caseName);

TEST(Ellipse2DFO, CovarianceOfTheWorkedExample) {
    // The trace ties this to the map: 184606.22 + 0 + 339221.26 = 523827.48, whose root 723.759 is
    // node 0 of all_errors.
    const Matrix3 covariance = Example2DFO{}.covarianceAt(90, 0);
    EXPECT_DIGITS(covariance[0], "184606.22");
    EXPECT_DIGITS(covariance[2], "248101.828");
    EXPECT_DIGITS(covariance[6], "248101.828");
    EXPECT_DIGITS(covariance[8], "339221.26");
    // At 90 E on the equator the vertical is the y axis, fixed by the
    // surface constraint: row and column 1 vanish to rounding.
    for (const int entry : {1, 3, 4, 5, 7}) {
        // The bound is absolute because the expected value is 0; it is about 3e-12 of the largest
        // entry.
        EXPECT_NEAR(covariance[entry], 0, 1e-6) << entry;
    }
}

TEST(Map2DFO, SymmetriesOfTheMeasurement) {
    const Example2DFO example;
    const std::vector<double> base = example.map();

    Example2DFO negatedCarrier = example;
    negatedCarrier.frequency = -example.frequency;
    EXPECT_TRUE(closeRelative(negatedCarrier.map(), base, 1e-12));

    // Platforms 2 and 3 play the same part.
    Example2DFO exchanged = example;
    std::swap(exchanged.platforms[1], exchanged.platforms[2]);
    EXPECT_TRUE(closeRelative(exchanged.map(), base, 1e-9));
    const Matrix3 covariance = example.covarianceAt(90.3, 0.6);
    const Matrix3 exchangedCovariance = exchanged.covarianceAt(90.3, 0.6);
    for (int entry = 0; entry < 9; ++entry) {
        // The squared GDOP is the covariance's trace, so the bound follows the size of the whole
        // matrix and small entries are not held to a bound relative to themselves.
        EXPECT_NEAR(exchangedCovariance[entry], covariance[entry],
                    1e-9 * gdopOf(covariance) * gdopOf(covariance));
    }

    // Platform 1 is special only through the measurement noise.
    Example2DFO firstSwapped = example;
    std::swap(firstSwapped.platforms[0], firstSwapped.platforms[1]);
    EXPECT_FALSE(closeRelative(firstSwapped.map(), base, 1e-3));
}

TEST(Map2DFO, WithoutFrequencyNoiseThePlatformOrderDoesNotMatter) {
    Example2DFO example;
    example.sigmaFreq = 0;
    const std::vector<double> base = example.map();
    std::array<int, 3> order{0, 1, 2};
    // The order starts sorted, so the loop visits the five other orders and ends when
    // next_permutation wraps round to 0 1 2.
    while (std::next_permutation(order.begin(), order.end())) {
        Example2DFO permuted = example;
        for (int k = 0; k < 3; ++k) permuted.platforms[k] = example.platforms[order[k]];
        EXPECT_TRUE(closeRelative(permuted.map(), base, 1e-9)) << order[0] << order[1] << order[2];
    }
    // ...and then the carrier does not matter either.
    example.frequency = 3.3e8;
    EXPECT_TRUE(closeRelative(example.map(), base, 1e-9));
}

TEST(Map2DFO, FrequencyNoiseAloneFallsInverselyWithTheCarrier) {
    Example2DFO example;
    example.sigmaPos = example.sigmaVel = 0;
    const std::vector<double> base = example.map();
    for (const double factor : {4.0, -0.25}) {
        Example2DFO changed = example;
        changed.frequency = example.frequency * factor;
        std::vector<double> expected = base;
        // Only the size of the factor counts: at node 0, 688.197 becomes 172.049 for 4 and
        // 2752.789 for -0.25.
        for (double& value : expected) value /= std::fabs(factor);
        EXPECT_TRUE(closeRelative(changed.map(), expected, 1e-12)) << factor;
    }
}

TEST(Map2DFO, PlatformOnANodeSpoilsOnlyThatNode) {
    Example2DFO example;
    const EcefPoint node = geodeticToEcef({91, 1, 0});
    // Overwrites the position alone; the velocity in elements 3 to 5 stays.
    std::copy(node.begin(), node.end(), example.platforms[2].begin());
    const std::vector<double> map = example.map();
    EXPECT_TRUE(std::isnan(map[3]));
    for (std::size_t other = 0; other < 3; ++other) {
        EXPECT_TRUE(std::isfinite(map[other])) << other;
    }
}

TEST(Map2DFO, DegenerateGeometryGivesNaN) {
    using Variation = void (*)(Example2DFO&);
    // Two independent frequency differences are needed beside the surface constraint. Platforms at
    // rest or a zero carrier leave none, and a platform copied with its velocity leaves at most
    // one.
    const Variation cases[] = {
        [](Example2DFO& e) {
            for (State& platform : e.platforms) platform[3] = platform[4] = platform[5] = 0;
        },
        [](Example2DFO& e) { e.frequency = 0; },
        [](Example2DFO& e) { e.platforms[2] = e.platforms[1]; },
        [](Example2DFO& e) { e.platforms[1] = e.platforms[0]; },
    };
    for (const Variation vary : cases) {
        Example2DFO example;
        vary(example);
        EXPECT_TRUE(allNaN(example.map()));
        const double emitter[2] = {90.5, 0.5};
        int count = 0;
        EXPECT_TRUE(allNaN(example.outline(emitter, 0.5, &count)));
        // The outline keeps its full number of points when all of them are NaN, and the count is
        // still written.
        EXPECT_EQ(count, 1258);
    }
}

}  // namespace
}  // namespace velmora::internal
