// Geodetic and 3-vector kernels. Each is a pure function of its arguments
// over fixed-size arrays and gives the same doubles for the same inputs on
// every machine: the order of every sum is fixed (the build keeps the
// compiler from fusing a multiply into an add).
#pragma once

#include <array>
#include <cmath>

#include "kernels/constants.hpp"

namespace velmora {

using Vector3 = std::array<double, 3>;
// Earth-centred Earth-fixed position: x, y, z in metres.
using EcefPoint = Vector3;

struct GeodeticPoint {
    double longitude;  // degrees, any value (periodic)
    double latitude;   // degrees, [-90, 90]
    double height;     // metres above the ellipsoid
};

// x*x. Exact for every double; non-finite in, non-finite out.
constexpr double square(double x) { return x * x; }

// a - b, component by component.
constexpr Vector3 difference(const Vector3& a, const Vector3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// factor * v, component by component.
constexpr Vector3 scaled(double factor, const Vector3& v) {
    return {factor * v[0], factor * v[1], factor * v[2]};
}

// Euclidean length, the squares summed from the last component to the
// first. Overflows to +inf for components beyond about 1e154.
inline double norm3(const Vector3& v) {
    return std::sqrt(((0.0 + square(v[2])) + square(v[1])) + square(v[0]));
}

// v scaled to unit length by the reciprocal of its norm. The zero vector
// gives NaN in every component (0 * inf).
inline Vector3 unitVector(const Vector3& v) { return scaled(1.0 / norm3(v), v); }

// Dot product summed in the order 0, 1, 2.
constexpr double dot3(const Vector3& a, const Vector3& b) {
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// Range and unit direction from one point to another.
struct LineOfSight {
    double range;       // m
    Vector3 direction;  // unit vector from `from` to `to`
};

// The direction is the offset times the reciprocal of the range, exactly as
// unitVector forms it; coincident points give a NaN direction.
inline LineOfSight lineOfSight(const Vector3& from, const Vector3& to) {
    const Vector3 offset = difference(to, from);
    const double range = norm3(offset);
    return {range, scaled(1 / range, offset)};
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

// The point of the circle at the longitude whose cosine and sine are given.
constexpr EcefPoint onParallel(const ParallelCircle& circle, double cosLongitude,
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

// The third row of every measurement matrix: EARTH_A times the gradient of
// the ellipsoid condition (x^2 + y^2)/a^2 + z^2/(a^2 (1 - e^2)) = 1 at the
// emitter, i.e. the direction of the local normal scaled to be unitless.
constexpr Vector3 ellipsoidConstraintRow(const EcefPoint& emitter) {
    return {emitter[0] * TWO_OVER_EARTH_A, emitter[1] * TWO_OVER_EARTH_A,
            (emitter[2] * 2) / EARTH_A_TIMES_ONE_MINUS_E2};
}

// The z entry of the constraint row, the same at every point of a circle of
// latitude.
constexpr double constraintRowZ(const ParallelCircle& circle) {
    return ellipsoidConstraintRow({0.0, 0.0, circle.z})[2];
}

// Gradient, with respect to a stationary transmitter's position, of the
// Doppler shift -(f/c) (V . u) that a moving platform receives from it:
// (f/(r c)) (V - (V . u) u), the part of the platform velocity across the
// line of sight, scaled by the carrier over range times c. Hz/m.
//   carrier: f, Hz (pass -f for the negated gradient)
//   range: r, transmitter-to-platform distance, m (0 gives inf or NaN)
//   velocity: V, platform velocity, m/s
//   lineOfSight: u, unit vector from the transmitter to the platform
constexpr Vector3 fdoaGradient(double carrier, double range, const Vector3& velocity,
                               const Vector3& lineOfSight) {
    const double scale = carrier / (range * SPEED_OF_LIGHT);
    const Vector3 across = difference(velocity, scaled(dot3(velocity, lineOfSight), lineOfSight));
    return scaled(scale, across);
}

}  // namespace velmora
