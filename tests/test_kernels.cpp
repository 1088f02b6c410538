#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>

#include "bits.hpp"
#include "digits.hpp"
#include "kernels/geodesy.hpp"
#include "kernels/matrix3.hpp"
#include "models/linearisation.hpp"
#include "names.hpp"

namespace velmora::internal {
namespace {

using testing::sameBits;

TEST(GeodeticToEcef, KnownPointsOfTheEllipsoid) {
    const EcefPoint origin = geodeticToEcef({0, 0, 0});
    EXPECT_EQ(origin, (EcefPoint{6378137.4, 0, 0}));

    // cos(90 * DEG_TO_RAD) is not exactly 0, so x is a tiny negative number.
    const EcefPoint east = geodeticToEcef({90, 0, 0});
    EXPECT_LT(east[0], -1e-8);
    EXPECT_GT(east[0], -1e-7);
    EXPECT_EQ(east[1], 6378137.4);
    EXPECT_EQ(east[2], 0.0);

    // The pole lies at the polar radius a sqrt(1 - e^2).
    const EcefPoint pole = geodeticToEcef({0, 90, 0});
    EXPECT_DIGITS(pole[2], "6356752.7126");
    EXPECT_NEAR(pole[2], EARTH_A * std::sqrt(1 - EARTH_E2), 1e-6);
}

TEST(GeodeticToEcef, HeightMovesAlongTheNormal) {
    // Raising a point by h moves it by h along the ellipsoid normal, which
    // is the direction of the constraint row.
    const GeodeticPoint ground{37.5, -41.25, 0};
    const EcefPoint low = geodeticToEcef(ground);
    const EcefPoint high = geodeticToEcef({ground.longitude, ground.latitude, 1000});
    const Vector3 rise = difference(high, low);
    EXPECT_NEAR(norm3(rise), 1000, 1e-6);
    const Vector3 normal = unitVector(ellipsoidConstraintRow(low));
    EXPECT_NEAR(dot3(unitVector(rise), normal), 1.0, 1e-12);
}

TEST(VectorKernels, LengthsAndDirections) {
    EXPECT_EQ(square(-3.0), 9.0);
    EXPECT_EQ(norm3(Vector3{3, 4, 0}), 5.0);
    EXPECT_EQ(unitVector(Vector3{0, 0, 2}), (Vector3{0, 0, 1}));
    const Vector3 zero = unitVector(Vector3{0, 0, 0});
    EXPECT_TRUE(std::isnan(zero[0]) && std::isnan(zero[1]) && std::isnan(zero[2]));
}

TEST(EllipsoidConstraintRow, IsNormalToTheSurface) {
    // Perpendicular to the local east and north directions at any point,
    // and of length 2 at the equator, where it is (2, 0, 0).
    for (const GeodeticPoint point : {GeodeticPoint{0, 0, 0}, GeodeticPoint{110, 30, 0},
                                      GeodeticPoint{-75, -60, 0}, GeodeticPoint{200, 89, 0}}) {
        const EcefPoint here = geodeticToEcef(point);
        const Vector3 row = ellipsoidConstraintRow(here);
        const Vector3 east =
            difference(geodeticToEcef({point.longitude + 1e-5, point.latitude, 0}), here);
        const Vector3 north =
            difference(geodeticToEcef({point.longitude, point.latitude + 1e-5, 0}), here);
        EXPECT_NEAR(dot3(unitVector(row), unitVector(east)), 0, 1e-6) << point.latitude;
        EXPECT_NEAR(dot3(unitVector(row), unitVector(north)), 0, 1e-6) << point.latitude;
    }
    const Vector3 equator = ellipsoidConstraintRow(geodeticToEcef({0, 0, 0}));
    EXPECT_DOUBLE_EQ(equator[0], 2.0);
}

// Doppler shift -(f/c) V.u received at a platform from a transmitter at
// `transmitter`, u pointing from the transmitter to the platform.
double dopplerShift(double carrier, const Vector3& platform, const Vector3& velocity,
                    const Vector3& transmitter) {
    return -(carrier / SPEED_OF_LIGHT) *
           dot3(velocity, unitVector(difference(platform, transmitter)));
}

TEST(FdoaGradient, IsTheDerivativeOfTheDopplerShift) {
    const Vector3 platform{-7321702, 41523434, 120000};
    const Vector3 velocity{3000, -1500, 2000};
    const Vector3 transmitter = geodeticToEcef({110, 30, 0});
    const double carrier = 1.0e9;
    const Vector3 towards = difference(platform, transmitter);
    const Vector3 gradient = fdoaGradient(carrier, norm3(towards), velocity, unitVector(towards));
    for (int axis = 0; axis < 3; ++axis) {
        Vector3 ahead = transmitter;
        Vector3 behind = transmitter;
        ahead[axis] += 10.0;
        behind[axis] -= 10.0;
        const double central = (dopplerShift(carrier, platform, velocity, ahead) -
                                dopplerShift(carrier, platform, velocity, behind)) /
                               20.0;
        EXPECT_NEAR(gradient[axis], central, 1e-6 * std::fabs(central) + 1e-15) << axis;
    }
    // Only the velocity across the line of sight counts.
    EXPECT_NEAR(dot3(gradient, unitVector(towards)), 0, 1e-18);
    // The negated gradient is formed with -f.
    const Vector3 negated = fdoaGradient(-carrier, norm3(towards), velocity, unitVector(towards));
    EXPECT_EQ(negated, (Vector3{-gradient[0], -gradient[1], -gradient[2]}));
}

TEST(MatrixProducts, RowTimesColumn) {
    const Matrix3 a{1, 2, 3, 4, 5, 6, 7, 8, 10};
    const Matrix3 b{2, 0, 1, -1, 3, 0, 0.5, 1, -2};
    EXPECT_EQ(multiply3(a, b), (Matrix3{1.5, 9, -5, 6, 21, -8, 11, 34, -13}));
    // A B^T with B^T = {2, -1, 0.5, 0, 3, 1, 1, 0, -2}
    EXPECT_EQ(multiply3Transposed(a, b), (Matrix3{5, 5, -3.5, 14, 11, -5, 24, 17, -8.5}));
}

struct InversionCase {
    const char* name;
    Matrix3 input;
    bool completes;
    Matrix3 expected;  // the inverse when it completes, else the matrix as left
};

class Invert3 : public ::testing::TestWithParam<InversionCase> {};

TEST_P(Invert3, GivesTheInverseOrReportsTheStop) {
    const InversionCase& example = GetParam();
    Matrix3 matrix = example.input;
    EXPECT_EQ(invert3(matrix), example.completes);
    if (example.completes) {
        EXPECT_EQ(matrix, example.expected);
    }
}

constexpr double TINY = 1e-17;
// Smallest pivot that still counts: one ulp above 2^-53.
const double SMALLEST_PIVOT = std::nextafter(0x1p-53, 1.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, Invert3,
    ::testing::Values(
        InversionCase{"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        InversionCase{
            "diagonal", {2, 0, 0, 0, 2, 0, 0, 0, 2}, true, {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}},
        InversionCase{"antidiagonal permutation",
                      {0, 0, 1, 0, 1, 0, 1, 0, 0},
                      true,
                      {0, 0, 1, 0, 1, 0, 1, 0, 0}},
        InversionCase{"rank two", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, {}},
        InversionCase{"below the threshold", {TINY, 0, 0, 0, TINY, 0, 0, 0, TINY}, false, {}},
        InversionCase{"pivot exactly 2^-53", {0x1p-53, 0, 0, 0, 1, 0, 0, 0, 1}, false, {}},
        InversionCase{"zeros and NaN", {1, 0, 0, 0, NOT_A_NUMBER, 0, 0, 0, 0}, false, {}},
        InversionCase{"smallest usable pivot",
                      {SMALLEST_PIVOT, 0, 0, 0, 1, 0, 0, 0, 1},
                      true,
                      {1 / SMALLEST_PIVOT, 0, 0, 0, 1, 0, 0, 0, 1}}),
    testing::caseName);

TEST(Invert3, InvertsMatricesThatNeedPivoting) {
    // Matrices whose largest entries sit off the diagonal exercise every
    // row and column swap and their undoing.
    const Matrix3 cases[] = {
        {0, 2, 1, 3, 0, 0, 1, 1, 5},
        {1, 1, 9, 4, 7, 2, 8, 0, 3},
        {1e-3, 5, -2, 6, 1e-3, 1, -4, 2, 1e-3},
        {0.7, -0.2, 0.1, 0.3, 0.9, -0.6, -0.5, 0.4, 0.8},
        {0, 0, 3e6, 2e-6, 0, 0, 0, 1, 0},
    };
    for (const Matrix3& original : cases) {
        Matrix3 inverse = original;
        ASSERT_TRUE(invert3(inverse));
        const Matrix3 product = multiply3(original, inverse);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(product[3 * i + j], i == j ? 1.0 : 0.0, 1e-12) << i << j;
            }
        }
    }
}

// The GDOP as the whole inverse gives it: every permutation undone, then
// the diagonal of H^-1 R H^-T row by row, summed in row order.
double gdopOfWholeInverse(Matrix3 measurement, const Covariance2<double>& r) {
    if (!invert3(measurement)) return NOT_A_NUMBER;
    double diagonal[3];
    for (int j = 0; j < 3; ++j) {
        const double h0 = measurement[3 * j], h1 = measurement[3 * j + 1];
        const double t0 = (r.m00 * h0 + 0.0) + r.m01 * h1;
        const double t1 = (r.m10 * h0 + 0.0) + r.m11 * h1;
        diagonal[j] = (h0 * t0 + 0.0) + h1 * t1;
    }
    return std::sqrt((diagonal[0] + diagonal[1]) + diagonal[2]);
}

TEST(FixGdop, ReadsThePermutedInverseWithTheBitsOfTheWholeOne) {
    // Random matrices, and each with its largest entries moved to every
    // place, so that the two stages' pivots take all 9 x 4 positions; in a
    // double and in four lanes at once.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> entry(-1, 1);
    std::set<std::pair<int, int>> placements;
    using Real = Lanes<4>::Real;
    for (int n = 0; n < 3000; ++n) {
        Matrix3 h;
        for (double& value : h) value = entry(random);
        // Scales by row and column make any entry the largest.
        const int big = n % 9, next = (n / 9) % 9;
        h[big] *= 50;
        h[next] *= 7;
        const Covariance2<double> r{0.5 + entry(random) * entry(random), 0.1 * entry(random), 0,
                                    0.7 + entry(random) * entry(random)};
        const Inverse<double> inverse = inverted(h);
        int stage0 = 0, stage1 = 0;
        for (int k = 1; k < 3; ++k) {
            stage0 += 3 * k * inverse.pivots.rowIs[0][k] + k * inverse.pivots.columnIs[0][k];
        }
        stage1 = 2 * inverse.pivots.rowIs[1][2] + inverse.pivots.columnIs[1][2];
        placements.insert({stage0, stage1});
        const double expected = gdopOfWholeInverse(h, r);
        EXPECT_TRUE(sameBits(fixGdop(inverse, r), expected)) << n;

        Matrix<Real> lanes;
        for (int k = 0; k < 9; ++k) lanes[k] = Real{h[k], h[(k + 1) % 9], h[8 - k], h[k]};
        const Covariance2<Real> spread{broadcast<Real>(r.m00), broadcast<Real>(r.m01),
                                       broadcast<Real>(r.m10), broadcast<Real>(r.m11)};
        const Real gdop = fixGdop(inverted(lanes), spread);
        for (int lane = 0; lane < 4; ++lane) {
            Matrix3 alone;
            for (int k = 0; k < 9; ++k) alone[k] = lanes[k][lane];
            EXPECT_TRUE(sameBits(gdop[lane], gdopOfWholeInverse(alone, r))) << n << " " << lane;
        }
    }
    EXPECT_EQ(placements.size(), 36u);
}

TEST(FixCovariance, SingularMeasurementGivesNaN) {
    const Inverse<double> singular = inverted<double>({1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_FALSE(singular.pivots.completed);
    const Covariance2<double> noise{1, 0, 0, 1};
    for (double entry : fixCovariance(singular, noise)) {
        EXPECT_TRUE(std::isnan(entry));
    }
    EXPECT_TRUE(std::isnan(fixGdop(singular, noise)));
}

TEST(FixCovariance, PropagatesThroughTheInverse) {
    // H = diag(2, 4, 1): P = diag(r0/4, r1/16, 0), gdop the root of the sum.
    const Inverse<double> inverse = inverted<double>({2, 0, 0, 0, 4, 0, 0, 0, 1});
    const Covariance2<double> measurement{4, 0, 0, 16};
    const Matrix3 covariance = fixCovariance(inverse, measurement);
    EXPECT_EQ(covariance, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(gdopOf(covariance), std::sqrt(2.0));
    EXPECT_EQ(fixGdop(inverse, measurement), std::sqrt(2.0));
}

}  // namespace
}  // namespace velmora::internal
