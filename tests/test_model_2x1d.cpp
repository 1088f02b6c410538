#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "boundary/records.hpp"
#include "buffers.hpp"
#include "digits.hpp"
#include "models/evaluate.hpp"
#include "names.hpp"
#include "velmora.h"

namespace velmora::internal {
namespace {

using testing::allNaN;
using testing::closeRelative;
using testing::takeBuffer;

// Two geostationary relays, a ground station near Beijing and a reference
// station near Shanghai, mapped over 30-31 N, 110-111 E.
struct Example2X1D {
    std::array<double, 3> platform1{-7321702, 41523434, 0};
    std::array<double, 3> platform2{-14766144, 39493846, 0};
    std::array<double, 3> station{116.3, 39.9, 50};
    std::array<double, 3> reference{121.5, 31.2, 10};
    std::array<double, 4> area{30, 31, 110, 111};
    double step = 1;
    double sigmaTime = 1e-7;
    double sigmaPos = 100;

    std::vector<double> map(std::array<int, 2>* size = nullptr) const {
        std::array<int, 2> gridSize{};
        double* buffer =
            GDOP_Matrix_2X1D(platform1.data(), platform2.data(), station.data(), reference.data(),
                             area.data(), step, sigmaTime, sigmaPos, gridSize.data());
        if (size != nullptr) *size = gridSize;
        return takeBuffer(buffer, gridSize[0] * gridSize[1]);
    }

    std::vector<double> outline(const std::array<double, 2>& emitter, double probability,
                                int* count) const {
        double* buffer =
            Error_Ellipse_2X1D(platform1.data(), platform2.data(), station.data(), reference.data(),
                               emitter.data(), sigmaTime, sigmaPos, probability, count);
        return takeBuffer(buffer, *count);
    }

    Matrix3 covarianceAt(double longitude, double latitude) const {
        const Scenario2X1D<> scenario = makeScenario2X1D(
            {platform1[0], platform1[1], platform1[2]}, {platform2[0], platform2[1], platform2[2]},
            {station[0], station[1], station[2]}, {reference[0], reference[1], reference[2]},
            sigmaTime, sigmaPos);
        return positionCovariance(scenario, surfacePoint(longitude, latitude));
    }
};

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
    std::array<int, 2> size{};
    const std::vector<double> map = example.map(&size);
    ASSERT_EQ(size, (std::array<int, 2>{2, 2}));
    for (std::size_t node = 0; node < 4; ++node) {
        EXPECT_DIGITS(map[node], GetParam().nodes[node]) << "node " << node;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedExample2X1D,
    ::testing::Values(
        WorkedMap{"all_errors", 1e-7, 100, {"219.819236", "217.11893", "221.912486", "218.777602"}},
        WorkedMap{"time_only", 1e-7, 0, {"218.86993", "216.33742", "220.953942", "217.98841"}},
        WorkedMap{
            "position_only", 0, 100, {"20.4071088", "18.4051694", "20.6035611", "18.5658862"}}),
    testing::caseName);

TEST(Ellipse2X1D, CovarianceOfTheWorkedExample) {
    testing::expectSymmetricDigits(
        Example2X1D{}.covarianceAt(110, 30),
        {"41112.3616", "5554.81087", "15313.825", "956.991994", "1733.05348", "6251.14295"});
}

TEST(Ellipse2X1D, ExportAgreesWithTheMapAndTheContour) {
    const Example2X1D example;
    const std::vector<double> map = example.map();
    // Every node's covariance is the one the map took its value from.
    const double nodes[4][2] = {{110, 30}, {111, 30}, {110, 31}, {111, 31}};
    for (int node = 0; node < 4; ++node) {
        EXPECT_EQ(gdopOf(example.covarianceAt(nodes[node][0], nodes[node][1])), map[node]);
    }
    int count = 0;
    const std::vector<double> outline = example.outline({110, 30}, 0.5, &count);
    EXPECT_EQ(count, 1258);
    EXPECT_TRUE(testing::isContourOf(outline, example.covarianceAt(110, 30), 110, 30, 0.5));
    EXPECT_DIGITS(outline[0], "110.000131933");
    EXPECT_DIGITS(outline[1], "30.0002593599");
}

TEST(Map2X1D, ZeroErrorsGiveZero) {
    Example2X1D example;
    example.sigmaTime = 0;
    example.sigmaPos = 0;
    for (double value : example.map()) {
        EXPECT_EQ(value, 0.0);
    }
    EXPECT_EQ(example.covarianceAt(110, 30), Matrix3{});
}

TEST(Map2X1D, ScalesLinearlyWithTheErrors) {
    const std::vector<double> base = Example2X1D{}.map();
    for (const double factor : {3.0, -1.0, 1e-3}) {
        Example2X1D scaled;
        scaled.sigmaTime *= factor;
        scaled.sigmaPos *= factor;
        std::vector<double> expected = base;
        for (double& value : expected) value *= std::fabs(factor);
        EXPECT_TRUE(closeRelative(scaled.map(), expected, 1e-12)) << factor;
    }
}

TEST(Map2X1D, WithoutPlatformErrorsTheReferenceDoesNotMatter) {
    Example2X1D example;
    example.sigmaPos = 0;
    const std::vector<double> base = example.map();
    example.reference = {-40, -20, 3000};
    EXPECT_EQ(example.map(), base);
}

TEST(Map2X1D, StationOnANodeSpoilsOnlyThatNode) {
    Example2X1D example;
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
    int count = 0;
    const std::vector<double> outline = coincident.outline({110, 30}, 0.5, &count);
    EXPECT_EQ(count, 1258);
    EXPECT_TRUE(allNaN(outline));

    // Relays and station in one line with the emitter: both rows are
    // parallel to that line.
    Example2X1D aligned;
    const EcefPoint emitter = geodeticToEcef({110, 30, 0});
    const Vector3 up = unitVector(ellipsoidConstraintRow(emitter));
    for (int axis = 0; axis < 3; ++axis) {
        aligned.platform1[axis] = emitter[axis] + 3.6e7 * up[axis];
        aligned.platform2[axis] = emitter[axis] + 4.0e7 * up[axis];
    }
    aligned.station = {110, 30, 2.0e7};
    EXPECT_TRUE(std::isnan(aligned.map()[0]));
}

}  // namespace
}  // namespace velmora::internal
