// What every measurement model reduces to at one emitter position: the
// measurement matrix H (two measurement rows and the surface constraint),
// the Jacobians of the measurements with respect to each error source, and
// the covariance of the measurement noise. The fix's covariance follows the
// same way for every model.
#pragma once

#include <array>
#include <cstddef>

#include "kernels/matrix3.hpp"

namespace velmora {

// One error source: a platform's position or velocity, with per-axis
// variance `variance` (its covariance is variance * I).
struct ErrorTerm {
    const char* source;  // "position 1", "velocity 2", ...
    Matrix3 jacobian;    // d(measurements)/d(error), rows as in H
    double variance;
};

template <std::size_t Terms>
struct Linearisation {
    Matrix3 measurement;                  // H
    std::array<ErrorTerm, Terms> errors;  // in the order they are accumulated
    Matrix3 noise;                        // R_meas
};

// P = H^-1 R H^-T with R = sum of J S J^T over the error terms in order,
// then the noise added; NaN in every entry when H is singular.
template <std::size_t Terms>
Matrix3 fixCovariance(const Linearisation<Terms>& linearisation) {
    Matrix3 accumulated = ZERO_MATRIX3;
    for (const ErrorTerm& term : linearisation.errors) {
        Matrix3 spread{};
        spread[0] = spread[4] = spread[8] = term.variance;
        accumulated = add3(accumulated, congruence3(term.jacobian, spread));
    }
    return fixCovariance(linearisation.measurement, add3(accumulated, linearisation.noise));
}

// Variances of the two measured differences; the noise of one is
// independent of the other's, and the surface constraint has none.
struct MeasurementNoise {
    double first;
    double second;
};

// The noise covariance R_meas of the three rows.
constexpr Matrix3 noiseCovariance(const MeasurementNoise& noise) {
    Matrix3 covariance{};
    covariance[0] = noise.first;
    covariance[4] = noise.second;
    return covariance;
}

}  // namespace velmora
