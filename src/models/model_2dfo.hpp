// 2DFO: location from two frequency differences of arrival. Three moving
// platforms receive the emitter's carrier with Doppler shifts
// f_Dk = -(f/c) (v_k . u_k); the measurements are f_D2 - f_D1 and
// f_D3 - f_D1, both referred to platform 1, and the emitter is held on the
// ellipsoid by a third, noiseless row.
#pragma once

#include <tuple>

#include "kernels/geodesy.hpp"
#include "models/linearisation.hpp"
#include "models/platform.hpp"

namespace velmora::internal {

template <class Real = double>
struct Scenario2DFO {
    Platform<Real> platform1;  // the reference of both differences
    Platform<Real> platform2;
    Platform<Real> platform3;
    MeasurementNoise noise;   // each frequency difference: 2 sigma_f^2, Hz^2
    double positionVariance;  // sigma_p^2, m^2
    double velocityVariance;  // sigma_v^2, m^2/s^2
    double frequency;         // emitter carrier f, Hz
};

template <class Real>
VELMORA_INLINE Scenario2DFO<Real> inLanes(const Scenario2DFO<double>& scenario) {
    return {inLanes<Real>(scenario.platform1),
            inLanes<Real>(scenario.platform2),
            inLanes<Real>(scenario.platform3),
            scenario.noise,
            scenario.positionVariance,
            scenario.velocityVariance,
            scenario.frequency};
}

// Set-up once per call: sigmas in Hz, m, m/s; frequency in Hz.
inline Scenario2DFO<> makeScenario2DFO(const PlatformState& platform1,
                                       const PlatformState& platform2,
                                       const PlatformState& platform3, double sigmaFreq,
                                       double sigmaPos, double sigmaVel, double frequency) {
    // Each frequency difference is a difference of two measurements.
    const double differenceVariance = 2 * square(sigmaFreq);
    return {platform1,        platform2,        platform3, {differenceVariance, differenceVariance},
            square(sigmaPos), square(sigmaVel), frequency};
}

// H, the error sources (positions, then velocities, of platforms 1 to 3)
// and the noise at emitter positions, handed to use(linearisation)
// (linearisation.hpp), whose result is returned. NaN where the emitter is on a
// platform; H is singular when all platforms are at rest, the frequency is
// 0 or two platforms share a position and velocity.
template <class Real, class Use>
VELMORA_INLINE decltype(auto) linearise(const Scenario2DFO<Real>& scenario,
                                        const SurfacePoint<Real>& emitter, Use&& use) {
    const double f = scenario.frequency;
    const Platform<Real>* platforms[3] = {&scenario.platform1, &scenario.platform2,
                                          &scenario.platform3};
    LineOfSight<Real> paths[3];
    Vector<Real> doppler[3];
    VELMORA_UNROLL
    for (int k = 0; k < 3; ++k) {
        paths[k] = lineOfSight(emitter.position, platforms[k]->position);
        doppler[k] = fdoaGradient(f, paths[k].range, platforms[k]->velocity, paths[k].direction);
    }

    const Matrix<Real> measurement = fromRows(
        difference(doppler[1], doppler[0]), difference(doppler[2], doppler[0]), emitter.constraint);

    // Platform 1 enters both differences with the same row, the only
    // correlation between them; platforms 2 and 3 enter one each, negated.
    // The negation is exact: it is the row formed with -f.
    const Real velocityScale = broadcast<Real>(f / SPEED_OF_LIGHT);
    const double positionVariance = scenario.positionVariance;
    const double velocityVariance = scenario.velocityVariance;
    const auto position1 = errorSource<Enters::both>(doppler[0], positionVariance);
    const auto position2 = errorSource<Enters::first>(negated(doppler[1]), positionVariance);
    const auto position3 = errorSource<Enters::second>(negated(doppler[2]), positionVariance);
    const auto velocity1 =
        errorSource<Enters::both>(scaled(velocityScale, paths[0].direction), velocityVariance);
    const auto velocity2 = errorSource<Enters::first>(
        negated(scaled(velocityScale, paths[1].direction)), velocityVariance);
    const auto velocity3 = errorSource<Enters::second>(
        negated(scaled(velocityScale, paths[2].direction)), velocityVariance);
    return use(linearisation(measurement, std::tie(position1, position2, position3),
                             std::tie(velocity1, velocity2, velocity3), scenario.noise,
                             std::tie(paths[0].direction, paths[1].direction, paths[2].direction)));
}

inline constexpr const char* SOURCES_2DFO[] = {"position 1", "position 2", "position 3",
                                               "velocity 1", "velocity 2", "velocity 3"};

}  // namespace velmora::internal
