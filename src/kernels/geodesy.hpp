// Geodetic and 3-vector kernels, each written once over Real (real.hpp): a
// double for one point, a lane vector for several grid nodes at a time.
// Each is a pure function of its arguments and gives the same doubles for
// the same inputs on every machine: the order of every sum is fixed, and
// the build keeps the compiler from fusing a multiply into an add.
#pragma once

#include <array>
#include <cmath>

#include "kernels/constants.hpp"
#include "kernels/real.hpp"

namespace velmora::internal {

// A 3-vector: a double per component, or a lane vector per component.
template <class Real>
using Vector = std::array<Real, 3>;

using Vector3 = Vector<double>;
// Earth-centred Earth-fixed position: x, y, z in metres.
using EcefPoint = Vector3;

struct GeodeticPoint {
    double longitude;  // degrees, any value (periodic)
    double latitude;   // degrees, [-90, 90]
    double height;     // metres above the ellipsoid
};

// x*x. Exact for every double; non-finite in, non-finite out.
template <class Real>
VELMORA_INLINE constexpr Real square(Real x) {
    return x * x;
}

// a - b, component by component.
template <class Real>
VELMORA_INLINE constexpr Vector<Real> difference(const Vector<Real>& a, const Vector<Real>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// -v, exactly.
template <class Real>
VELMORA_INLINE constexpr Vector<Real> negated(const Vector<Real>& v) {
    return {-v[0], -v[1], -v[2]};
}

// factor * v, component by component.
template <class Real>
VELMORA_INLINE constexpr Vector<Real> scaled(Real factor, const Vector<Real>& v) {
    return {factor * v[0], factor * v[1], factor * v[2]};
}

// The same vector in every lane.
template <class Real>
VELMORA_INLINE Vector<Real> broadcast(const Vector3& v) {
    return {broadcast<Real>(v[0]), broadcast<Real>(v[1]), broadcast<Real>(v[2])};
}

// Euclidean length, the squares summed from the last component to the
// first (0 + z^2 is z^2 itself, so the sum starts there). Overflows to
// +inf for components beyond about 1e154.
template <class Real>
VELMORA_INLINE Real norm3(const Vector<Real>& v) {
    return sqrt((square(v[2]) + square(v[1])) + square(v[0]));
}

// v scaled to unit length by the reciprocal of its norm. The zero vector
// gives NaN in every component (0 * inf).
template <class Real>
VELMORA_INLINE Vector<Real> unitVector(const Vector<Real>& v) {
    return scaled(1.0 / norm3(v), v);
}

// Dot product summed in the order 0, 1, 2.
template <class Real>
VELMORA_INLINE constexpr Real dot3(const Vector<Real>& a, const Vector<Real>& b) {
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// Range and unit direction from one point to another.
template <class Real>
struct LineOfSight {
    Real range;              // m
    Vector<Real> direction;  // unit vector from `from` to `to`
};

// The direction is the offset times the reciprocal of the range, exactly as
// unitVector forms it; coincident points give a NaN direction.
template <class Real>
VELMORA_INLINE LineOfSight<Real> lineOfSight(const Vector<Real>& from, const Vector<Real>& to) {
    const Vector<Real> offset = difference(to, from);
    const Real range = norm3(offset);
    return {range, scaled(1.0 / range, offset)};
}

// The circle of latitude at a given height: what the ECEF position of a
// point on it needs besides the trigonometry of its longitude.
struct ParallelCircle {
    double cosLatitude;
    double sinLatitude;
    double normalRadius;  // N + h: the prime-vertical radius of curvature plus height, m
    double z;             // (N (1 - e^2) + h) sin(latitude), m
};

// latitude in degrees ([-90, 90]; beyond, the formula continues
// periodically), height in metres.
inline ParallelCircle parallelCircle(double latitude, double height) {
    const double radians = DEG_TO_RAD * latitude;
    const double sinLatitude = std::sin(radians);
    const double primeVerticalRadius =
        EARTH_A / std::sqrt(1.0 - (sinLatitude * EARTH_E2) * sinLatitude);
    return {std::cos(radians), sinLatitude, primeVerticalRadius + height,
            (primeVerticalRadius * ONE_MINUS_E2 + height) * sinLatitude};
}

// The point of the circle at the longitude whose cosine and sine are
// given.
inline EcefPoint onParallel(const ParallelCircle& circle, double cosLongitude,
                            double sinLongitude) {
    return {(cosLongitude * circle.normalRadius) * circle.cosLatitude,
            (sinLongitude * circle.normalRadius) * circle.cosLatitude, circle.z};
}

// ECEF position of a geodetic point on or above the reference ellipsoid.
inline EcefPoint geodeticToEcef(const GeodeticPoint& point) {
    const double longitude = DEG_TO_RAD * point.longitude;
    return onParallel(parallelCircle(point.latitude, point.height), std::cos(longitude),
                      std::sin(longitude));
}

// An angle by its sine and cosine, from std::sin and std::cos of radians.
struct SineCosine {
    double sine;
    double cosine;
};
SineCosine sineCosine(double radians);

// Rotation from ECEF to local east-north-up at longitude and latitude in
// radians: rows are the east, north and up unit vectors, row-major (a
// Matrix3 of matrix3.hpp). The same from their sines and cosines, for many
// points that share a row or a column.
std::array<double, 9> enuRotation(double longitude, double latitude);
std::array<double, 9> enuRotation(SineCosine longitude, SineCosine latitude);

// The third row of every measurement matrix: EARTH_A times the gradient of
// the ellipsoid condition (x^2 + y^2)/a^2 + z^2/(a^2 (1 - e^2)) = 1 at the
// emitter, i.e. the direction of the local normal scaled to be unitless.
template <class Real>
VELMORA_INLINE constexpr Vector<Real> ellipsoidConstraintRow(const Vector<Real>& emitter) {
    return {emitter[0] * TWO_OVER_EARTH_A, emitter[1] * TWO_OVER_EARTH_A,
            (emitter[2] * 2.0) / EARTH_A_TIMES_ONE_MINUS_E2};
}

// Gradient, with respect to a stationary transmitter's position, of the
// Doppler shift -(f/c) (V . u) that a moving platform receives from it:
// (f/(r c)) (V - (V . u) u), the part of the platform velocity across the
// line of sight, scaled by the carrier over range times c. Hz/m.
//   carrier: f, Hz (pass -f for the negated gradient)
//   range: r, transmitter-to-platform distance, m (0 gives inf or NaN)
//   velocity: V, platform velocity, m/s
//   lineOfSight: u, unit vector from the transmitter to the platform
template <class Real>
VELMORA_INLINE constexpr Vector<Real> fdoaGradient(double carrier, Real range,
                                                   const Vector<Real>& velocity,
                                                   const Vector<Real>& lineOfSight) {
    const Real scale = carrier / (range * SPEED_OF_LIGHT);
    const Vector<Real> across =
        difference(velocity, scaled(dot3(velocity, lineOfSight), lineOfSight));
    return scaled(scale, across);
}

}  // namespace velmora::internal
