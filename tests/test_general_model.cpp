// The general measurement model against its own definition: an
// independent forward model (ranges, Dopplers, angles in the platform's
// geodetic frame, calibration) differentiated numerically, covariances
// built by hand from it, and the defined models' C exports as presets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/general_data.hpp"
#include "bits.hpp"
#include "velmora.h"
#include "velmora/general.hpp"
#include "velmora/registry.hpp"

namespace {

using velmora::EcefPoint;
using velmora::EmitterPosition;
using velmora::GeneralDescription;
using velmora::GeneralPlatform;
using velmora::GeneralSystem;
using velmora::GeodeticPoint;
using velmora::Measurement;
using velmora::MeasurementKind;
using velmora::PlatformState;
using Vec = std::array<double, 3>;

// Metres per second. Time differences are handled here as path lengths, so their noise is
// multiplied by this.
constexpr double C = 299792458.0;
constexpr double PI = 3.141592653589793;

// ---- The forward model, written apart from the library

Vec vec(const EcefPoint& p) { return {p.x, p.y, p.z}; }
Vec minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vec& a) { return std::sqrt(dot(a, a)); }

// Geodetic latitude and longitude (radians) of an ECEF point on the
// library's ellipsoid, by Bowring's iteration.
std::array<double, 2> latLon(const Vec& p) {
    // Semi-major axis in metres and first eccentricity squared. They must agree with the ellipsoid
    // behind ecefOf, or the east, north and up axes here would tilt against the library's.
    const double a = 6378137.4, e2 = 0.006694380069977785;
    const double rho = std::hypot(p[0], p[1]);
    // This starting value is already exact for a point at height zero; the rounds below correct it
    // for height.
    double lat = std::atan2(p[2], rho * (1 - e2));
    for (int n = 0; n < 10; ++n) {
        const double s = std::sin(lat);
        const double normal = a / std::sqrt(1 - e2 * s * s);
        lat = std::atan2(p[2] + e2 * normal * s, rho);
    }
    return {lat, std::atan2(p[1], p[0])};
}

// East, north, up components of d in the frame at position `at`.
Vec enu(const Vec& d, const Vec& at) {
    // The frame belongs to the point `at`, so moving a platform turns its axes as well as shifting
    // the origin. The derivatives of the angles with respect to platform position include that
    // turn.
    const auto [lat, lon] = latLon(at);
    const Vec east{-std::sin(lon), std::cos(lon), 0};
    const Vec north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const Vec up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    return {dot(east, d), dot(north, d), dot(up, d)};
}

// What the forward model needs and no more: the sigmas are left out. Platforms and references keep
// the order of the description, because measurements refer to them by index.
struct World {
    std::vector<PlatformState> platforms;
    std::vector<Vec> references;
    std::vector<double> referenceFrequencies;
    double frequency;
};

// What measurement m gives of a transmitter at `source` with carrier f.
double measured(const Measurement& m, const World& w, const Vec& source, double f) {
    const auto at = [&](int k) { return vec(w.platforms[static_cast<std::size_t>(k)].position); };
    // Positive while the platform nears the source. With f = 1e9 and a platform receding along the
    // line of sight at 7000 m/s, the shift is -(1e9 / C) × 7000, about -23349 Hz.
    const auto doppler = [&](int k) {
        const Vec d = minus(at(k), source);
        return -(f / C) * dot(vec(w.platforms[static_cast<std::size_t>(k)].velocity), d) / length(d);
    };
    switch (m.kind) {
        case MeasurementKind::tdoa:
            // A path difference in metres, not a time, and second less first, as for the Doppler
            // below. The hand-built noise and the simulated noise follow the same unit and sign.
            return length(minus(source, at(m.second))) - length(minus(source, at(m.first)));
        case MeasurementKind::fdoa:
            return doppler(m.second) - doppler(m.first);
        case MeasurementKind::azimuth: {
            const Vec local = enu(minus(source, at(m.first)), at(m.first));
            // East over north gives degrees clockwise from north.
            return std::atan2(local[0], local[1]) * 180 / PI;
        }
        case MeasurementKind::elevation: {
            const Vec local = enu(minus(source, at(m.first)), at(m.first));
            return std::atan2(local[2], std::hypot(local[0], local[1])) * 180 / PI;
        }
    }
    return NAN;
}

// The measurement of the emitter, less that of its reference station.
double calibrated(const Measurement& m, const World& w, const Vec& emitter) {
    // A negative reference index means that the measurement is not calibrated. The reference is
    // measured by the same platforms but at its own position and carrier, so platform errors
    // cancel only in part.
    double value = measured(m, w, emitter, w.frequency);
    if (m.reference >= 0) {
        const auto r = static_cast<std::size_t>(m.reference);
        value -= measured(m, w, w.references[r], w.referenceFrequencies[r]);
    }
    return value;
}

// Central differences of f at x along each axis, step h.
Vec gradient(const std::function<double(const Vec&)>& f, const Vec& x, double h) {
    Vec g{};
    for (int axis = 0; axis < 3; ++axis) {
        Vec up = x, down = x;
        up[static_cast<std::size_t>(axis)] += h;
        down[static_cast<std::size_t>(axis)] -= h;
        // The error falls with the square of h, but too small an h loses digits in the
        // subtraction. The step is in the unit of x, metres or metres per second.
        g[static_cast<std::size_t>(axis)] = (f(up) - f(down)) / (2 * h);
    }
    return g;
}

World worldOf(const GeneralDescription& d) {
    World w{{}, {}, {}, d.frequency};
    for (const GeneralPlatform& p : d.platforms) w.platforms.push_back(p.state);
    for (const velmora::ReferenceStation& r : d.references) {
        w.references.push_back(vec(velmora::ecefOf(r.position)));
        w.referenceFrequencies.push_back(r.frequency);
    }
    return w;
}

// The derivative of measurement m with respect to platform k's position
// (velocity when `velocity`), numerically.
Vec platformGradient(const Measurement& m, const World& w, const Vec& emitter, int k, bool velocity) {
    // The whole calibrated measurement is differentiated, so a platform's movement counts in the
    // emitter's part and in the reference's. The steps are 1 m for a position and 1 mm/s for a
    // velocity.
    return gradient(
        [&](const Vec& x) {
            // A copy is moved and w stays as it is, so each evaluation starts from the nominal
            // states.
            World moved = w;
            PlatformState& state = moved.platforms[static_cast<std::size_t>(k)];
            (velocity ? state.velocity : state.position) = {x[0], x[1], x[2]};
            return calibrated(m, moved, emitter);
        },
        vec(velocity ? w.platforms[static_cast<std::size_t>(k)].velocity
                     : w.platforms[static_cast<std::size_t>(k)].position),
        velocity ? 1e-3 : 1.0);
}

// ---- Geometry shared by the cases

PlatformState state(double x, double y, double z, double vx, double vy, double vz) {
    return {{x, y, z}, {vx, vy, vz}};
}

// Three low-orbit platforms near 90 E over the equator, a direction-
// finding station on the ground, an aircraft, and a reference station.
GeneralDescription mixedDescription() {
    // After the state each platform has its time, frequency, position and velocity sigmas, in s,
    // Hz, m and m/s. The final false of the ground station exempts it from the elevation mask, on
    // which the visibility test relies.
    GeneralDescription d;
    const GeodeticPoint aircraft{89.0, -0.5, 10000};
    d.platforms = {
        {state(0, 7378137.4, 0, 7000, 0, 0), 2e-8, 0.5, 10, 0.1},
        {state(500000, 7300000, 300000, 0, 0, 7000), 3e-8, 0.8, 20, 0.2},
        {state(-400000, 7350000, -500000, 6000, 0, 3000), 1e-8, 0.3, 15, 0.05},
        {{velmora::ecefOf({91.5, 1.0, 200}), {0, 0, 0}}, 5e-8, 0, 5, 0, false},
        {{velmora::ecefOf(aircraft), velmora::ecefVelocityOf({200, 50, 3}, aircraft)},
         4e-8, 0.2, 30, 0.5},
    };
    // The reference's carrier differs from the emitter's, so that using one for the other would
    // show in the calibrated Dopplers.
    d.references = {{{90.8, 0.6, 30}, 1.2e9, 1e-8, 0.1, 0.2}};
    d.frequency = 1e9;
    // The order matters: handNoise writes its entries by these indices, and the bad-input cases
    // name measurements by them. A last argument of 0 calibrates by the only reference.
    d.measurements = {Measurement::tdoa(0, 1),      Measurement::tdoa(0, 2, 0),
                      Measurement::fdoa(0, 1),      Measurement::fdoa(1, 2, 0),
                      Measurement::fdoa(4, 0, 0),   Measurement::tdoa(3, 4),
                      Measurement::azimuth(3, 0.5), Measurement::azimuth(3, 0.4, 0),
                      Measurement::elevation(4, 0.3), Measurement::elevation(4, 0.6, 0),
                      Measurement::tdoa(1, 2, 0)};
    return d;
}

// Degrees. The point lies near the ground below the low orbits and near the reference, so the
// platforms of mixedDescription are above its horizon.
const EmitterPosition EMITTER{90.3, 0.4};

Vec emitterEcef(const EmitterPosition& e = EMITTER, double height = 0) {
    return vec(velmora::ecefOf({e.longitude, e.latitude, height}));
}

std::string describe(const Measurement& m, std::size_t index) {
    return "measurements[" + std::to_string(index) + "] " + velmora::kindName(m.kind) +
           (m.reference >= 0 ? " calibrated" : "");
}

// |actual - expected| within `relative` of |expected| (and of `floor`).
void expectClose(const Vec& actual, const Vec& expected, double relative, double floor = 0) {
    // One bound for the length of the error vector, not one per component, so a component that is
    // nearly zero is not held to its own size. With a zero expectation, a floor of 1e-9 and a
    // relative bound of 1e-6 the tolerance is 1e-15.
    const double error = length(minus(actual, expected));
    EXPECT_LE(error, relative * std::max(length(expected), floor))
        << "actual (" << actual[0] << ", " << actual[1] << ", " << actual[2] << "), expected ("
        << expected[0] << ", " << expected[1] << ", " << expected[2] << ")";
}

// The name of a case of a table, as the test's name.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& tested) {
    // The test framework takes only letters, digits and underscores in such names and wants them
    // unique, so the tables write theirs without spaces.
    return tested.param.name;
}

}  // namespace

// ---- Jacobians: every kind, plain and calibrated, against the forward model

TEST(GeneralModel, JacobiansMatchCentralDifferencesOfTheForwardModel) {
    // Checks the analytic rows behind every fix one at a time, so that a wrong derivative is found
    // here by measurement and platform before it is blurred into a covariance.
    const GeneralDescription d = mixedDescription();
    const GeneralSystem system(d);
    const velmora::internal::GeneralScenario& scenario = system.data().scenario;
    velmora::internal::GeneralWork<double> work(scenario);
    const Vec e = emitterEcef();
    // Fills byEmitter, byPosition and byVelocity of the work space, which the loop then reads. The
    // work space is built for this scenario and cannot be read before this call.
    velmora::internal::measurementRows(scenario, e, work);
    const World w = worldOf(d);
    for (std::size_t a = 0; a < d.measurements.size(); ++a) {
        const Measurement& m = d.measurements[a];
        SCOPED_TRACE(describe(m, a));
        expectClose(work.byEmitter[a],
                    gradient([&](const Vec& x) { return calibrated(m, w, x); }, e, 1.0), 1e-6);
        // The rows by platform are stored by the platform's place in the measurement, first or
        // second, and not by its index. An angle has no second platform, its index is negative and
        // that slot is skipped.
        const int platforms[2] = {m.first, m.second};
        for (std::size_t s = 0; s < 2; ++s) {
            if (platforms[s] < 0) continue;
            SCOPED_TRACE("platform " + std::to_string(platforms[s]));
            // A velocity moves only a Doppler: the floor keeps a zero row
            // from asking for a relative accuracy of nothing.
            expectClose(work.byPosition[a][s], platformGradient(m, w, e, platforms[s], false), 1e-6);
            expectClose(work.byVelocity[a][s], platformGradient(m, w, e, platforms[s], true), 1e-6,
                        1e-9);
        }
    }
}

// ---- The fix against a covariance built by hand from the forward model

namespace {

// The inverse of a symmetric positive definite n x n matrix, by Gauss-Jordan.
std::vector<double> inverse(std::vector<double> a, std::size_t n) {
    // The matrix comes in by value and is reduced to the identity, while x starts as the identity
    // and ends as the inverse. Rows are not exchanged: a positive definite matrix keeps its pivots
    // positive, but another kind of matrix could divide by zero.
    std::vector<double> x(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) x[i * n + i] = 1;
    for (std::size_t k = 0; k < n; ++k) {
        // Kept aside because the loop overwrites this very entry at j = k; the later columns would
        // otherwise be divided by 1.
        const double pivot = a[k * n + k];
        for (std::size_t j = 0; j < n; ++j) {
            a[k * n + j] /= pivot;
            x[k * n + j] /= pivot;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (i == k) continue;
            // Kept aside for the same reason: at j = k the entry becomes zero, and the columns
            // after it still need the old value.
            const double factor = a[i * n + k];
            for (std::size_t j = 0; j < n; ++j) {
                a[i * n + j] -= factor * a[k * n + j];
                x[i * n + j] -= factor * x[k * n + j];
            }
        }
    }
    return x;
}

// The noise covariance of mixedDescription()'s measurements written out
// entry by entry: shared receivers, the reference's receptions, angles.
std::vector<double> handNoise(const GeneralDescription& d) {
    const std::size_t m = d.measurements.size();
    std::vector<double> r(m * m, 0.0);
    // Variance of a reception time as a path, in square metres. For platform 0, C × 2e-8 s is
    // 5.996 m, squared 35.95; with platform 1's 80.89 the first entry is about 116.84.
    const auto t2 = [&](std::size_t k) { return C * C * d.platforms[k].sigmaTime * d.platforms[k].sigmaTime; };
    const auto f2 = [&](std::size_t k) { return d.platforms[k].sigmaFreq * d.platforms[k].sigmaFreq; };
    // The description must have a reference. Its reception errors are separate at each receiver,
    // so a calibrated difference holds two of them, an angle one, and two measurements that share
    // only the reference stay uncorrelated, as 3 and 4 do.
    const velmora::ReferenceStation& ref = d.references[0];
    const double rt2 = C * C * ref.sigmaTime * ref.sigmaTime;
    const double rf2 = ref.sigmaFreq * ref.sigmaFreq;
    const double ra2 = ref.sigmaAngle * ref.sigmaAngle;
    // Writes both halves, so the matrix stays symmetric whichever index comes first.
    const auto set = [&](std::size_t a, std::size_t b, double value) {
        r[a * m + b] = value;
        r[b * m + a] = value;
    };
    // 0 tdoa(0,1)  1 tdoa(0,2)+ref  2 fdoa(0,1)  3 fdoa(1,2)+ref  4 fdoa(4,0)+ref
    // 5 tdoa(3,4)  6 az(3)  7 az(3)+ref  8 el(4)  9 el(4)+ref  10 tdoa(1,2)+ref
    set(0, 0, t2(0) + t2(1));
    set(1, 1, t2(0) + t2(2) + 2 * rt2);
    set(2, 2, f2(0) + f2(1));
    set(3, 3, f2(1) + f2(2) + 2 * rf2);
    set(4, 4, f2(4) + f2(0) + 2 * rf2);
    set(5, 5, t2(3) + t2(4));
    set(6, 6, 0.5 * 0.5);
    set(7, 7, 0.4 * 0.4 + ra2);
    set(8, 8, 0.3 * 0.3);
    set(9, 9, 0.6 * 0.6 + ra2);
    set(10, 10, t2(1) + t2(2) + 2 * rt2);
    // With independent differences only the variances remain. Otherwise a receiver that two
    // differences share adds its variance, with a plus where it stands in the same place in both
    // and a minus where it is first in one and second in the other.
    if (d.independentDifferences) return r;
    set(0, 1, t2(0));    // receiver 0 in both, same sign
    set(2, 3, -f2(1));   // receiver 1: second in one, first in the other
    set(2, 4, -f2(0));   // receiver 0: first in fdoa(0,1), second in fdoa(4,0)
    set(0, 10, -t2(1));  // receiver 1
    // Receiver 2 second in both, for the emitter and for the reference.
    set(1, 10, t2(2) + rt2);
    return r;
}

// The two choices that change the mathematics: whether differences share their receivers' noise,
// and whether the height is known exactly (sigma 0) or is a third unknown with a prior.
struct HandCase {
    const char* name;
    bool independent;
    double sigmaHeight;  // m
};

}  // namespace

class HandBuiltCovariance : public testing::TestWithParam<HandCase> {};

// Rebuilds the covariance of the fix from the forward model and handNoise alone, using none of the
// library's derivatives, and then compares it with generalFixAt in ECEF, in the horizontal plane
// and as a GDOP.
TEST_P(HandBuiltCovariance, FixIsTheWeightedLeastSquaresOfTheForwardModel) {
    GeneralDescription d = mixedDescription();
    d.independentDifferences = GetParam().independent;
    const double sigmaHeight = GetParam().sigmaHeight;
    const World w = worldOf(d);
    const Vec e = emitterEcef();
    const std::size_t m = d.measurements.size();

    // R: the noise, then each platform's position and velocity errors
    // through the forward model's derivatives.
    std::vector<double> r = handNoise(d);
    // The rows of H: how each measurement changes as the emitter moves along the ECEF axes.
    std::vector<Vec> h(m);
    for (std::size_t a = 0; a < m; ++a) {
        h[a] = gradient([&](const Vec& x) { return calibrated(d.measurements[a], w, x); }, e, 1.0);
    }
    // A platform's error reaches every measurement it takes part in, so the product of each pair
    // of rows is added and not the diagonal alone. This holds for independent differences too,
    // since that option concerns only the noise.
    for (std::size_t k = 0; k < d.platforms.size(); ++k) {
        for (const bool velocity : {false, true}) {
            const double sigma = velocity ? d.platforms[k].sigmaVel : d.platforms[k].sigmaPos;
            std::vector<Vec> j(m);
            for (std::size_t a = 0; a < m; ++a) {
                j[a] = platformGradient(d.measurements[a], w, e, static_cast<int>(k), velocity);
            }
            for (std::size_t a = 0; a < m; ++a) {
                // The sigma applies to each axis alone with no correlation between axes, so the
                // covariance of the error is sigma² times the identity and the product shrinks to
                // a dot product.
                for (std::size_t b = 0; b < m; ++b) r[a * m + b] += sigma * sigma * dot(j[a], j[b]);
            }
        }
    }
    // P = (H^T R^-1 H + n n^T / sigmaHeight^2)^-1, or in the tangent plane.
    const std::vector<double> weight = inverse(r, m);
    const double lat = EMITTER.latitude * PI / 180, lon = EMITTER.longitude * PI / 180;
    const Vec east{-std::sin(lon), std::cos(lon), 0};
    const Vec north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const Vec up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    // These are the directions in which the emitter may move. An exact surface leaves east and
    // north, so its covariance has no part along up; a height prior adds up as the third.
    const std::vector<Vec> basis =
        sigmaHeight > 0 ? std::vector<Vec>{east, north, up} : std::vector<Vec>{east, north};
    const std::size_t k = basis.size();
    std::vector<double> normal(k * k, 0.0);
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t q = 0; q < k; ++q) {
            for (std::size_t a = 0; a < m; ++a) {
                for (std::size_t b = 0; b < m; ++b) {
                    // H is projected on the basis first, so the matrix to invert is 2 × 2 or 3 × 3
                    // and stays regular on an exact surface.
                    normal[p * k + q] += dot(h[a], basis[p]) * weight[a * m + b] * dot(h[b], basis[q]);
                }
            }
        }
    }
    // Entry 8 is up with up in the 3 × 3 matrix. The prior acts as one more measurement of the
    // height: 50 m adds a weight of 1/2500 = 0.0004.
    if (sigmaHeight > 0) normal[8] += 1 / (sigmaHeight * sigmaHeight);
    const std::vector<double> local = inverse(normal, k);

    const velmora::EmitterSurface surface{0, sigmaHeight, {}};
    // A mask of -90 degrees hides nothing, so the GDOP is a number wherever the platforms are.
    const velmora::GeneralFix fix = velmora::generalFixAt(GeneralSystem(d), EMITTER, surface, -90);
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 3; ++y) {
            double expected = 0;
            for (std::size_t p = 0; p < k; ++p) {
                for (std::size_t q = 0; q < k; ++q) {
                    // Turns the local covariance back to ECEF, basis × local × its transpose,
                    // since the library's covariance is on ECEF axes, row by row.
                    expected += basis[p][static_cast<std::size_t>(x)] * local[p * k + q] *
                                basis[q][static_cast<std::size_t>(y)];
                }
            }
            // The tolerance comes from the size of the east and north variances, because single
            // entries may be near zero by cancellation.
            EXPECT_NEAR(fix.covariance[static_cast<std::size_t>(3 * x + y)], expected,
                        1e-6 * std::sqrt(local[0] * local[k + 1]))
                << "entry " << x << ", " << y;
        }
    }
    EXPECT_NEAR(fix.horizontal.eastEast, local[0], 1e-6 * local[0]);
    // Index k + 1 is north with north for either size: 3 in the 2 × 2 matrix and 4 in the 3 × 3
    // one.
    EXPECT_NEAR(fix.horizontal.northNorth, local[k + 1], 1e-6 * local[k + 1]);
    double trace = 0;
    // With a free height the up variance counts too, so the GDOP is then three-dimensional.
    for (std::size_t p = 0; p < k; ++p) trace += local[p * k + p];
    EXPECT_NEAR(fix.gdop, std::sqrt(trace), 1e-6 * std::sqrt(trace));
}

// Both choices are crossed, so a fault in the shared noise can be told from one in the height
// prior.
INSTANTIATE_TEST_SUITE_P(
    GeneralModel, HandBuiltCovariance,
    testing::Values(HandCase{"SharedReceiversExactSurface", false, 0},
                    HandCase{"IndependentDifferencesExactSurface", true, 0},
                    HandCase{"SharedReceiversHeightPrior", false, 50},
                    HandCase{"IndependentDifferencesHeightPrior", true, 50}),
    caseName<HandCase>);

// ---- The defined models as presets, against their C exports

namespace {

// A defined system and the map area on which its general description must reproduce the export.
// The area is south, north, west, east in degrees.
struct PresetCase {
    const char* name;
    velmora::System system;
    velmora::MapArea area;
    double step;  // degrees
};

// ECEF metres and metres per second. These two stand at about 42164 km from the Earth's centre,
// near 100 E and 110.5 E, with the small velocities left to a satellite that turns with the Earth.
const PlatformState GEO_A = state(-7321702, 41523434, 0, 3, -1.5, 2);
const PlatformState GEO_B = state(-14766144, 39493846, 0, -2.5, 1, -3);
// The same states as the first three platforms of mixedDescription; the first is 1000 km above the
// equator at 90 E.
const PlatformState LEO_1 = state(0, 7378137.4, 0, 7000, 0, 0);
const PlatformState LEO_2 = state(500000, 7300000, 300000, 0, 0, 7000);
const PlatformState LEO_3 = state(-400000, 7350000, -500000, 6000, 0, 3000);
// Longitude, latitude and height: degrees east, degrees north and metres.
const GeodeticPoint BEIJING{116.3, 39.9, 50};
const GeodeticPoint SHANGHAI{121.5, 31.2, 10};

// The export's map of a system, as the C interface gives it.
std::vector<double> exportMap(const velmora::System& system, const velmora::MapArea& area,
                              double step) {
    // The C interface takes bare arrays, so the order of each one built here is part of the
    // contract: bounds south to east, states position before velocity, sites longitude first.
    const double bounds[4] = {area.latStart, area.latEnd, area.lonStart, area.lonEnd};
    int size[2] = {0, 0};
    const auto flat = [](const PlatformState& p) {
        return std::array<double, 6>{p.position.x, p.position.y, p.position.z,
                                     p.velocity.x, p.velocity.y, p.velocity.z};
    };
    const velmora::Quantities& q = system.quantities();
    double* map = nullptr;
    // Each defined model has at least two platforms, so these are read for all of them; the third
    // exists only for the frequency differences and is read in that case.
    const auto p1 = flat(system.platform(0));
    const auto p2 = flat(system.platform(1));
    switch (system.model()) {
        case velmora::Model::pathDifferences: {
            const GeodeticPoint s = system.station(), r = system.reference();
            const double station[3] = {s.longitude, s.latitude, s.height};
            const double reference[3] = {r.longitude, r.latitude, r.height};
            map = GDOP_Matrix_2X1D(p1.data(), p2.data(), station, reference, bounds, step,
                                   q.sigmaTime, q.sigmaPos, size);
            break;
        }
        case velmora::Model::timeAndFrequency: {
            const GeodeticPoint r = system.reference();
            const double reference[3] = {r.longitude, r.latitude, r.height};
            map = GDOP_Matrix_DTFO(p1.data(), p2.data(), reference, bounds, step, q.sigmaTime,
                                   q.sigmaFreq, q.sigmaPos, q.sigmaVel, q.frequency,
                                   q.refFrequency, size);
            break;
        }
        case velmora::Model::frequencyDifferences: {
            const auto p3 = flat(system.platform(2));
            map = GDOP_Matrix_2DFO(p1.data(), p2.data(), p3.data(), bounds, step, q.sigmaFreq,
                                   q.sigmaPos, q.sigmaVel, q.frequency, size);
            break;
        }
        case velmora::Model::general:  // no System is general
            break;
    }
    // The values are copied before the export's buffer is given back with freeBuff, after which it
    // must not be read. The sizes start at zero, so no value is read unless an export has set
    // them.
    std::vector<double> values(map, map + size[0] * size[1]);
    freeBuff(map);
    return values;
}

}  // namespace

class DefinedModelPreset : public testing::TestWithParam<PresetCase> {};

// Shows that describedGenerally carries a defined system over without loss: its general map must
// equal the map of the C export for that model.
TEST_P(DefinedModelPreset, GivesTheExportsMap) {
    const PresetCase& c = GetParam();
    const velmora::Grid grid(c.area, c.step);
    const std::vector<double> expected = exportMap(c.system, c.area, c.step);
    // No surface is given, so the emitter is at height zero with no prior, and the mask of -90
    // degrees keeps each node, as the comparison with a number at every node needs.
    const velmora::GeneralMap map =
        velmora::generalGdopMap(GeneralSystem(velmora::describedGenerally(c.system)), grid, {},
                                {0, -90, {}});
    ASSERT_EQ(map.gdop.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        // Asserted first, so that a node without a fix is reported as such and not as a failed
        // tolerance.
        ASSERT_TRUE(std::isfinite(expected[n])) << "node " << n;
        // Relative and not bit for bit: the general model reaches the same formula through other
        // operations in another order.
        EXPECT_NEAR(map.gdop.values()[n], expected[n], 1e-9 * expected[n]) << "node " << n;
    }
}

// The sigmas are listed in each model's own order: frequency, position, velocity for 2DFO; time,
// position for 2X1D; time, frequency, position, velocity for DTFO. Some cases set sigmas to zero
// so that one source of error is tested alone.
INSTANTIATE_TEST_SUITE_P(
    GeneralModel, DefinedModelPreset,
    testing::Values(
        PresetCase{"TwoDfoLowOrbit",
                   velmora::System::frequencyDifferences(LEO_1, LEO_2, LEO_3, {1, 10, 0.1}, 1e9),
                   {0, 1, 90, 91}, 0.25},
        PresetCase{"TwoDfoNoiseOnlyOffNadir",
                   velmora::System::frequencyDifferences(LEO_2, LEO_3, LEO_1, {0.3, 0, 0}, 2e9),
                   {-2, 2, 88, 92}, 1},
        PresetCase{"TwoX1dGeostationary",
                   velmora::System::pathDifferences(GEO_A.position, GEO_B.position, BEIJING,
                                                    SHANGHAI, {1e-7, 100}),
                   {30, 31, 110, 111}, 0.25},
        PresetCase{"TwoX1dPositionErrorsOnly",
                   velmora::System::pathDifferences(GEO_A.position, GEO_B.position, BEIJING,
                                                    {104.07, 30.67, 500}, {0, 300}),
                   {20, 40, 100, 120}, 5},
        // Without platform position errors the calibration sign of the
        // defined DTFO does not matter: low orbit, well conditioned.
        PresetCase{"DtfoLowOrbitWithoutPositionErrors",
                   velmora::System::timeAndFrequency(LEO_1, LEO_2, {90.4, 0.7, 20},
                                                     {1e-7, 0.5, 0, 0.05}, 1e9, 1.1e9),
                   {0, 1, 90, 91}, 0.25}),
    caseName<PresetCase>);

// Pins the places where the two descriptions are meant to disagree, so that a change which quietly
// made them agree would be caught as well.
TEST(GeneralModel, PhysicalModelDiffersFromTheDefinedOnesWhereTheirPhysicsDoes) {
    // Shared receiver noise: the 2DFO worked example's first node.
    const velmora::System trio =
        velmora::System::frequencyDifferences(LEO_1, LEO_2, LEO_3, {1, 10, 0.1}, 1e9);
    GeneralDescription shared = velmora::describedGenerally(trio);
    // The preset treats the two differences as independent. Here receiver noise is shared between
    // them again, and the GDOP at this node falls from about 723.76 to 624.02.
    shared.independentDifferences = false;
    EXPECT_NEAR(velmora::fixAt(trio, {90, 0}, -90).gdop, 723.759269, 1e-6);
    EXPECT_NEAR(velmora::generalFixAt(GeneralSystem(shared), {90, 0}, {}, -90).gdop, 624.02, 0.01);
    // The calibration sign of DTFO, where platform position errors dominate.
    const velmora::System pair = velmora::System::timeAndFrequency(
        GEO_A, GEO_B, SHANGHAI, {1e-9, 1e-5, 1000, 0}, 1e9, 1e9);
    EXPECT_NEAR(velmora::fixAt(pair, {110.5, 30.5}, -90).gdop, 303.89, 0.01);
    EXPECT_NEAR(velmora::generalFixAt(GeneralSystem(velmora::describedGenerally(pair)),
                                      {110.5, 30.5}, {}, -90)
                    .gdop,
                310.97, 0.01);
}

// ---- The error budget

namespace {

double squared(double x) { return x * x; }

// The sum of the squares of the parts of a kind ("": of every kind).
double squaresOf(const std::vector<velmora::GeneralBudgetPart>& parts, const std::string& kind) {
    // An empty kind takes every part, and a kind that does not occur gives zero. Squares are
    // summed because the parts combine as variances: parts of 3 and 4 make a total of 5.
    double sum = 0;
    for (const auto& part : parts) {
        if (kind.empty() || part.kind == kind) sum += squared(part.gdop);
    }
    return sum;
}

}  // namespace

// Checks the budget on two levels: the kinds add up to the total, and within each kind the shares
// in `platforms` add up to that kind.
TEST(GeneralBudget, PartsAddInQuadratureToTheTotal) {
    GeneralDescription independent = mixedDescription();
    independent.independentDifferences = true;
    // Two measurements for two unknowns, so with an exact surface the weights have no influence on
    // the fix.
    const GeneralDescription square = velmora::describedGenerally(
        velmora::System::frequencyDifferences(LEO_1, LEO_2, LEO_3, {1, 10, 0.1}, 1e9));
    // The names in the order in which the budget gives them. The surface height must stay last,
    // since the check below drops it from the end when the height is exact.
    const std::vector<std::string> everyKind = {
        "time noise",        "frequency noise",   "angle noise",   "reference noise",
        "platform position", "platform velocity", "surface height"};
    for (const auto& [name, d] : {std::pair{"shared noise", mixedDescription()},
                                  std::pair{"independent differences", independent},
                                  std::pair{"two measurements", square}}) {
        for (const double sigmaHeight : {0.0, 50.0}) {
            SCOPED_TRACE(std::string(name) + ", sigmaHeight " + std::to_string(sigmaHeight));
            const velmora::GeneralBudget budget =
                velmora::generalBudgetAt(GeneralSystem(d), EMITTER, {0, sigmaHeight, {}}, -90);
            ASSERT_TRUE(budget.fix.exists());
            const double total = squared(budget.fix.gdop);
            EXPECT_NEAR(squaresOf(budget.kinds, ""), total, 1e-10 * total);
            for (const auto& kind : budget.kinds) {
                // An entry of `kinds` is a sum over platforms and so has no platform of its own,
                // which -1 says.
                EXPECT_EQ(kind.platform, -1);
                // The height prior belongs to no platform, so it has no shares to add up.
                if (kind.kind == "surface height") continue;
                // The tolerance is taken from the whole GDOP², so a kind that adds almost nothing
                // is not held to its own size.
                EXPECT_NEAR(squaresOf(budget.platforms, kind.kind), squared(kind.gdop),
                            1e-10 * total)
                    << kind.kind;
            }
            std::vector<std::string> kinds;
            for (const auto& kind : budget.kinds) kinds.push_back(kind.kind);
            // Only the mixed system has time, frequency, angle and reference errors all together;
            // the one with two measurements lacks some of these kinds.
            if (d.measurements.size() > 2) {
                // Every kind is there, the surface's where the height is free,
                // as the registry lists them.
                EXPECT_EQ(kinds, std::vector<std::string>(everyKind.begin(),
                                                          everyKind.end() - (sigmaHeight > 0 ? 0 : 1)));
                EXPECT_EQ(velmora::generalModel().sources, everyKind);
                for (const auto& q : velmora::generalModel().quantities) {
                    // A quantity with no source is not an error and has no part in the budget. The
                    // others must name a kind the budget knows.
                    if (q.source.empty()) continue;
                    EXPECT_NE(std::find(everyKind.begin(), everyKind.end(), q.source),
                              everyKind.end())
                        << q.name;
                }
                // With a free height its part must be above zero. With an exact surface the sum is
                // zero, and the bound of -1 lets that pass.
                EXPECT_GT(squaresOf(budget.kinds, "surface height"), sigmaHeight > 0 ? 0 : -1);
            } else {
                // Frequency differences alone have no time noise, so the list begins with the next
                // kind instead of an entry of zero.
                EXPECT_EQ(kinds.front(), "frequency noise");
            }
        }
    }
}

// With as many measurements as unknowns a part is the GDOP with every
// other error set to zero, as budgetAt's parts are.
TEST(GeneralBudget, SquareSystemsGiveTheDefinedBudget) {
    for (const velmora::System& system :
         {velmora::System::frequencyDifferences(LEO_1, LEO_2, LEO_3, {1, 10, 0.1}, 1e9),
          velmora::System::pathDifferences(GEO_A.position, GEO_B.position, BEIJING, SHANGHAI,
                                           {1e-7, 100})}) {
        // Each system is evaluated where its platforms are in a useful position: the geostationary
        // pair over 110.5 E, 30.5 N and the low orbits near 90 E.
        const EmitterPosition at = system.model() == velmora::Model::pathDifferences
                                       ? EmitterPosition{110.5, 30.5}
                                       : EMITTER;
        const velmora::PointBudget defined = velmora::budgetAt(system, at, -90);
        const velmora::GeneralBudget general = velmora::generalBudgetAt(
            GeneralSystem(velmora::describedGenerally(system)), at, {}, -90);
        // Looking up a kind that is absent gives 0, which the sum below needs: path differences
        // have no frequency noise, and frequency differences no time noise.
        std::map<std::string, double> kinds;
        for (const auto& kind : general.kinds) kinds[kind.kind] = kind.gdop;
        for (const auto& part : defined.parts) {
            const double expected = part.gdop;
            const double actual =
                part.name == "measurement noise"
                    ? std::sqrt(squared(kinds["time noise"]) + squared(kinds["frequency noise"]))
                    : kinds[part.name];
            // Measured against the whole GDOP, because a small part carries the rounding of the
            // large ones.
            EXPECT_NEAR(actual, expected, 1e-9 * defined.fix.gdop)
                << velmora::modelTag(system.model()) << " " << part.name;
        }
    }
}

// With more measurements than unknowns the fix weights each measurement by
// the whole covariance: a part alone, weighted for itself, does no worse.
TEST(GeneralBudget, PartIsNoSmallerThanTheFixOfItsErrorsAlone) {
    // Independent differences: the receivers' noise alone would leave the
    // shared-noise covariance of the closed loop tdoa(0, 1), tdoa(0, 2),
    // tdoa(1, 2) singular.
    GeneralDescription d = mixedDescription();
    d.independentDifferences = true;
    // Taken before the sigmas are set to zero below, since the parts must come from the fix with
    // all its errors.
    const velmora::GeneralBudget budget = velmora::generalBudgetAt(GeneralSystem(d), EMITTER, {}, -90);
    for (GeneralPlatform& p : d.platforms) p.sigmaPos = p.sigmaVel = 0;
    // What remains is the receivers' time and frequency noise and the angles' own sigmas, the same
    // errors that the three kinds summed below stand for.
    d.references[0].sigmaTime = d.references[0].sigmaFreq = d.references[0].sigmaAngle = 0;
    const double noiseAlone = velmora::generalFixAt(GeneralSystem(d), EMITTER, {}, -90).gdop;
    const double noisePart = std::sqrt(squaresOf(budget.kinds, "time noise") +
                                       squaresOf(budget.kinds, "frequency noise") +
                                       squaresOf(budget.kinds, "angle noise"));
    // The weights best for all errors together cannot beat those chosen for the noise alone. The
    // part may exceed that fix, but must stay below the total that contains it.
    EXPECT_GE(noisePart, noiseAlone);
    EXPECT_LT(noisePart, budget.fix.gdop);
}

// The budget map is compared with three others: the same map on three threads, the GDOP map, and
// single budgets at each node.
TEST(GeneralBudget, MapHoldsEachNodesBudgetOnAnyThreads) {
    const GeneralSystem system(mixedDescription());
    // Out to where the low orbits set.
    const velmora::Grid grid({-10, 10, 70, 110}, 5);
    // A height prior of 40 m makes the surface height a kind of its own, which brings the count to
    // the seven asserted below.
    const velmora::EmitterSurface surface{0, 40, {}};
    const velmora::GeneralBudgetMap budget =
        velmora::generalBudgetMap(system, grid, surface, {1, 0, {}});
    const velmora::GeneralBudgetMap threaded =
        velmora::generalBudgetMap(system, grid, surface, {3, 0, {}});
    const velmora::GeneralMap gdop = velmora::generalGdopMap(system, grid, surface, {1, 0, {}});
    ASSERT_EQ(budget.kinds.size(), 7u);
    std::size_t hidden = 0;
    for (std::int64_t row = 0; row < grid.rows(); ++row) {
        for (std::int64_t column = 0; column < grid.columns(); ++column) {
            // Maps are stored row by row, so this index holds for the values, the hidden sets and
            // each kind's map alike.
            const auto n = static_cast<std::size_t>(row * grid.columns() + column);
            const double total = budget.total.gdop.values()[n];
            // The total must not depend on whether a budget was asked for, down to the last bit;
            // sameBits also lets two NaNs agree at a hidden node.
            EXPECT_TRUE(velmora::testing::sameBits(total, gdop.gdop.values()[n])) << n;
            EXPECT_EQ(budget.total.hidden[n], gdop.hidden[n]) << n;
            const velmora::GeneralBudget at = velmora::generalBudgetAt(
                system, {grid.outputLongitudes()[static_cast<std::size_t>(column)],
                         grid.latitudes()[static_cast<std::size_t>(row)]},
                surface, 0);
            ASSERT_EQ(at.kinds.size(), budget.kinds.size());
            // A NaN total counts as a hidden node, and the checks after the loops use the count.
            hidden += std::isnan(total);
            for (std::size_t k = 0; k < budget.kinds.size(); ++k) {
                const double value = budget.kinds[k].map.values()[n];
                EXPECT_EQ(budget.kinds[k].name, at.kinds[k].kind);
                // Threads may divide the work but not alter it, so this comparison allows no
                // tolerance.
                EXPECT_TRUE(velmora::testing::sameBits(value, threaded.kinds[k].map.values()[n])) << n;
                EXPECT_EQ(budget.kinds[k].map.hiddenValues()[n], budget.total.gdop.hiddenValues()[n]);
                // A node without a fix has no parts either; a finite part there would look like an
                // error budget for a position that does not exist.
                if (std::isnan(total)) {
                    EXPECT_TRUE(std::isnan(value)) << n;
                } else {
                    // The map and the single point may round differently, so this one has a
                    // tolerance, relative to the total because a part can be very small.
                    EXPECT_NEAR(value, at.kinds[k].gdop, 1e-12 * total) << n << " " << at.kinds[k].kind;
                }
            }
        }
    }
    // Some nodes hide a platform, some do not.
    EXPECT_GT(hidden, 0u);
    // Together with the line before, this proves that both branches of the NaN check above were
    // taken.
    EXPECT_LT(hidden, static_cast<std::size_t>(grid.nodes()));
}

TEST(GeneralBudget, NoFixGivesNanPartsAndSaysWhy) {
    // The emitter is at 90 W, on the far side of the Earth from the platforms, so a mask of 0
    // degrees leaves nothing in view.
    const velmora::GeneralBudget hidden =
        velmora::generalBudgetAt(GeneralSystem(mixedDescription()), {-90, 0}, {}, 0);
    ASSERT_FALSE(hidden.fix.exists());
    EXPECT_NE(hidden.fix.noFix.find("below the elevation mask"), std::string::npos);
    // Asserted so that the loop below has parts to look at: kinds are still listed without a fix,
    // each with NaN.
    ASSERT_FALSE(hidden.kinds.empty());
    for (const auto& parts : {hidden.kinds, hidden.platforms}) {
        for (const auto& part : parts) EXPECT_TRUE(std::isnan(part.gdop)) << part.kind;
    }
}

// ---- The surface

TEST(GeneralModel, HeightPriorApproachesTheExactSurface) {
    // Two measurements (the square system of three unknowns) and ten.
    const GeneralDescription square = velmora::describedGenerally(
        velmora::System::frequencyDifferences(LEO_1, LEO_2, LEO_3, {1, 10, 0.1}, 1e9));
    // In the first case the prior is the third equation for three unknowns and there is nothing to
    // spare; in the second the measurements alone are more than enough.
    for (const GeneralDescription& d : {square, mixedDescription()}) {
        SCOPED_TRACE(std::to_string(d.measurements.size()) + " measurements");
        const GeneralSystem system(d);
        const velmora::GeneralFix exact = velmora::generalFixAt(system, EMITTER, {}, -90);
        // Infinity lets the first and loosest prior pass; from then on each tighter one must come
        // closer.
        double previous = INFINITY;
        for (const double sigmaHeight : {1000.0, 10.0, 0.1, 1e-3}) {
            const velmora::GeneralFix fix =
                velmora::generalFixAt(system, EMITTER, {0, sigmaHeight, {}}, -90);
            double change = 0;
            for (std::size_t n = 0; n < 9; ++n) {
                change = std::max(change, std::fabs(fix.covariance[n] - exact.covariance[n]));
            }
            // The greatest change of any entry, divided by the squared GDOP because the entries
            // are variances.
            const double relative = change / (exact.gdop * exact.gdop);
            EXPECT_LT(relative, previous) << "sigmaHeight " << sigmaHeight;
            previous = relative;
            // The small allowance is for rounding alone, which matters when the prior is tight and
            // the two values almost agree.
            EXPECT_GE(fix.gdop, exact.gdop * (1 - 1e-9)) << "a height free to move adds error";
        }
        // By now the sigma is 1 mm, and the covariance has to match the exact surface almost
        // fully. It also has to do so with a weight of 1e6 in the matrix, which tests how well the
        // solution keeps its digits.
        EXPECT_LT(previous, 1e-7);
    }
}

TEST(GeneralModel, EmitterHeightFromTerrain) {
    const GeneralSystem system(mixedDescription());
    const velmora::Grid grid({0, 1, 90, 91}, 0.5);
    const velmora::MapOptions unmasked{0, -90, {}};
    // The same height given once as a number and once as a terrain function, so the two maps must
    // be equal exactly and not only closely.
    const velmora::GeneralMap raised =
        velmora::generalGdopMap(system, grid, {4500, 0, {}}, unmasked);
    velmora::EmitterSurface terrain;
    terrain.terrain = [](double, double) { return 4500.0; };
    const velmora::GeneralMap onTerrain = velmora::generalGdopMap(system, grid, terrain, unmasked);
    const velmora::GeneralMap flat = velmora::generalGdopMap(system, grid, {}, unmasked);
    for (std::size_t n = 0; n < raised.gdop.size(); ++n) {
        EXPECT_EQ(raised.gdop.values()[n], onTerrain.gdop.values()[n]) << "node " << n;
        // Without this, a map that ignored the height altogether would pass the comparison before
        // it.
        EXPECT_NE(raised.gdop.values()[n], flat.gdop.values()[n]) << "node " << n;
    }
    // A fix at a node is that node of the map, height and all.
    const velmora::GeneralFix fix = velmora::generalFixAt(system, {90.5, 0.5}, terrain, -90);
    EXPECT_EQ(fix.height, 4500.0);
    EXPECT_EQ(fix.gdop, raised.gdop.at(1, 1));
}

// ---- Too few measurements, and undetermined geometry

namespace {

// `fixed` is the expected answer; the other members are put into mixedDescription, whose platforms
// and sigmas stay the same.
struct UnderdeterminedCase {
    const char* name;
    std::vector<Measurement> measurements;
    double sigmaHeight;  // m
    bool independent;
    bool fixed;  // whether a fix is expected
};

}  // namespace

class Underdetermined : public testing::TestWithParam<UnderdeterminedCase> {};

// Asks for all or nothing: the GDOP and all nine covariance entries are finite together or none
// is, so a caller never gets half a result.
TEST_P(Underdetermined, GivesNanWhereTheMeasurementsDoNotFixTheEmitter) {
    GeneralDescription d = mixedDescription();
    d.measurements = GetParam().measurements;
    d.independentDifferences = GetParam().independent;
    const velmora::GeneralFix fix = velmora::generalFixAt(
        GeneralSystem(d), EMITTER, {0, GetParam().sigmaHeight, {}}, -90);
    EXPECT_EQ(std::isfinite(fix.gdop), GetParam().fixed) << fix.gdop;
    for (const double entry : fix.covariance) EXPECT_EQ(std::isfinite(entry), GetParam().fixed);
}

// A height prior counts as one measurement but adds an unknown: one difference with a prior is two
// equations for three unknowns, two with a prior are enough. The repeated differences use
// independent noise, so the noise matrix stays regular and the repeated direction alone prevents
// the fix. With shared noise, a difference and its reverse are the same observation with the sign
// changed. Three equal differences test the path with more measurements than unknowns.
INSTANTIATE_TEST_SUITE_P(
    GeneralModel, Underdetermined,
    testing::Values(
        UnderdeterminedCase{"NoMeasurement", {}, 0, false, false},
        UnderdeterminedCase{"OneOnTheSurface", {Measurement::tdoa(0, 1)}, 0, false, false},
        UnderdeterminedCase{"OneWithAHeightPrior", {Measurement::tdoa(0, 1)}, 50, false, false},
        UnderdeterminedCase{"TwoWithAHeightPrior",
                            {Measurement::tdoa(0, 1), Measurement::tdoa(0, 2)}, 50, false, true},
        UnderdeterminedCase{"ThreeWithAHeightPrior",
                            {Measurement::tdoa(0, 1), Measurement::tdoa(0, 2),
                             Measurement::fdoa(0, 1)},
                            50, false, true},
        UnderdeterminedCase{"TheSameDifferenceTwice",
                            {Measurement::tdoa(0, 1), Measurement::tdoa(0, 1)}, 0, true, false},
        UnderdeterminedCase{"ADifferenceAndItsReverse",
                            {Measurement::tdoa(0, 1), Measurement::tdoa(1, 0)}, 0, false, false},
        UnderdeterminedCase{"TheSameDifferenceThreeTimes",
                            {Measurement::fdoa(0, 1), Measurement::fdoa(0, 1),
                             Measurement::fdoa(0, 1)},
                            0, true, false}),
    caseName<UnderdeterminedCase>);

// ---- Visibility, threads, and the platforms beyond eight

TEST(GeneralModel, MapHidesNodesAPlatformCannotSeeAndIsTheSameOnAnyThreads) {
    GeneralDescription d = mixedDescription();
    // Platforms 5 to 9 in low orbit beyond the horizon of 90 E, the last
    // of them measured.
    for (int k = 5; k < 10; ++k) d.platforms.push_back({state(0, -7378137.4, 0, 7000, 0, 0), 1e-8});
    // One measurement through platform 9 is enough to make each node depend on seeing it.
    d.measurements.push_back(Measurement::tdoa(0, 9));
    const GeneralSystem system(d);
    const velmora::Grid grid({0, 1, 90, 91}, 0.25);
    // The first number is the count of threads and the second the mask in degrees: masked on one
    // thread, then open on one and on three.
    const velmora::GeneralMap masked = velmora::generalGdopMap(system, grid, {}, {1, 0, {}});
    const velmora::GeneralMap open = velmora::generalGdopMap(system, grid, {}, {1, -90, {}});
    const velmora::GeneralMap threaded = velmora::generalGdopMap(system, grid, {}, {3, -90, {}});
    for (std::size_t n = 0; n < masked.gdop.size(); ++n) {
        // Platform 3 is a ground station, not masked; 5 to 8 are not measured.
        EXPECT_EQ(masked.hidden[n], velmora::PlatformSet{1} << 9) << "node " << n;
        // The map's own hidden value stays 0 although platform 9 is hidden. A platform of so high
        // an index is found only in the wider set checked above.
        EXPECT_EQ(masked.gdop.hiddenValues()[n], 0) << "node " << n;
        EXPECT_TRUE(std::isnan(masked.gdop.values()[n])) << "node " << n;
        // With the mask at -90 the same nodes have a fix, so the NaN above came from visibility
        // and not from poor geometry.
        EXPECT_EQ(open.hidden[n], 0) << "node " << n;
        EXPECT_TRUE(std::isfinite(open.gdop.values()[n])) << "node " << n;
        // The bytes are compared, so the number of threads may not change even the last bit.
        EXPECT_EQ(std::memcmp(&open.gdop.values()[n], &threaded.gdop.values()[n], sizeof(double)), 0)
            << "node " << n;
    }
    // No mask is given, and the default also hides a platform below the horizon.
    const velmora::GeneralFix fix = velmora::generalFixAt(system, EMITTER);
    EXPECT_EQ(fix.hidden, velmora::PlatformSet{1} << 9);
    EXPECT_TRUE(std::isnan(fix.gdop));
    EXPECT_TRUE(std::isfinite(fix.covariance[0])) << "the covariance is there whether seen or not";
    // Elevations are given for every platform, measured or not, so the index is the platform's
    // own.
    ASSERT_EQ(fix.elevations.size(), 10U);
    EXPECT_LT(fix.elevations[9], 0);
    EXPECT_GT(fix.elevations[0], 0);
}

// ---- Sigmas from the signal

TEST(GeneralModel, SignalSigmasFollowTheCramerRaoBounds) {
    // B = 1 MHz, T = 1 ms, both receivers at SNR 10: 1/gamma = 0.105,
    // sigmaTime = sqrt(3) / (pi B sqrt(B T gamma)), sigmaFreq likewise in T.
    const velmora::SignalParameters signal{1e6, 1e-3};
    // The 0.105 is half of 1/10 + 1/10 + 1/100. With B T = 1000 the root is sqrt(1000 / 0.105),
    // about 97.59, which gives 5.649e-9 s. In frequency T takes the place of B, so the result is
    // larger by B / T = 1e9.
    const velmora::DifferenceSigmas pair = velmora::differenceSigmas(signal, 10, 10);
    EXPECT_NEAR(pair.sigmaTime, 5.649440047237991e-09, 1e-21);
    EXPECT_NEAR(pair.sigmaFreq, 5.6494400472379915, 1e-12);
    // The receivers' shares add up to the bound without the 1/(g1 g2) term.
    const velmora::DifferenceSigmas one = velmora::receiverSigmas(signal, 10);
    const velmora::DifferenceSigmas other = velmora::receiverSigmas(signal, 40);
    const velmora::DifferenceSigmas high = velmora::differenceSigmas(signal, 10, 40);
    // The share of the bound that belongs to neither receiver alone. For SNRs of 10 and 40 it is
    // 0.0025 / 0.1275, about 0.0196, so the two receivers' variances add up to about 98 percent of
    // the pair's.
    const double crossTerm = (1.0 / 400) / (1.0 / 10 + 1.0 / 40 + 1.0 / 400);
    EXPECT_NEAR(one.sigmaTime * one.sigmaTime + other.sigmaTime * other.sigmaTime,
                high.sigmaTime * high.sigmaTime * (1 - crossTerm), 1e-12 * high.sigmaTime * high.sigmaTime);
    EXPECT_NEAR(one.sigmaFreq * one.sigmaFreq + other.sigmaFreq * other.sigmaFreq,
                high.sigmaFreq * high.sigmaFreq * (1 - crossTerm), 1e-12 * high.sigmaFreq * high.sigmaFreq);
}

// ---- Bad input: one ArgumentError naming the field

namespace {

// One change that spoils a valid description, and the field which the refusal must name. Each case
// breaks a single rule, so it is clear which check answered.
struct BadCase {
    const char* name;
    std::function<void(GeneralDescription&)> change;
    std::string field;
};

}  // namespace

class BadGeneralInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadGeneralInput, IsRefusedNamingTheField) {
    GeneralDescription d = mixedDescription();
    GetParam().change(d);
    // The constructor has to refuse: no fix is asked for, so a bad description never becomes a
    // system.
    try {
        const GeneralSystem system(d);
        FAIL() << "accepted";
    } catch (const velmora::ArgumentError& error) {
        // The path is compared whole, index included, because that is how a caller finds the entry
        // to correct among many.
        EXPECT_EQ(error.argument(), GetParam().field) << error.what();
    }
}

// The indices are those of mixedDescription: five platforms, so 5 is the first one out of range;
// one reference, so 1 is; measurement 6 is an azimuth and 8 an elevation. Seventeen platforms are
// copies of a valid one, so only their number can be refused.
INSTANTIATE_TEST_SUITE_P(
    GeneralModel, BadGeneralInput,
    testing::Values(
        BadCase{"OnePlatform", [](GeneralDescription& d) { d.platforms.resize(1); }, "platforms"},
        BadCase{"SeventeenPlatforms",
                [](GeneralDescription& d) { d.platforms.resize(17, d.platforms[0]); }, "platforms"},
        BadCase{"PositionNotFinite",
                [](GeneralDescription& d) { d.platforms[2].state.position.y = NAN; },
                "platforms[2].state.position.y"},
        BadCase{"NegativeSigmaTime", [](GeneralDescription& d) { d.platforms[1].sigmaTime = -1e-9; },
                "platforms[1].sigmaTime"},
        BadCase{"NegativeSigmaVel", [](GeneralDescription& d) { d.platforms[4].sigmaVel = -1; },
                "platforms[4].sigmaVel"},
        BadCase{"NegativeAngleSigma",
                [](GeneralDescription& d) { d.measurements[6].sigmaAngle = -0.1; },
                "measurements[6].sigmaAngle"},
        BadCase{"ReferenceSigmaNegative",
                [](GeneralDescription& d) { d.references[0].sigmaFreq = -1; },
                "references[0].sigmaFreq"},
        BadCase{"ReferenceLatitude",
                [](GeneralDescription& d) { d.references[0].position.latitude = 91; },
                "references[0].position.latitude"},
        BadCase{"PlatformOutOfRange",
                [](GeneralDescription& d) { d.measurements[1].second = 5; }, "measurements[1].second"},
        BadCase{"NegativePlatform", [](GeneralDescription& d) { d.measurements[0].first = -1; },
                "measurements[0].first"},
        BadCase{"DifferenceWithItself",
                [](GeneralDescription& d) { d.measurements[2] = Measurement::fdoa(1, 1); },
                "measurements[2].second"},
        BadCase{"AngleWithASecondPlatform",
                [](GeneralDescription& d) { d.measurements[8].second = 0; },
                "measurements[8].second"},
        BadCase{"ReferenceOutOfRange",
                [](GeneralDescription& d) { d.measurements[0].reference = 1; },
                "measurements[0].reference"},
        BadCase{"FdoaWithoutCarrier", [](GeneralDescription& d) { d.frequency = 0; }, "frequency"},
        BadCase{"FdoaBetweenPlatformsAtRest",
                [](GeneralDescription& d) {
                    // Both platforms of measurement 3 are put at rest, so it has no Doppler to
                    // measure. Measurement 2 also uses platform 1, but with platform 0 still
                    // moving, and so is not the one named.
                    d.platforms[1].state.velocity = {0, 0, 0};
                    d.platforms[2].state.velocity = {0, 0, 0};
                },
                "measurements[3]"},
        BadCase{"FdoaCalibratedByAReferenceWithoutCarrier",
                [](GeneralDescription& d) { d.references[0].frequency = 0; },
                "references[0].frequency"}),
    caseName<BadCase>);

TEST(GeneralModel, BadSurfaceMaskAndSignalAreRefusedNamingTheField) {
    const GeneralSystem system(mixedDescription());
    const velmora::Grid grid({0, 1, 90, 91}, 0.5);
    // Returns the name of the refused field, or "accepted" if nothing was thrown, so a missing
    // check fails with a readable difference. Other exceptions pass through and fail the test.
    const auto field = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const velmora::ArgumentError& error) {
            return error.argument();
        }
        return std::string("accepted");
    };
    velmora::EmitterSurface hole;
    // The grid's longitudes are 90, 90.5 and 91, so only the last column has no height: one bad
    // node is enough to refuse the whole map.
    hole.terrain = [](double longitude, double) { return longitude > 90.7 ? NAN : 0.0; };
    EXPECT_EQ(field([&] { velmora::generalGdopMap(system, grid, hole); }), "surface.terrain");
    EXPECT_EQ(field([&] { velmora::generalBudgetAt(system, EMITTER, {0, -1, {}}); }),
              "surface.sigmaHeight");
    EXPECT_EQ(field([&] { velmora::generalGdopMap(system, grid, {0, -1, {}}); }),
              "surface.sigmaHeight");
    EXPECT_EQ(field([&] { velmora::generalFixAt(system, EMITTER, {NAN, 0, {}}); }),
              "surface.height");
    EXPECT_EQ(field([&] { velmora::generalFixAt(system, EMITTER, {}, 91); }), "elevationMask");
    EXPECT_EQ(field([&] { velmora::generalFixAt(system, {90, 95}); }), "emitter.latitude");
    // A reference that cannot see a platform it calibrates through.
    GeneralDescription far = mixedDescription();
    // The reference is moved to 90 W, out of sight of the platforms over 90 E. The system is built
    // inside the call, so the refusal is caught whether it comes then or with the fix.
    far.references[0].position = {-90, 0, 0};
    EXPECT_EQ(field([&] { velmora::generalFixAt(GeneralSystem(far), EMITTER); }), "references[0]");
    EXPECT_EQ(field([&] { velmora::differenceSigmas({0, 1}, 10, 10); }), "signal.bandwidth");
    EXPECT_EQ(field([&] { velmora::differenceSigmas({1e6, -1}, 10, 10); }),
              "signal.integrationTime");
    // The second receiver's SNR is named apart from the first. A signal-to-noise ratio of zero has
    // no bound, since the bound divides by it.
    EXPECT_EQ(field([&] { velmora::differenceSigmas({1e6, 1}, 10, 0); }), "snr2");
    EXPECT_EQ(field([&] { velmora::receiverSigmas({1e6, 1}, NAN); }), "snr");
}

// ---- Written once over Real: four nodes in lanes are four points

TEST(GeneralModel, LanesGiveTheBitsOfOnePointEach) {
    using Lanes = velmora::internal::Lanes<4>::Real;
    // The same templates run on one double and on four lanes; this is what lets maps be computed
    // four nodes at a time and still agree with single fixes.
    GeneralDescription d = mixedDescription();
    const GeneralSystem system(d);
    for (const double sigmaHeight : {0.0, 50.0}) {
        velmora::internal::GeneralScenario scenario = system.data().scenario;
        // Set on a copy of the internal scenario, which holds the variance and not the sigma. Zero
        // means the exact surface, so both forms of the solution are run.
        scenario.heightVariance = sigmaHeight * sigmaHeight;
        // Each number type has its own work space; the one for single points is used again for all
        // four nodes, so nothing may be left over from the node before.
        velmora::internal::GeneralWork<double> one(scenario);
        velmora::internal::GeneralWork<Lanes> four(scenario);
        velmora::internal::EmitterNode<double> points[4];
        velmora::internal::EmitterNode<Lanes> lanes;
        for (int n = 0; n < 4; ++n) {
            // Four different nodes, from 90.1 E, 0.3 N to 90.7 E, 0.45 S, so that mixed-up lanes
            // would show.
            const double lon = (90.1 + 0.2 * n) * PI / 180, lat = (0.3 - 0.25 * n) * PI / 180;
            const Vec e = emitterEcef({90.1 + 0.2 * n, 0.3 - 0.25 * n});
            points[n] = {e,
                         {-std::sin(lon), std::cos(lon), 0},
                         {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
                         {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
            for (int axis = 0; axis < 3; ++axis) {
                // The lanes are filled from the same doubles and the sines are not taken again, so
                // both evaluations start from equal bits. The index order turns round: axis first,
                // then lane.
                lanes.position[axis][n] = points[n].position[axis];
                lanes.east[axis][n] = points[n].east[axis];
                lanes.north[axis][n] = points[n].north[axis];
                lanes.up[axis][n] = points[n].up[axis];
            }
        }
        const auto fix = velmora::internal::pointFix(scenario, lanes, 0.1, four);
        for (int n = 0; n < 4; ++n) {
            const auto expected = velmora::internal::pointFix(scenario, points[n], 0.1, one);
            // A NaN never equals itself, so without this a point with no fix would fail below with
            // a misleading message.
            ASSERT_TRUE(std::isfinite(expected.covariance[0])) << "lane " << n;
            // Exact equality, with no tolerance: the lanes must go through the same operations in
            // the same order as a single point.
            EXPECT_EQ(fix.gdop[n], expected.gdop) << "lane " << n;
            EXPECT_EQ(fix.hidden[n], expected.hidden) << "lane " << n;
            for (int entry = 0; entry < 9; ++entry) {
                EXPECT_EQ(fix.covariance[entry][n], expected.covariance[entry]) << "lane " << n;
            }
        }
    }
}

// ---- The Monte Carlo of the forward model decides between the models

namespace {

// Root mean square of the position error of the emitter found from
// measurements simulated with the forward model: every receiver's time and
// frequency noise drawn once per trial and entering each difference it
// takes part in, the platforms' true states drawn about the nominal ones;
// the emitter found on the ellipsoid from the nominal states by Newton's
// method, as many measurements as unknowns (two). Returns the RMS (m) and
// its standard error.
std::array<double, 2> monteCarloRms(const GeneralDescription& d, const EmitterPosition& at,
                                    int trials) {
    // The description must have time or frequency differences as its first two measurements: only
    // those are simulated, and both platforms of each are looked up. Errors of a reference's own
    // reception are not drawn.
    const World nominal = worldOf(d);
    const Vec truth = emitterEcef(at);
    const double lat = at.latitude * PI / 180, lon = at.longitude * PI / 180;
    const Vec east{-std::sin(lon), std::cos(lon), 0};
    const Vec north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    // Moves x metres east and y metres north in the tangent plane at the truth, then drops to
    // height zero along the ellipsoid's normal. The search therefore has two unknowns but never
    // leaves the surface.
    const auto onSurface = [&](double x, double y) {
        const Vec moved{truth[0] + x * east[0] + y * north[0], truth[1] + x * east[1] + y * north[1],
                        truth[2] + x * east[2] + y * north[2]};
        const velmora::GeodeticPoint g = velmora::geodeticOf({moved[0], moved[1], moved[2]});
        return vec(velmora::ecefOf({g.longitude, g.latitude, 0}));
    };
    // A fixed seed makes the result repeatable, so the test cannot pass on one run and fail on the
    // next.
    std::mt19937_64 random(20261225);
    std::normal_distribution<double> normal;
    const auto draw = [&](const velmora::EcefPoint& p, double sigma) {
        // The braces fix the order of the three draws, which a plain function call would leave
        // open; the repeatable sequence depends on it.
        return velmora::EcefPoint{p.x + sigma * normal(random), p.y + sigma * normal(random),
                                  p.z + sigma * normal(random)};
    };
    double sum = 0, sumSquares = 0;
    for (int trial = 0; trial < trials; ++trial) {
        // The nominal states are kept apart: the measurements come from the displaced platforms,
        // and the solution knows only the nominal ones. That gap is the position and velocity
        // error.
        World actual = nominal;
        std::vector<double> timeNoise, frequencyNoise;
        for (std::size_t k = 0; k < d.platforms.size(); ++k) {
            const GeneralPlatform& p = d.platforms[k];
            actual.platforms[k] = {draw(p.state.position, p.sigmaPos), draw(p.state.velocity, p.sigmaVel)};
            // In metres, as measured() gives time differences. One value for each receiver and
            // trial, so two differences with a common receiver are correlated of themselves.
            timeNoise.push_back(C * p.sigmaTime * normal(random));
            frequencyNoise.push_back(p.sigmaFreq * normal(random));
        }
        std::array<double, 2> observed{};
        for (std::size_t a = 0; a < 2; ++a) {
            const Measurement& m = d.measurements[a];
            const std::vector<double>& noise =
                m.kind == MeasurementKind::tdoa ? timeNoise : frequencyNoise;
            // Second less first, the same sign as in measured(), so a receiver that is second in
            // one difference and first in the other enters with opposite signs.
            observed[a] = calibrated(m, actual, truth) + noise[static_cast<std::size_t>(m.second)] -
                          noise[static_cast<std::size_t>(m.first)];
        }
        const auto residual = [&](double x, double y) {
            const Vec e = onSurface(x, y);
            return std::array<double, 2>{calibrated(d.measurements[0], nominal, e) - observed[0],
                                         calibrated(d.measurements[1], nominal, e) - observed[1]};
        };
        // Starts at the true position, which is close enough for Newton's method to settle on the
        // right solution and not on another crossing of the two curves.
        double x = 0, y = 0;
        for (int step = 0; step < 6; ++step) {
            const std::array<double, 2> f = residual(x, y);
            // One-metre forward differences give the slopes, and need no division because the step
            // is 1. An inexact slope slows the approach but does not move the point where the
            // residuals vanish.
            const std::array<double, 2> fx = residual(x + 1, y), fy = residual(x, y + 1);
            const double a = fx[0] - f[0], b = fy[0] - f[0], c = fx[1] - f[1], e = fy[1] - f[1];
            const double det = a * e - b * c;
            // The inverse of the 2 × 2 matrix (a b; c e) applied to the residuals. Both lines use
            // the f found before the step, so x may be changed first.
            x -= (e * f[0] - b * f[1]) / det;
            y -= (a * f[1] - c * f[0]) / det;
        }
        // The straight distance between the solution and the truth, squared, which is what the
        // GDOP squared predicts on average.
        const double error2 = dot(minus(onSurface(x, y), truth), minus(onSurface(x, y), truth));
        sum += error2;
        sumSquares += error2 * error2;
    }
    const double meanSquare = sum / trials;
    // The standard error of the mean square. Halving it and dividing by the root carries it over
    // to the RMS: a mean square of 90000 with an error of 600 is an RMS of 300 with an error of 1.
    const double spread = std::sqrt((sumSquares / trials - meanSquare * meanSquare) / trials);
    // The RMS and, to first order, its standard error.
    return {std::sqrt(meanSquare), spread / (2 * std::sqrt(meanSquare))};
}

}  // namespace

// Settles which formula is right where the two disagree: the simulated error must fall within
// three standard errors of the general model and outside three of the defined one.
TEST(GeneralModel, MonteCarloOfTheForwardModelAgreesWithThePhysicalModel) {
    struct Case {
        const char* name;
        velmora::System system;
        // For the two frequency differences this matters, since they have a receiver in common.
        // The time and the frequency difference of the other case draw from separate noise, so
        // nothing is shared there.
        bool shared;  // receiver noise as the receivers have it
        EmitterPosition emitter;
    };
    const Case cases[] = {
        {"DTFO, platform position errors dominant",
         velmora::System::timeAndFrequency(GEO_A, GEO_B, SHANGHAI, {1e-9, 1e-5, 1000, 0}, 1e9, 1e9),
         false, {110.5, 30.5}},
        {"2DFO, shared receiver noise",
         velmora::System::frequencyDifferences(LEO_1, LEO_2, LEO_3, {1, 10, 0.1}, 1e9), true,
         {90, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralDescription d = velmora::describedGenerally(c.system);
        d.independentDifferences = !c.shared;
        const double physical = velmora::generalFixAt(GeneralSystem(d), c.emitter, {}, -90).gdop;
        const double defined = velmora::fixAt(c.system, c.emitter, -90).gdop;
        // The number of trials sets how finely the models can be told apart. In the first case
        // they are about 7 m apart, 310.97 against 303.89; with far fewer trials both would lie
        // within the error and the second check would fail.
        const auto [rms, standardError] = monteCarloRms(d, c.emitter, 80000);
        EXPECT_LT(std::fabs(rms - physical), 3 * standardError)
            << "Monte Carlo " << rms << " +- " << standardError << ", physical " << physical
            << ", defined " << defined;
        // Without this the test could pass with a simulation too coarse to decide anything.
        EXPECT_GT(std::fabs(rms - defined), 3 * standardError)
            << "Monte Carlo " << rms << " +- " << standardError << ", defined " << defined;
    }
}

// ---- General scenarios

// Two inclined geostationary relays and a Kepler orbit over three epochs:
// the system at each epoch has its platforms where they then are, and
// keeps its measurements, sigmas and references; the checks hold at
// every epoch.
TEST(GeneralScenario, SystemAtAnEpochMovesThePlatformsAndKeepsTheRest) {
    // Two hours in steps of 3600 s make the three epochs. Sigmas under "errors" hold for all
    // platforms unless one gives its own, as B does, and measurements name platforms and
    // references that must be turned into indices.
    const std::string text = R"({
        "model": "general", "frequency": 1e9,
        "time": {"start": "2024-03-21T00:00:00Z", "stop": "2024-03-21T02:00:00Z", "step": 3600},
        "errors": {"sigmaTime": 1e-6, "sigmaFreq": 0.01, "sigmaPos": 1000},
        "platforms": [
            {"name": "A", "geostationary": {"longitude": 100, "inclination": 0.05}},
            {"name": "B", "geostationary": {"longitude": 110.5, "inclination": 2}, "sigmaPos": 50},
            {"name": "C", "kepler": {"semiMajorAxis": 26.6e6, "eccentricity": 0.01,
             "inclination": 55, "raan": 100, "argumentOfPerigee": 0, "meanAnomaly": 30}}],
        "references": [{"name": "R", "longitude": 121.5, "latitude": 31.2, "height": 10,
                        "frequency": 1e9, "sigmaFreq": 0.002}],
        "measurements": [{"kind": "tdoa", "between": ["A", "B"], "calibrate": "R"},
                         {"kind": "fdoa", "between": ["B", "C"], "calibrate": "R"},
                         {"kind": "elevation", "at": "C", "sigma": 0.5}]})";
    // The reference calibrates through C, which it cannot see at the
    // epoch: named, with the instant.
    try {
        // No elevation mask is written, so the default applies and the reference is refused while
        // the file is read, before anyone asks for a fix.
        velmora::parseGeneralScenario(velmora::parseJson(text));
        FAIL() << "a reference below the mask of a platform it calibrates through";
    } catch (const velmora::FieldError& error) {
        EXPECT_EQ(error.field(), "references[0]");
        EXPECT_NE(std::string(error.what())
                      .find("references[0] (R) cannot see platforms[2] (C) at 2024-03-21T00:00:00Z"),
                  std::string::npos)
            << error.what();
    }
    // Takes off the closing brace and adds a mask of -90 degrees before a new one. The rest of the
    // text is the same, so the mask alone decides between refusal and success.
    const velmora::GeneralScenario scenario = velmora::parseGeneralScenario(
        velmora::parseJson(text.substr(0, text.size() - 1) + R"(, "elevationMask": -90})"));
    ASSERT_EQ(scenario.epochs.size(), 3u);
    EXPECT_EQ(scenario.referenceNames, (std::vector<std::string>{"R"}));
    const GeneralDescription& atEpoch = scenario.system.description();
    // B keeps its own 50 m, while C, which names none, gets the common 1000 m.
    EXPECT_EQ(atEpoch.platforms[1].sigmaPos, 50);
    EXPECT_EQ(atEpoch.platforms[2].sigmaPos, 1000);
    EXPECT_EQ(atEpoch.references[0].sigmaFreq, 0.002);
    ASSERT_EQ(atEpoch.measurements.size(), 3u);
    // The names B and C have become the indices 1 and 2, the order in which the platforms are
    // listed.
    EXPECT_EQ(atEpoch.measurements[1].first, 1);
    EXPECT_EQ(atEpoch.measurements[1].second, 2);
    EXPECT_EQ(atEpoch.measurements[2].sigmaAngle, 0.5);
    for (const double at : scenario.epochs) {
        const GeneralDescription there = scenario.systemAt(at).description();
        const std::vector<PlatformState> states = scenario.platformStatesAt(at);
        for (std::size_t k = 0; k < states.size(); ++k) {
            // systemAt and platformStatesAt must give the same bytes, so that a map and a drawn
            // track of one epoch cannot disagree.
            EXPECT_EQ(std::memcmp(&there.platforms[k].state, &states[k], sizeof states[k]), 0);
            EXPECT_EQ(there.platforms[k].sigmaPos, atEpoch.platforms[k].sigmaPos);
        }
        // Only the states may change with time; the number of measurements and the sigmas are
        // those of the file at each epoch.
        EXPECT_EQ(there.measurements.size(), atEpoch.measurements.size());
    }
    const auto last = scenario.systemAt(scenario.epochs.back()).description().platforms[2];
    // Makes sure the platforms really move. An orbit with this semi-major axis takes about twelve
    // hours, so in two hours C covers about a sixth of it, far more than the 1000 km asked for
    // along x.
    EXPECT_GT(std::fabs(last.state.position.x - atEpoch.platforms[2].state.position.x), 1e6);
}

TEST(GeneralScenario, TheDefinedReaderSendsAGeneralFileToItsOwn) {
    try {
        // Nothing but the model is given, so the refusal must come from the model's name before
        // any missing field is noticed, and it tells the caller which function reads such files.
        velmora::parseScenario(velmora::parseJson(R"({"model": "general"})"));
        FAIL() << "a general scenario read as a defined one";
    } catch (const velmora::FieldError& error) {
        EXPECT_EQ(error.field(), "model");
        EXPECT_NE(std::string(error.what()).find("parseGeneralScenario"), std::string::npos);
    }
}
