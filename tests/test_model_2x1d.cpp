/*
 * Pins the 2X1D accuracy model, with two relays, a station and a reference, to worked digits for
 * map, covariance and outline. The other tests move the station, relays or reference and check
 * which nodes change, stay or become NaN. Each test sets up a fresh Example2X1D before evaluating
 * it, so none depends on another.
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

struct WorkedMap {
    const char* name;
    double sigmaTime;
    double sigmaPos;
    std::array<const char*, 4> nodes;
};

class WorkedExample2X1D : public ::testing::TestWithParam<WorkedMap> {};

TEST_P(WorkedExample2X1D, MapNodeByNode) {
    Example2X1D example;
    example.sigmaTime = GetParam().sigmaTime;
    example.sigmaPos = GetParam().sigmaPos;
    const std::vector<double> map = example.map();
    ASSERT_EQ(map.size(), 4u);
    for (std::size_t node = 0; node < 4; ++node) {
        EXPECT_DIGITS(map[node], GetParam().nodes[node]) << "node " << node;
    }
}

// The two kinds of error add in squares, which links the three rows: at node 0, 218.86993 squared
// plus 20.4071088 squared is 48320.5, the square of 219.819236. A change to one row's digits
// should keep that sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedExample2X1D,
    ::testing::Values(
        WorkedMap{"all_errors", 1e-7, 100, {"219.819236", "217.11893", "221.912486", "218.777602"}},
        WorkedMap{"time_only", 1e-7, 0, {"218.86993", "216.33742", "220.953942", "217.98841"}},
        WorkedMap{
            "position_only", 0, 100, {"20.4071088", "18.4051694", "20.6035611", "18.5658862"}}),
    testing::caseName);

TEST(Ellipse2X1D, CovarianceOfTheWorkedExample) {
    // The six values are the upper triangle row by row, so the first, fourth and sixth are the
    // diagonal. They sum to 48320.4965, the square of node 0 in all_errors.
    testing::expectSymmetricDigits(
        Example2X1D{}.covarianceAt(110, 30),
        {"41112.3616", "5554.81087", "15313.825", "956.991994", "1733.05348", "6251.14295"});
}

TEST(Ellipse2X1D, OutlineOfTheWorkedExample) {
    const double emitter[2] = {110, 30};
    int count = 0;
    const std::vector<double> outline = Example2X1D{}.outline(emitter, 0.5, &count);
    // Points are stored as longitude, latitude in degrees. The offset from the centre shows only
    // from the fourth decimal on, hence the twelve digits.
    EXPECT_DIGITS(outline[0], "110.000131933");
    EXPECT_DIGITS(outline[1], "30.0002593599");
}

TEST(Map2X1D, WithoutPlatformErrorsTheReferenceDoesNotMatter) {
    Example2X1D example;
    example.sigmaPos = 0;
    const std::vector<double> base = example.map();
    example.reference = {-40, -20, 3000};
    // Exact equality, not a tolerance: the reference has to drop out completely.
    EXPECT_EQ(example.map(), base);
}

TEST(Map2X1D, StationOnANodeSpoilsOnlyThatNode) {
    Example2X1D example;
    // This is node 1, one degree east of node 0. The distance to the station is zero there, so no
    // direction to it exists.
    example.station = {111, 30, 0};
    const std::vector<double> map = example.map();
    EXPECT_TRUE(std::isnan(map[1]));
    for (const std::size_t node : {0u, 2u, 3u}) {
        EXPECT_TRUE(std::isfinite(map[node])) << node;
        EXPECT_GT(map[node], 0.0);
    }
}

TEST(Map2X1D, SingularGeometryGivesNaN) {
    // Both relays at one position: the first measurement row vanishes.
    Example2X1D coincident;
    coincident.platform2 = coincident.platform1;
    EXPECT_TRUE(allNaN(coincident.map()));
    const double centre[2] = {110, 30};
    int count = 0;
    const std::vector<double> outline = coincident.outline(centre, 0.5, &count);
    EXPECT_EQ(count, 1258);
    EXPECT_TRUE(allNaN(outline));

    // Relays and station in one line with the emitter: both rows are
    // parallel to that line.
    Example2X1D aligned;
    const EcefPoint emitter = geodeticToEcef({110, 30, 0});
    const Vector3 up = unitVector(ellipsoidConstraintRow(emitter));
    for (int axis = 0; axis < 3; ++axis) {
        // Different distances along the surface normal keep the relays apart, so this case is not
        // the coincident one again. The station's height is measured along the same normal.
        aligned.platform1[axis] = emitter[axis] + 3.6e7 * up[axis];
        aligned.platform2[axis] = emitter[axis] + 4.0e7 * up[axis];
    }
    aligned.station = {110, 30, 2.0e7};
    // Only node 0 is on that line, so the other nodes are not checked.
    EXPECT_TRUE(std::isnan(aligned.map()[0]));
}

}  // namespace
}  // namespace velmora::internal
