// The fix covariance of each model in its defining form, independent of
// the library's code: every Jacobian a full 3x3 matrix, every J S J^T
// formed as A (S J^T) entry by entry, the terms accumulated from zero in
// their order and the noise added last, the inversion by Gauss-Jordan with
// full pivoting that stops at the first pivot d with d + 1 == 1. The
// library leaves out what adds exact zeros and evaluates several nodes at
// a time; the tests hold it to these bits.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora::defining {

using Vec = std::array<double, 3>;
using Mat = std::array<double, 9>;

// These values are part of the expected bits. DEG, for example, uses a shortened pi, and a fuller
// one would change the last digits of every position made from degrees.
constexpr double A = 6378137.4;
constexpr double E2 = 0.006694380069977785;
constexpr double DEG = 3.1415926535898 / 180;
constexpr double C = 299792458.0;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

inline Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec mul(double s, const Vec& v) { return {s * v[0], s * v[1], s * v[2]}; }
// Sums from z to x, the opposite of dot. Floating-point addition is not associative, so another
// order can change the last bit.
inline double norm(const Vec& v) {
    return std::sqrt(((0.0 + v[2] * v[2]) + v[1] * v[1]) + v[0] * v[0]);
}
// Multiplies by the reciprocal instead of dividing each entry; the two round differently.
inline Vec unit(const Vec& v) { return mul(1 / norm(v), v); }
inline double dot(const Vec& a, const Vec& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// Geodetic degrees and metres to ECEF metres. n is the radius of curvature in the prime vertical,
// and 0.9933056199300222 is 1 - E2. Longitude, latitude and height all 0 give (6378137.4, 0, 0).
inline Vec ecef(double longitude, double latitude, double height) {
    const double phi = DEG * latitude;
    const double lambda = DEG * longitude;
    const double s = std::sin(phi);
    const double n = A / std::sqrt(1.0 - (s * E2) * s);
    return {(std::cos(lambda) * (n + height)) * std::cos(phi),
            (std::sin(lambda) * (n + height)) * std::cos(phi),
            (n * 0.9933056199300222 + height) * s};
}

// Gradient of the ellipsoid (x^2 + y^2) / A + z^2 / (A (1 - E2)), the third row of every H: it
// ties the fix to the surface. The factor for x and y is 2 / A, so a point on the equator at
// longitude 0 gives about (2, 0, 0).
inline Vec constraint(const Vec& e) {
    return {e[0] * 3.1357116891210273e-07, e[1] * 3.1357116891210273e-07,
            (e[2] * 2) / 6335439.72410586};
}

// Derivative of the Doppler shift (f / C) (v . u) with respect to the platform's position, for a
// unit vector u and range r. Only velocity across the line of sight counts: v = (7000, 0, 0) with
// u = (1, 0, 0) gives zero.
inline Vec doppler(double f, double r, const Vec& v, const Vec& u) {
    return mul(f / (r * C), sub(v, mul(dot(v, u), u)));
}

inline Mat rows(const Vec& a, const Vec& b, const Vec& c) {
    return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
}

// The added 0.0 turns a first product of -0 into +0, which matters when results are compared bit
// for bit.
inline Mat product(const Mat& a, const Mat& b) {  // A B
    Mat c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] =
                ((a[3 * i] * b[j] + 0.0) + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
    return c;
}

inline Mat productTransposed(const Mat& a, const Mat& b) {  // A B^T
    Mat c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = ((a[3 * i] * b[3 * j] + 0.0) + a[3 * i + 1] * b[3 * j + 1]) +
                           a[3 * i + 2] * b[3 * j + 2];
    return c;
}

inline Mat plus(const Mat& a, const Mat& b) {
    Mat c{};
    for (int n = 0; n < 9; ++n) c[n] = a[n] + b[n];
    return c;
}

inline Mat diagonal(double a, double b, double c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }

// Gauss-Jordan with full pivoting; false, the matrix as left, at the first
// pivot d with d + 1 == 1.
inline bool invert(Mat& m) {
    auto at = [&m](int i, int j) -> double& { return m[3 * i + j]; };
    int pivotRow[3] = {};
    int pivotColumn[3] = {};
    for (int k = 0; k < 3; ++k) {
        // The comparison below is strict, so among equal entries the first in row order becomes
        // the pivot. A NaN never compares greater, so a block of nothing but NaN leaves d at 0 and
        // counts as singular.
        double d = 0;
        for (int i = k; i < 3; ++i)
            for (int j = k; j < 3; ++j)
                if (std::fabs(at(i, j)) > d) {
                    d = std::fabs(at(i, j));
                    pivotRow[k] = i;
                    pivotColumn[k] = j;
                }
        // The threshold is absolute, not relative to the matrix: a largest entry of 1e-17 vanishes
        // beside 1 and is refused, while 1e-15 is accepted.
        if (d + 1.0 == 1.0) return false;
        if (pivotRow[k] != k)
            for (int j = 0; j < 3; ++j) std::swap(at(k, j), at(pivotRow[k], j));
        if (pivotColumn[k] != k)
            for (int i = 0; i < 3; ++i) std::swap(at(i, k), at(i, pivotColumn[k]));
        // The order of these steps matters in place: the pivot row is scaled first, the other
        // entries are reduced with the old column k, and only then is that column overwritten.
        at(k, k) = 1 / at(k, k);
        for (int j = 0; j < 3; ++j)
            if (j != k) at(k, j) = at(k, j) * at(k, k);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (i != k && j != k) at(i, j) = at(i, j) - at(i, k) * at(k, j);
        for (int i = 0; i < 3; ++i)
            if (i != k) at(i, k) = -at(i, k) * at(k, k);
    }
    // Undoes the exchanges last to first with the roles swapped, since exchanging columns of a
    // matrix exchanges rows of its inverse.
    for (int k = 2; k >= 0; --k) {
        if (pivotColumn[k] != k)
            for (int j = 0; j < 3; ++j) std::swap(at(k, j), at(pivotColumn[k], j));
        if (pivotRow[k] != k)
            for (int i = 0; i < 3; ++i) std::swap(at(i, k), at(i, pivotRow[k]));
    }
    return true;
}

// R accumulated from zero over (J, variance) terms, R_meas added last, then
// P = H^-1 R H^-T; NaN in every entry when H is singular.
template <std::size_t N>
Mat covariance(Mat h, const std::array<std::pair<Mat, double>, N>& terms, const Mat& noise) {
    // h is taken by value because invert overwrites it; after success it holds the inverse used in
    // the last product.
    Mat accumulated{};
    for (const auto& [jacobian, variance] : terms) {
        accumulated = plus(
            accumulated,
            product(jacobian, productTransposed(diagonal(variance, variance, variance), jacobian)));
    }
    const Mat r = plus(accumulated, noise);
    if (!invert(h)) {
        Mat nan;
        nan.fill(NaN);
        return nan;
    }
    return product(h, productTransposed(r, h));
}

inline double gdop(const Mat& p) { return std::sqrt((p[0] + p[4]) + p[8]); }

struct Station {
    double longitude, latitude, height;
};

// Two range differences and the surface constraint. Platform 1 takes part in both differences, so
// its position error fills both rows and correlates them; platform 2 enters only the first.
inline Mat covariance2X1D(const Vec& p1, const Vec& p2, const Station& station,
                          const Station& reference, double sigmaTime, double sigmaPos,
                          double longitude, double latitude) {
    const Vec e = ecef(longitude, latitude, 0);
    const Vec s = ecef(station.longitude, station.latitude, station.height);
    const Vec b = ecef(reference.longitude, reference.latitude, reference.height);
    // Directions from the reference, against u from the emitter. A position error enters as their
    // difference, so it cancels where the two directions agree.
    const Vec w1 = unit(sub(p1, b)), w2 = unit(sub(p2, b));
    const Vec u1 = unit(sub(p1, e)), u2 = unit(sub(p2, e)), u3 = unit(sub(s, e));
    const double path = (C * sigmaTime) * (C * sigmaTime);
    // Variance in square metres, doubled below: a sigmaTime of 1e-7 s is about 29.98 m, so each
    // entry becomes about 1797.5. The constraint row stays without noise.
    Mat noise = diagonal(path, path, 0);
    for (double& entry : noise) entry = 2 * entry;
    const Vec zero{};
    const double v = sigmaPos * sigmaPos;
    return covariance<2>(
        rows(sub(u1, u2), sub(u1, u3), constraint(e)),
        {{{rows(sub(u1, w1), sub(u1, w1), zero), v}, {rows(sub(w2, u2), zero, zero), v}}}, noise);
}

struct State {
    Vec position, velocity;
};

// The first row is a range difference in metres and the second a frequency difference in hertz, so
// their variances have different units. The emitter's terms use f and the reference's use fB.
inline Mat covarianceDTFO(const State& p1, const State& p2, const Station& reference,
                          double sigmaTime, double sigmaFreq, double sigmaPos, double sigmaVel,
                          double f, double fB, double longitude, double latitude) {
    const Vec e = ecef(longitude, latitude, 0);
    const Vec b = ecef(reference.longitude, reference.latitude, reference.height);
    const double rho1 = norm(sub(p1.position, b)), rho2 = norm(sub(p2.position, b));
    const Vec a1 = mul(1 / rho1, sub(p1.position, b)), a2 = mul(1 / rho2, sub(p2.position, b));
    const Vec h1 = doppler(fB, rho1, p1.velocity, a1), h2 = doppler(fB, rho2, p2.velocity, a2);
    const double r1 = norm(sub(p1.position, e)), r2 = norm(sub(p2.position, e));
    const Vec u1 = mul(1 / r1, sub(p1.position, e)), u2 = mul(1 / r2, sub(p2.position, e));
    const Vec g1 = doppler(f, r1, p1.velocity, u1), g2 = doppler(f, r2, p2.velocity, u2);
    const Vec zero{};
    const double vp = sigmaPos * sigmaPos, vv = sigmaVel * sigmaVel;
    // The shift is linear in velocity, so its derivative is the frequency over C times the line of
    // sight, and no range appears. The first row is zero because ranges do not depend on velocity.
    const Mat jv1 = rows(zero, sub(mul(f / C, u1), mul(fB / C, a1)), zero);
    const Mat jv2 = rows(zero, sub(mul(fB / C, a2), mul(f / C, u2)), zero);
    // Both positions come before both velocities; another order of terms could round differently.
    return covariance<4>(
        rows(sub(u1, u2), sub(g2, g1), constraint(e)),
        {{{rows(sub(u1, a1), sub(g1, h1), zero), vp},
          {rows(sub(a2, u2), sub(h2, g2), zero), vp},
          {jv1, vv},
          {jv2, vv}}},
        diagonal(2 * ((C * sigmaTime) * (C * sigmaTime)), 2 * (sigmaFreq * sigmaFreq), 0));
}

// Frequency differences of platforms 2 and 3 against platform 1. Platform 1's errors therefore
// fill both measured rows, while each of the others touches only its own.
inline Mat covariance2DFO(const State& p1, const State& p2, const State& p3, double sigmaFreq,
                          double sigmaPos, double sigmaVel, double f, double longitude,
                          double latitude) {
    const Vec e = ecef(longitude, latitude, 0);
    const State* platforms[3] = {&p1, &p2, &p3};
    Vec u[3], g[3], gNegated[3];
    for (int k = 0; k < 3; ++k) {
        const double r = norm(sub(platforms[k]->position, e));
        u[k] = mul(1 / r, sub(platforms[k]->position, e));
        g[k] = doppler(f, r, platforms[k]->velocity, u[k]);
        // The same derivative with the carrier's sign reversed, for the platforms whose shift
        // enters a difference with the opposite sign to platform 1.
        gNegated[k] = doppler(-f, r, platforms[k]->velocity, u[k]);
    }
    const Vec zero{};
    const double vp = sigmaPos * sigmaPos, vv = sigmaVel * sigmaVel;
    const double noise = 2 * (sigmaFreq * sigmaFreq);
    return covariance<6>(rows(sub(g[1], g[0]), sub(g[2], g[0]), constraint(e)),
                         {{{rows(g[0], g[0], zero), vp},
                           {rows(gNegated[1], zero, zero), vp},
                           {rows(zero, gNegated[2], zero), vp},
                           {rows(mul(f / C, u[0]), mul(f / C, u[0]), zero), vv},
                           {rows(mul((-f) / C, u[1]), zero, zero), vv},
                           {rows(zero, mul((-f) / C, u[2]), zero), vv}}},
                         diagonal(noise, noise, 0));
}

}  // namespace velmora::defining
