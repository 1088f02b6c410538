/*
 * Checks the error-ellipse outline of a 3x3 covariance against worked numbers, closed forms and a
 * point-by-point recomputation. A covariance is either quoted or built by fromLocal from wanted
 * east-north variances, then passed through outlineOf, which returns interleaved longitude and
 * latitude in degrees. The intermediate steps, horizontalCovariance followed by ellipseAxes, are
 * also called directly, so that a wrong outline can be traced to the step that caused it. Angles
 * are degrees at the outline's interface and radians in those helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "digits.hpp"
#include "kernels/contour.hpp"
#include "kernels/geodesy.hpp"
#include "names.hpp"

namespace velmora::internal {
namespace {

using Outline = std::array<double, CONTOUR_DOUBLES>;

// Exceeds pi by about 7e-15. Replacing it with a more exact constant would change the last bits of
// the angles passed to the helpers.
constexpr double PI = 3.1415926535898;

// The covariance of the 2X1D example at (110, 30), m^2.
constexpr Matrix3 EXAMPLE{41112.3616, 5554.81087, 15313.825,  5554.81087, 956.991994,
                          1733.05348, 15313.825,  1733.05348, 6251.14295};

// A covariance of NaN: no fix.
constexpr Matrix3 UNDEFINED{NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER,
                            NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER};

Outline outlineOf(const Matrix3& covariance, double longitude, double latitude,
                  double probability) {
    // Starts at zero, so a contour that left elements unwritten would show as zeros rather than as
    // stray memory.
    Outline outline{};
    errorEllipseContour(covariance, longitude, latitude, probability, outline);
    return outline;
}

// A covariance whose local east-north part at (longitude, latitude) is
// [[ee, en], [en, nn]] with zero vertical variance: M^T L M.
Matrix3 fromLocal(double ee, double en, double nn, double longitude, double latitude) {
    const Matrix3 rotation = enuRotation(longitude * PI / 180, latitude * PI / 180);
    Matrix3 transposed{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Matrices are row-major: element 1 (row 0, column 1) of the transpose comes from
            // element 3 of the rotation.
            transposed[3 * i + j] = rotation[3 * j + i];
        }
    }
    const Matrix3 local{ee, en, 0, en, nn, 0, 0, 0, 0};
    // The rotation takes Earth-fixed axes to local ones, so this product carries the local matrix
    // back. horizontalCovariance at the same position should then recover ee, en and nn, apart
    // from rounding.
    return multiply3(transposed, multiply3(local, rotation));
}

TEST(ErrorEllipseContour, WorkedExample) {
    const HorizontalCovariance horizontal =
        horizontalCovariance(EXAMPLE, 110 * PI / 180, 30 * PI / 180);
    EXPECT_DIGITS(horizontal.eastEast, "39985.6393");
    EXPECT_DIGITS(horizontal.eastNorth, "-17300.91");
    EXPECT_DIGITS(horizontal.northNorth, "8334.85726");

    // The larger eigenvalue of the horizontal part is about 47607 m^2. Times 1.38629436 that is
    // about 65998, whose root is the semi-major axis of 256.9 m.
    const EllipseAxes axes = ellipseAxes(horizontal, 0.5);
    EXPECT_DIGITS(axes.orientation, "-0.414955481");
    EXPECT_DIGITS(axes.semiMajor, "256.900251");
    EXPECT_DIGITS(axes.semiMinor, "31.443487");
    EXPECT_DIGITS(-2 * std::log(1 - 0.5), "1.38629436");

    const Outline outline = outlineOf(EXAMPLE, 110, 30, 0.5);
    // Elements 0 and 1 are the longitude and latitude of point 0, elements 2 and 3 those of point
    // 1.
    EXPECT_DIGITS(outline[0], "110.000131933");
    EXPECT_DIGITS(outline[1], "30.0002593599");
    EXPECT_DIGITS(outline[2], "110.000180676");
    EXPECT_DIGITS(outline[3], "30.0002407018");
}

TEST(ErrorEllipseContour, PointZeroLiesOnTheMinorAxis) {
    const double latitude = 30;
    const EllipseAxes axes =
        ellipseAxes(horizontalCovariance(EXAMPLE, 110 * PI / 180, latitude * PI / 180), 0.5);
    // The minor axis is turned into degrees with 6356752.3142 and the major axis with 6378140,
    // whichever way they point: here 31.44 m becomes about 0.000283 degrees.
    const double minorDegrees = axes.semiMinor * 57.295779513082195 / 6356752.3142;
    const double cosLatitude = std::cos(latitude * PI / 180);
    const Outline outline = outlineOf(EXAMPLE, 110, latitude, 0.5);
    // At parameter 0 the sine term of the major axis vanishes. The orientation of -0.415 rad makes
    // -sin positive, so the point lies east of 110.
    EXPECT_NEAR(outline[0], 110 - std::sin(axes.orientation) * minorDegrees / cosLatitude, 1e-13);
    EXPECT_NEAR(outline[1], latitude + std::cos(axes.orientation) * minorDegrees, 1e-13);

    // The second lap starts at S = 6.28, close to but not on point 0, and
    // retraces the first.
    EXPECT_NE(outline[628], outline[0]);
    // Element 628 is point 314, 0.0032 rad short of a full turn. On a semi-major axis of about
    // 0.0023 degrees that is a gap of some 8e-6 degrees in longitude, just inside the tolerance.
    EXPECT_NEAR(outline[628], outline[0], 1e-5);
    EXPECT_NEAR(outline[629], outline[1], 1e-5);
    EXPECT_NEAR(outline[1256], outline[628], 1e-5);
}

struct OrientationCase {
    const char* name;
    double ee, en, nn;
    double expected;
};

class EllipseOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(EllipseOrientation, FollowsTheLargerVariance) {
    const OrientationCase& example = GetParam();
    EXPECT_DOUBLE_EQ(ellipseOrientation({example.ee, example.en, example.nn}), example.expected);
}

// Half of atan(2 en / (ee - nn)) stays within a quarter of pi of east, so a larger north variance
// needs pi / 2 added: {1, 1, 2} gives -0.554 + 1.571 = 1.017. With equal variances the quotient is
// undefined and the sign of the cross term decides, with 0 for a circle or a zero matrix.
INSTANTIATE_TEST_SUITE_P(
    Cases, EllipseOrientation,
    ::testing::Values(OrientationCase{"east_wider", 4, 0, 1, 0},
                      OrientationCase{"north_wider", 1, 0, 4, PI / 2},
                      OrientationCase{"north_wider_tilted", 1, 1, 2,
                                      0.5 * std::atan(-2.0) + PI / 2},
                      OrientationCase{"east_wider_tilted", 2, 1, 1, 0.5 * std::atan(2.0)},
                      OrientationCase{"equal_positive_cross", 3, 1, 3, PI / 4},
                      OrientationCase{"equal_negative_cross", 3, -1, 3, -PI / 4},
                      OrientationCase{"circle", 3, 0, 3, 0}, OrientationCase{"zero", 0, 0, 0, 0}),
    testing::caseName);

// Largest excursions of an outline from its centre, in degrees.
struct Extent {
    double longitude;
    double latitude;
};

Extent extentOf(const Outline& outline, double longitude, double latitude) {
    Extent extent{0, 0};
    for (std::size_t n = 0; n < CONTOUR_DOUBLES; n += 2) {
        // std::max keeps its first argument when the second is NaN, so an outline of NaN yields an
        // extent of 0, which then fails the comparisons with positive lengths.
        extent.longitude = std::max(extent.longitude, std::fabs(outline[n] - longitude));
        extent.latitude = std::max(extent.latitude, std::fabs(outline[n + 1] - latitude));
    }
    return extent;
}

TEST(ErrorEllipseContour, LongerAxisFollowsTheLargerVariance) {
    // 100 m east, 10 m north (standard deviations), then the other way
    // round; at 60 degrees a degree of longitude is half a degree of the
    // equator, so the east excursion in degrees doubles. The points are
    // 0.02 rad apart, so the sampled extremes fall short by up to 5e-5.
    const double scale = std::sqrt(-2 * std::log(1 - 0.9));
    for (const double latitude : {0.0, 60.0}) {
        const double east = 1 / std::cos(latitude * PI / 180);
        // The variance of 1e4 m^2 is a deviation of 100 m. At probability 0.9 the scale is 2.146,
        // so the excursion is 214.6 m, about 0.00193 degrees of longitude on the equator and twice
        // that at latitude 60.
        const Extent wide = extentOf(
            outlineOf(fromLocal(1e4, 0, 1e2, 20, latitude), 20, latitude, 0.9), 20, latitude);
        EXPECT_NEAR(wide.longitude, scale * 100 * 57.295779513082195 / 6378140.0 * east,
                    5e-5 * wide.longitude);
        EXPECT_NEAR(wide.latitude, scale * 10 * 57.295779513082195 / 6356752.3142,
                    5e-5 * wide.latitude);

        // With the variances swapped, the divisor 6378140 moves to latitude, because it belongs to
        // the longer axis and not to the east direction.
        const Extent tall = extentOf(
            outlineOf(fromLocal(1e2, 0, 1e4, 20, latitude), 20, latitude, 0.9), 20, latitude);
        EXPECT_NEAR(tall.latitude, scale * 100 * 57.295779513082195 / 6378140.0,
                    5e-5 * tall.latitude);
        EXPECT_NEAR(tall.longitude, scale * 10 * 57.295779513082195 / 6356752.3142 * east,
                    5e-5 * tall.longitude);
    }
}

TEST(ErrorEllipseContour, CircleIsFiniteAndRound) {
    const Outline outline = outlineOf(fromLocal(400, 0, 400, 0, 0), 0, 0, 0.5);
    const double radius = std::sqrt(-2 * std::log(0.5)) * 20;
    for (std::size_t n = 0; n < CONTOUR_DOUBLES; n += 2) {
        // A circle has orientation 0, so its major axis is east and its minor axis north. That is
        // why each coordinate can be turned back into metres with one divisor; the radius expected
        // is 1.1774 * 20 = 23.55 m.
        const double east = outline[n] * 6378140.0 / 57.295779513082195;
        const double north = outline[n + 1] * 6356752.3142 / 57.295779513082195;
        ASSERT_TRUE(std::isfinite(east) && std::isfinite(north));
        EXPECT_NEAR(std::hypot(east, north), radius, 1e-6);
    }
}

TEST(ErrorEllipseContour, DegenerateInputs) {
    const Outline nan = outlineOf(UNDEFINED, 110, 30, 0.5);
    EXPECT_TRUE(std::all_of(nan.begin(), nan.end(), [](double v) { return std::isnan(v); }));

    // Probability 0 gives the factor -2 log(1) = 0 and axes of no length, so the points equal the
    // centre exactly and need no tolerance.
    const Outline centred = outlineOf(EXAMPLE, 110, 30, 0.0);
    for (std::size_t n = 0; n < CONTOUR_DOUBLES; n += 2) {
        EXPECT_EQ(centred[n], 110.0);
        EXPECT_EQ(centred[n + 1], 30.0);
    }

    // The factor -2 log(1 - p) is infinite at 1, NaN at 1.5 and about -0.81 at -0.5, where its
    // root is not real.
    for (const double probability : {1.0, 1.5, -0.5}) {
        const Outline outline = outlineOf(EXAMPLE, 110, 30, probability);
        EXPECT_FALSE(std::isfinite(outline[2])) << probability;
    }
}

// The outline takes the sines and cosines of its parameters from a table
// made once; each point must still have the bits it has when it calls
// sin and cos of its own parameter.
TEST(ErrorEllipseContour, SharedTrigonometryKeepsEveryPointsBits) {
    struct Case {
        Matrix3 covariance;
        double longitude, latitude, probability;
    };
    // The matrices run from zero to 1e30 and NaN, so the comparison also covers collapsed axes and
    // outlines that hold no number.
    const Case cases[] = {
        {EXAMPLE, 110, 30, 0.5},
        {fromLocal(1e4, -3e3, 2e2, -170.25, 84.5), -170.25, 84.5, 0.99},
        {fromLocal(400, 0, 400, 0, 0), 0, 0, 0.9},
        {fromLocal(0, 0, 0, 45, -45), 45, -45, 0.5},
        {fromLocal(1e30, 1e29, 1e28, 179.99, -89.9), 179.99, -89.9, 0.999999},
        {UNDEFINED, 10, 10, 0.5},
    };
    for (const Case& example : cases) {
        const Outline outline =
            outlineOf(example.covariance, example.longitude, example.latitude, example.probability);
        // The library's own conversion is used here instead of PI, since a difference in the last
        // bit of the latitude would spread to the points.
        const double latitude = contourRadians(example.latitude);
        const EllipseAxes axes = ellipseAxes(
            horizontalCovariance(example.covariance, contourRadians(example.longitude), latitude),
            example.probability);
        // The multiplication comes before the division on purpose: regrouping floating-point
        // operations can change the last bit, which this test compares.
        const double majorDegrees = axes.semiMajor * RAD_TO_DEG / 6378140.0;
        const double minorDegrees = axes.semiMinor * RAD_TO_DEG / 6356752.3142;
        const double cosTheta = std::cos(axes.orientation);
        const double sinTheta = std::sin(axes.orientation);
        for (std::size_t n = 0; n < CONTOUR_DOUBLES; n += 2) {
            // n counts doubles and advances by 2, so successive points are 0.02 rad apart.
            // Multiplying afresh for each point avoids the rounding that a running sum would
            // gather.
            const double parameter = 0.01 * static_cast<double>(n);
            const double alongMajor = std::sin(parameter) * majorDegrees;
            const double alongMinor = std::cos(parameter) * minorDegrees;
            const double point[2] = {
                (cosTheta * alongMajor - sinTheta * alongMinor) / std::cos(latitude) +
                    example.longitude,
                alongMinor * cosTheta + sinTheta * alongMajor + example.latitude};
            // memcmp accepts NaN against the same NaN, which == would reject, and tells 0 from -0,
            // which == would not.
            ASSERT_EQ(std::memcmp(point, &outline[n], sizeof point), 0)
                << "point " << n / 2 << " of the outline at (" << example.longitude << ", "
                << example.latitude << ")";
        }
    }
}

}  // namespace
}  // namespace velmora::internal
