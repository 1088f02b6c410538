// The general model: any number of platforms and any list of time
// differences, frequency differences and angles of arrival, each
// optionally calibrated against a reference station, evaluated at one
// emitter position. The set-up (api/general.cpp) turns the checked
// description into a GeneralScenario; pointFix() gives the fix at a point.
//
// Linearisation at the emitter E. With u_k = (P_k - E) / r_k, r_k = |P_k - E|
// and g_k = fdoaGradient(f, r_k, V_k, u_k), the derivative of platform k's
// Doppler shift D_k = -(f/c) V_k . u_k with respect to E:
//   tdoa(i, j) = r_j - r_i:  d/dE = u_i - u_j,  d/dP_i = -u_i,  d/dP_j = u_j;
//   fdoa(i, j) = D_j - D_i:  d/dE = g_j - g_i,  d/dP_i = g_i,  d/dP_j = -g_j,
//                            d/dV_i = (f/c) u_i,  d/dV_j = -(f/c) u_j;
//   angles: see angleRows.
// Calibration subtracts the same derivatives of the reference measurement
// with respect to the platforms (constant, formed once).
//
// The fix: A, the measurement rows in the local frame of the emitter (east,
// north, and up with a height prior), S their covariance.
//   rows == unknowns: A = Q T (Gram-Schmidt), P = T^-1 (Q^T S Q) T^-T;
//   rows > unknowns: S = L L^T, L^-1 A = Q T, P = T^-1 T^-T;
//   rows < unknowns: NaN.
// Written over Real (real.hpp); data-dependent choices are selects.
#pragma once

#include <array>
#include <vector>

#include "kernels/geodesy.hpp"
#include "kernels/matrix3.hpp"
#include "kernels/real.hpp"

namespace velmora::internal {

enum class GeneralKind { tdoa, fdoa, azimuth, elevation };

// A point's local east-north-up frame, and what it takes to follow the
// frame as the point moves: dlatitude/dP = north / northRadius and
// dlongitude/dP = east / (eastRadius cos(latitude)).
struct StationFrame {
    Vector3 east, north, up;
    double tanLatitude;
    double eastRadius;   // N + h, m
    double northRadius;  // M + h, m
};

// The frame at a geodetic point (degrees, m).
inline StationFrame stationFrame(const GeodeticPoint& point) {
    const double longitude = DEG_TO_RAD * point.longitude;
    const double latitude = DEG_TO_RAD * point.latitude;
    const double sinLon = std::sin(longitude), cosLon = std::cos(longitude);
    const double sinLat = std::sin(latitude), cosLat = std::cos(latitude);
    const double w = 1.0 - EARTH_E2 * sinLat * sinLat;
    const double normal = EARTH_A / std::sqrt(w);
    const double meridian = normal * ONE_MINUS_E2 / w;
    return {{-sinLon, cosLon, 0.0},
            {-sinLat * cosLon, -sinLat * sinLon, cosLat},
            {cosLat * cosLon, cosLat * sinLon, sinLat},
            sinLat / cosLat,
            normal + point.height,
            meridian + point.height};
}

template <class Real>
VELMORA_INLINE Vector<Real> sum(const Vector<Real>& a, const Vector<Real>& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// a x + b y (+ c z): a combination of frame vectors.
template <class Real>
VELMORA_INLINE Vector<Real> combined(Real a, const Vector3& x, Real b, const Vector3& y) {
    return {a * x[0] + b * y[0], a * x[1] + b * y[1], a * x[2] + b * y[2]};
}

template <class Real>
VELMORA_INLINE Vector<Real> combined(Real a, const Vector3& x, Real b, const Vector3& y, Real c,
                                     const Vector3& z) {
    return sum(combined(a, x, b, y), scaled(c, broadcast<Real>(z)));
}

// The derivatives of an angle of a point Q at a platform: with respect to
// Q (the emitter) and to the platform's position. Degrees per metre.
template <class Real>
struct AngleRows {
    Vector<Real> byPoint;
    Vector<Real> byPlatform;
};

// Azimuth atan2(e, n) or elevation atan2(u, sqrt(e^2 + n^2)) of d = Q - P
// with e, n, u its components in the platform's frame. Moving Q by dQ
// changes them by east . dQ, ...; moving P by dP changes d by -dP and turns
// the frame: d east/dlongitude = sin(lat) north - cos(lat) up, d north =
// -sin(lat) east dlongitude - up dlatitude, d up = cos(lat) east dlongitude
// + north dlatitude; so
//   de/dP = -east + (n tan(lat) - u) east / eastRadius,
//   dn/dP = -north - e tan(lat) east / eastRadius - u north / northRadius,
//   du/dP = -up + e east / eastRadius + n north / northRadius.
template <class Real>
VELMORA_INLINE AngleRows<Real> angleRows(GeneralKind kind, const StationFrame& frame,
                                         const Vector<Real>& d) {
    const Vector<Real> east = broadcast<Real>(frame.east);
    const Vector<Real> north = broadcast<Real>(frame.north);
    const Vector<Real> up = broadcast<Real>(frame.up);
    const Real e = dot3(east, d);
    const Real n = dot3(north, d);
    const Real u = dot3(up, d);
    const double tanLat = frame.tanLatitude;
    const double overEast = 1.0 / frame.eastRadius;
    const double overNorth = 1.0 / frame.northRadius;
    const Real one = broadcast<Real>(1.0);
    const Vector<Real> de = scaled((n * tanLat - u) * overEast - 1.0, east);
    const Vector<Real> dn = combined(-(e * tanLat) * overEast, frame.east,
                                     -(u * overNorth) - 1.0, frame.north);
    const Vector<Real> du =
        combined(e * overEast, frame.east, n * overNorth, frame.north, -one, frame.up);
    const Real horizontal2 = e * e + n * n;
    if (kind == GeneralKind::azimuth) {
        const Real scale = RAD_TO_DEG / horizontal2;
        return {scaled(scale, combined(n, frame.east, -e, frame.north)),
                scaled(scale, difference(scaled(n, de), scaled(e, dn)))};
    }
    const Real horizontal = sqrt(horizontal2);
    const Real scale = RAD_TO_DEG / (horizontal2 + u * u);
    const Real across = u / horizontal;
    return {scaled(scale, combined(-(across * e), frame.east, -(across * n), frame.north,
                                   horizontal, frame.up)),
            scaled(scale, difference(scaled(horizontal, du),
                                     scaled(across, sum(scaled(e, de), scaled(n, dn)))))};
}

struct GeneralPlatformModel {
    Vector3 position;  // ECEF, m
    Vector3 velocity;  // m/s
    double positionVariance;  // m^2 per axis
    double velocityVariance;  // m^2/s^2 per axis
    StationFrame frame;       // at its geodetic position, for angles
    bool masked;              // must see the emitter above the mask
    bool measured;            // some measurement involves it
};

struct GeneralMeasurementModel {
    GeneralKind kind;
    int first;
    int second;  // -1 for an angle
    // The reference measurement's derivatives with respect to the first
    // and second platform's position and velocity, subtracted; zero
    // without calibration.
    Vector3 referencePosition[2];
    Vector3 referenceVelocity[2];
};

struct GeneralScenario {
    std::vector<GeneralPlatformModel> platforms;
    std::vector<GeneralMeasurementModel> measurements;
    std::vector<double> noise;  // measurements^2, row-major: the noise covariance
    double frequency;           // Hz
    double heightVariance;      // m^2; 0 for an exact surface
};

// The fix at one point: ECEF covariance, its east-north block and GDOP, the
// hidden platforms (bit k for platform k, as a Real).
template <class Real>
struct GeneralPointFix {
    Matrix<Real> covariance;
    Real eastEast, eastNorth, northNorth;
    Real gdop;
    Real hidden;
};

// An emitter position with its local frame.
template <class Real>
struct EmitterNode {
    Vector<Real> position;
    Vector<Real> east, north, up;
};

// Working storage for one thread, sized for the scenario.
template <class Real>
struct GeneralWork {
    explicit GeneralWork(const GeneralScenario& scenario)
        : paths(scenario.platforms.size()),
          doppler(scenario.platforms.size()),
          byEmitter(scenario.measurements.size()),
          byPosition(scenario.measurements.size()),
          byVelocity(scenario.measurements.size()),
          covariance((scenario.measurements.size() + 1) * (scenario.measurements.size() + 1)),
          rows((scenario.measurements.size() + 1) * 3) {}
    std::vector<LineOfSight<Real>> paths;
    std::vector<Vector<Real>> doppler;
    std::vector<Vector<Real>> byEmitter;
    std::vector<std::array<Vector<Real>, 2>> byPosition;
    std::vector<std::array<Vector<Real>, 2>> byVelocity;
    std::vector<Real> covariance;  // S, rows x rows
    std::vector<Real> rows;        // A, rows x unknowns
};

// Each measurement's derivatives with respect to the emitter and to its
// platforms' positions and velocities (calibration included).
template <class Real>
VELMORA_INLINE void measurementRows(const GeneralScenario& scenario, const Vector<Real>& emitter,
                                    GeneralWork<Real>& work) {
    const std::size_t count = scenario.platforms.size();
    for (std::size_t k = 0; k < count; ++k) {
        const GeneralPlatformModel& platform = scenario.platforms[k];
        if (!platform.measured) continue;
        work.paths[k] = lineOfSight(emitter, broadcast<Real>(platform.position));
        work.doppler[k] = fdoaGradient(scenario.frequency, work.paths[k].range,
                                       broadcast<Real>(platform.velocity), work.paths[k].direction);
    }
    const Real zero = broadcast<Real>(0.0);
    const Vector<Real> none{zero, zero, zero};
    const Real dopplerScale = broadcast<Real>(scenario.frequency / SPEED_OF_LIGHT);
    for (std::size_t a = 0; a < scenario.measurements.size(); ++a) {
        const GeneralMeasurementModel& m = scenario.measurements[a];
        const auto i = static_cast<std::size_t>(m.first);
        Vector<Real> byFirst = none, bySecond = none, velocityFirst = none, velocitySecond = none;
        switch (m.kind) {
            case GeneralKind::tdoa: {
                const auto j = static_cast<std::size_t>(m.second);
                work.byEmitter[a] = difference(work.paths[i].direction, work.paths[j].direction);
                byFirst = negated(work.paths[i].direction);
                bySecond = work.paths[j].direction;
                break;
            }
            case GeneralKind::fdoa: {
                const auto j = static_cast<std::size_t>(m.second);
                work.byEmitter[a] = difference(work.doppler[j], work.doppler[i]);
                byFirst = work.doppler[i];
                bySecond = negated(work.doppler[j]);
                velocityFirst = scaled(dopplerScale, work.paths[i].direction);
                velocitySecond = negated(scaled(dopplerScale, work.paths[j].direction));
                break;
            }
            case GeneralKind::azimuth:
            case GeneralKind::elevation: {
                const GeneralPlatformModel& platform = scenario.platforms[i];
                const AngleRows<Real> angle = angleRows(
                    m.kind, platform.frame, difference(emitter, broadcast<Real>(platform.position)));
                work.byEmitter[a] = angle.byPoint;
                byFirst = angle.byPlatform;
                break;
            }
        }
        work.byPosition[a] = {difference(byFirst, broadcast<Real>(m.referencePosition[0])),
                              difference(bySecond, broadcast<Real>(m.referencePosition[1]))};
        work.byVelocity[a] = {difference(velocityFirst, broadcast<Real>(m.referenceVelocity[0])),
                              difference(velocitySecond, broadcast<Real>(m.referenceVelocity[1]))};
    }
}

// Calls visit(s, t, k) for every platform k that is platform s (0 first,
// 1 second) of measurement ma and platform t of mb, in that order.
template <class Visit>
VELMORA_INLINE void forSharedPlatforms(const GeneralMeasurementModel& ma,
                                       const GeneralMeasurementModel& mb, Visit&& visit) {
    const int platformsA[2] = {ma.first, ma.second};
    const int platformsB[2] = {mb.first, mb.second};
    for (std::size_t s = 0; s < 2; ++s) {
        if (platformsA[s] < 0) continue;
        for (std::size_t t = 0; t < 2; ++t) {
            if (platformsA[s] == platformsB[t]) visit(s, t, static_cast<std::size_t>(platformsA[s]));
        }
    }
}

// S = noise + sum over platforms of the J S_k J^T of its position and
// velocity errors, the height prior last (sigmaHeight > 0).
template <class Real>
VELMORA_INLINE void measurementCovariance(const GeneralScenario& scenario, GeneralWork<Real>& work,
                                          std::size_t rows) {
    const std::size_t count = scenario.measurements.size();
    for (std::size_t a = 0; a < count; ++a) {
        const GeneralMeasurementModel& ma = scenario.measurements[a];
        for (std::size_t b = a; b < count; ++b) {
            const GeneralMeasurementModel& mb = scenario.measurements[b];
            Real entry = broadcast<Real>(scenario.noise[a * count + b]);
            forSharedPlatforms(ma, mb, [&](std::size_t s, std::size_t t, std::size_t k) {
                const GeneralPlatformModel& platform = scenario.platforms[k];
                entry = entry + platform.positionVariance *
                                    dot3(work.byPosition[a][s], work.byPosition[b][t]);
                entry = entry + platform.velocityVariance *
                                    dot3(work.byVelocity[a][s], work.byVelocity[b][t]);
            });
            work.covariance[a * rows + b] = entry;
            work.covariance[b * rows + a] = entry;
        }
    }
    if (rows > count) {
        const Real zero = broadcast<Real>(0.0);
        for (std::size_t a = 0; a < count; ++a) {
            work.covariance[a * rows + count] = zero;
            work.covariance[count * rows + a] = zero;
        }
        work.covariance[count * rows + count] = broadcast<Real>(scenario.heightVariance);
    }
}

// Below this ratio of a column's part outside the span of the earlier
// columns to its length, the measurements leave a direction undetermined.
inline constexpr double UNDETERMINED = 1e-12;

// Gram-Schmidt (modified) of the columns of a (rows x k, row-major) in
// place: a becomes Q, t (k x k, upper) the triangle; the mask where every
// column stood clear of the earlier ones.
template <class Real>
VELMORA_INLINE MaskOf<Real> orthogonalised(Real* a, std::size_t rows, std::size_t k, Real* t) {
    MaskOf<Real> determined = allLanes<Real>();
    for (std::size_t j = 0; j < k; ++j) {
        Real length2 = broadcast<Real>(0.0);
        for (std::size_t r = 0; r < rows; ++r) length2 = length2 + a[r * k + j] * a[r * k + j];
        for (std::size_t i = 0; i < j; ++i) {
            Real projection = broadcast<Real>(0.0);
            for (std::size_t r = 0; r < rows; ++r) {
                projection = projection + a[r * k + i] * a[r * k + j];
            }
            t[i * k + j] = projection;
            for (std::size_t r = 0; r < rows; ++r) {
                a[r * k + j] = a[r * k + j] - projection * a[r * k + i];
            }
        }
        Real rest2 = broadcast<Real>(0.0);
        for (std::size_t r = 0; r < rows; ++r) rest2 = rest2 + a[r * k + j] * a[r * k + j];
        const Real rest = sqrt(rest2);
        determined = determined & (rest > UNDETERMINED * sqrt(length2));
        t[j * k + j] = rest;
        const Real over = 1.0 / rest;
        for (std::size_t r = 0; r < rows; ++r) a[r * k + j] = a[r * k + j] * over;
    }
    return determined;
}

// In place: the lower Cholesky factor L of s (n x n, row-major); the mask
// where s was positive definite.
template <class Real>
VELMORA_INLINE MaskOf<Real> choleskyFactor(Real* s, std::size_t n) {
    MaskOf<Real> positive = allLanes<Real>();
    for (std::size_t j = 0; j < n; ++j) {
        Real pivot = s[j * n + j];
        for (std::size_t p = 0; p < j; ++p) pivot = pivot - s[j * n + p] * s[j * n + p];
        positive = positive & (pivot > 0.0);
        const Real root = sqrt(pivot);
        s[j * n + j] = root;
        for (std::size_t i = j + 1; i < n; ++i) {
            Real entry = s[i * n + j];
            for (std::size_t p = 0; p < j; ++p) entry = entry - s[i * n + p] * s[j * n + p];
            s[i * n + j] = entry / root;
        }
    }
    return positive;
}

// C = A^T S A (3 x 3 storage, unknowns used) of A (rows x unknowns) and S
// (rows x rows, constant or per lane), both row-major.
template <class Real, class Entry>
VELMORA_INLINE void congruent(const Real* a, const Entry* s, std::size_t rows,
                              std::size_t unknowns, Real* c) {
    const Real zero = broadcast<Real>(0.0);
    for (std::size_t i = 0; i < unknowns; ++i) {
        for (std::size_t j = 0; j < unknowns; ++j) {
            Real entry = zero;
            for (std::size_t p = 0; p < rows; ++p) {
                Real sa = zero;
                for (std::size_t q = 0; q < rows; ++q) sa = sa + s[p * rows + q] * a[q * unknowns + j];
                entry = entry + a[p * unknowns + i] * sa;
            }
            c[i * 3 + j] = entry;
        }
    }
}

// The local covariance T^-1 C T^-T (3 x 3 storage, unknowns used).
template <class Real>
VELMORA_INLINE void localCovariance(const Real* c, const Real* inverse, std::size_t unknowns,
                                    Real* local) {
    const Real zero = broadcast<Real>(0.0);
    for (std::size_t i = 0; i < unknowns; ++i) {
        for (std::size_t j = 0; j < unknowns; ++j) {
            Real entry = zero;
            for (std::size_t p = 0; p < unknowns; ++p) {
                Real inner = zero;
                for (std::size_t q = 0; q < unknowns; ++q) {
                    inner = inner + c[p * 3 + q] * inverse[j * 3 + q];
                }
                entry = entry + inverse[i * 3 + p] * inner;
            }
            local[i * 3 + j] = entry;
        }
    }
}

// The fix at an emitter node. sinElevationMask as the map rows compare
// it; work sized for the scenario. Once the fix is solved, solved(q, s,
// inverse, rows, unknowns) sees its factors: q the orthonormal columns
// (rows x unknowns), s the Cholesky factor L of S where rows > unknowns
// (the fix whitened) and S itself where not, inverse T^-1 (3 x 3
// storage); where rows < unknowns it is not called.
template <class Real, class Solved>
VELMORA_INLINE GeneralPointFix<Real> pointFix(const GeneralScenario& scenario,
                                              const EmitterNode<Real>& node,
                                              double sinElevationMask, GeneralWork<Real>& work,
                                              Solved&& solved) {
    measurementRows(scenario, node.position, work);

    Real hidden = broadcast<Real>(0.0);
    double bit = 1.0;
    for (std::size_t k = 0; k < scenario.platforms.size(); ++k, bit *= 2.0) {
        const GeneralPlatformModel& platform = scenario.platforms[k];
        if (!platform.measured || !platform.masked) continue;
        hidden = hidden + select(dot3(work.paths[k].direction, node.up) < sinElevationMask,
                                 broadcast<Real>(bit), broadcast<Real>(0.0));
    }

    const bool exact = scenario.heightVariance == 0;
    const std::size_t count = scenario.measurements.size();
    const std::size_t unknowns = exact ? 2 : 3;
    const std::size_t rows = exact ? count : count + 1;
    const Real notANumber = broadcast<Real>(NOT_A_NUMBER);
    const Real zero = broadcast<Real>(0.0);
    GeneralPointFix<Real> fix{};
    if (rows < unknowns) {
        for (Real& entry : fix.covariance) entry = notANumber;
        fix.eastEast = fix.eastNorth = fix.northNorth = fix.gdop = notANumber;
        fix.hidden = hidden;
        return fix;
    }

    measurementCovariance(scenario, work, rows);
    Real* a = work.rows.data();
    for (std::size_t r = 0; r < count; ++r) {
        a[r * unknowns] = dot3(work.byEmitter[r], node.east);
        a[r * unknowns + 1] = dot3(work.byEmitter[r], node.north);
        if (!exact) a[r * unknowns + 2] = dot3(work.byEmitter[r], node.up);
    }
    if (!exact) {
        a[count * 3] = zero;
        a[count * 3 + 1] = zero;
        a[count * 3 + 2] = broadcast<Real>(1.0);
    }

    Real* s = work.covariance.data();
    MaskOf<Real> valid = allLanes<Real>();
    if (rows > unknowns) {
        // Whitened: L^-1 A by forward substitution, column by column.
        valid = choleskyFactor(s, rows);
        for (std::size_t c = 0; c < unknowns; ++c) {
            for (std::size_t r = 0; r < rows; ++r) {
                Real entry = a[r * unknowns + c];
                for (std::size_t p = 0; p < r; ++p) {
                    entry = entry - s[r * rows + p] * a[p * unknowns + c];
                }
                a[r * unknowns + c] = entry / s[r * rows + r];
            }
        }
    }
    Real t[9] = {};
    valid = valid & orthogonalised(a, rows, unknowns, t);
    // C = Q^T S Q for a square system, I for a whitened one.
    Real c[9] = {};
    if (rows > unknowns) {
        for (std::size_t i = 0; i < unknowns; ++i) c[i * 3 + i] = broadcast<Real>(1.0);
    } else {
        congruent(a, s, rows, unknowns, c);
    }
    // T^-1, upper triangular, by back substitution.
    Real inverse[9] = {};
    for (std::size_t j = 0; j < unknowns; ++j) {
        inverse[j * 3 + j] = 1.0 / t[j * unknowns + j];
        for (std::size_t i = j; i-- > 0;) {
            Real entry = zero;
            for (std::size_t p = i + 1; p <= j; ++p) {
                entry = entry + t[i * unknowns + p] * inverse[p * 3 + j];
            }
            inverse[i * 3 + j] = -entry / t[i * unknowns + i];
        }
    }
    solved(static_cast<const Real*>(a), static_cast<const Real*>(s),
           static_cast<const Real*>(inverse), rows, unknowns);
    Real local[9] = {};
    localCovariance(c, inverse, unknowns, local);
    // ECEF: B local B^T with B's columns east, north (, up).
    const Vector<Real>* frame[3] = {&node.east, &node.north, &node.up};
    for (std::size_t x = 0; x < 3; ++x) {
        for (std::size_t y = 0; y < 3; ++y) {
            Real entry = zero;
            for (std::size_t p = 0; p < unknowns; ++p) {
                for (std::size_t q = 0; q < unknowns; ++q) {
                    entry = entry + (*frame[p])[x] * local[p * 3 + q] * (*frame[q])[y];
                }
            }
            fix.covariance[3 * x + y] = select(valid, entry, notANumber);
        }
    }
    Real trace = zero;
    for (std::size_t p = 0; p < unknowns; ++p) trace = trace + local[p * 3 + p];
    fix.eastEast = select(valid, local[0], notANumber);
    fix.eastNorth = select(valid, local[1], notANumber);
    fix.northNorth = select(valid, local[4], notANumber);
    fix.gdop = select(valid, sqrt(trace), notANumber);
    fix.hidden = hidden;
    return fix;
}

template <class Real>
VELMORA_INLINE GeneralPointFix<Real> pointFix(const GeneralScenario& scenario,
                                              const EmitterNode<Real>& node,
                                              double sinElevationMask, GeneralWork<Real>& work) {
    return pointFix(scenario, node, sinElevationMask, work,
                    [](const Real*, const Real*, const Real*, std::size_t, std::size_t) {});
}

// ---- The error budget
//
// With G = (A^T S^-1 A)^-1 A^T S^-1 the estimator of the fix with every
// error (A^-1 with as many rows as unknowns) and S = sum of parts S_k, the
// fix's local covariance G S G^T is the sum of the G S_k G^T: each part's
// spread through the same estimator. With the factors of pointFix, G =
// T^-1 Z^T, Z = L^-T Q whitened and Q otherwise, so G S_k G^T = T^-1 (Z^T
// S_k Z) T^-T.

// Z (rows x unknowns, row-major) from pointFix's factors.
template <class Real>
VELMORA_INLINE std::vector<Real> budgetColumns(const Real* q, const Real* s, std::size_t rows,
                                               std::size_t unknowns) {
    std::vector<Real> z(q, q + rows * unknowns);
    if (rows == unknowns) return z;
    // L^T Z = Q by back substitution, column by column.
    for (std::size_t c = 0; c < unknowns; ++c) {
        for (std::size_t r = rows; r-- > 0;) {
            Real entry = z[r * unknowns + c];
            for (std::size_t p = r + 1; p < rows; ++p) {
                entry = entry - s[p * rows + r] * z[p * unknowns + c];
            }
            z[r * unknowns + c] = entry / s[r * rows + r];
        }
    }
    return z;
}

// trace(G S_k G^T), m^2: the square of the GDOP that the part S_k (rows x
// rows, row-major; constant or per lane) gives the fix.
template <class Real, class Entry>
VELMORA_INLINE Real partVariance(const std::vector<Real>& z, const Real* inverse, const Entry* part,
                                 std::size_t rows, std::size_t unknowns) {
    const Real zero = broadcast<Real>(0.0);
    Real c[9] = {};
    congruent(z.data(), part, rows, unknowns, c);
    Real local[9] = {};
    localCovariance(c, inverse, unknowns, local);
    Real trace = zero;
    for (std::size_t p = 0; p < unknowns; ++p) trace = trace + local[p * 3 + p];
    return trace;
}

// The part of S that platform k's position (velocity: true) errors give,
// rows x rows; measurementRows must have filled work for the node.
template <class Real>
VELMORA_INLINE std::vector<Real> platformErrorPart(const GeneralScenario& scenario,
                                                   const GeneralWork<Real>& work, std::size_t k,
                                                   bool velocity, std::size_t rows) {
    std::vector<Real> part(rows * rows, broadcast<Real>(0.0));
    const double variance = velocity ? scenario.platforms[k].velocityVariance
                                     : scenario.platforms[k].positionVariance;
    const auto& rowsOf = velocity ? work.byVelocity : work.byPosition;
    const std::size_t count = scenario.measurements.size();
    for (std::size_t a = 0; a < count; ++a) {
        for (std::size_t b = 0; b < count; ++b) {
            forSharedPlatforms(scenario.measurements[a], scenario.measurements[b],
                               [&](std::size_t s, std::size_t t, std::size_t shared) {
                                   if (shared != k) return;
                                   part[a * rows + b] =
                                       part[a * rows + b] +
                                       variance * dot3(rowsOf[a][s], rowsOf[b][t]);
                               });
        }
    }
    return part;
}

}  // namespace velmora::internal
