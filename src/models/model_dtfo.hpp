// DTFO: location from one time difference and one frequency difference of
// arrival between two moving platforms, both calibrated against a
// reference station at a known position that transmits a carrier of its
// own. The time difference is taken as a range difference in metres; the
// emitter is held on the ellipsoid by a third, noiseless row.
#pragma once

#include <tuple>

#include "kernels/geodesy.hpp"
#include "models/linearisation.hpp"
#include "models/platform.hpp"

namespace velmora::internal {

// Direction and Doppler gradient of the reference station's signal at one
// platform: the same for every emitter position.
template <class Real = double>
struct ReferencePath {
    Vector<Real> direction;  // a_k, unit vector from the reference station to the platform
    Vector<Real> doppler;    // h_k, gradient of its Doppler shift, Hz/m
};

template <class Real = double>
struct ScenarioDTFO {
    Platform<Real> platform1;
    Platform<Real> platform2;
    ReferencePath<Real> reference1;
    ReferencePath<Real> reference2;
    MeasurementNoise noise;   // 2 (c sigma_t)^2 in m^2, 2 sigma_f^2 in Hz^2
    double positionVariance;  // sigma_p^2, m^2
    double velocityVariance;  // sigma_v^2, m^2/s^2
    double frequency;         // emitter carrier f, Hz
    double refFrequency;      // reference carrier f_B, Hz
};

inline ReferencePath<> referencePath(const EcefPoint& station, const PlatformState& platform,
                                     double refFrequency) {
    const LineOfSight<double> path = lineOfSight(station, platform.position);
    return {path.direction,
            fdoaGradient(refFrequency, path.range, platform.velocity, path.direction)};
}

template <class Real>
VELMORA_INLINE ScenarioDTFO<Real> inLanes(const ScenarioDTFO<double>& scenario) {
    const auto path = [](const ReferencePath<>& reference) VELMORA_INLINE_LAMBDA {
        return ReferencePath<Real>{broadcast<Real>(reference.direction),
                                   broadcast<Real>(reference.doppler)};
    };
    return {inLanes<Real>(scenario.platform1),
            inLanes<Real>(scenario.platform2),
            path(scenario.reference1),
            path(scenario.reference2),
            scenario.noise,
            scenario.positionVariance,
            scenario.velocityVariance,
            scenario.frequency,
            scenario.refFrequency};
}

// Set-up once per call: reference is geodetic with its own height; sigmas
// in s, Hz, m, m/s; frequencies in Hz.
inline ScenarioDTFO<> makeScenarioDTFO(const PlatformState& platform1,
                                       const PlatformState& platform2,
                                       const GeodeticPoint& reference, double sigmaTime,
                                       double sigmaFreq, double sigmaPos, double sigmaVel,
                                       double frequency, double refFrequency) {
    const EcefPoint station = geodeticToEcef(reference);
    return {platform1,
            platform2,
            referencePath(station, platform1, refFrequency),
            referencePath(station, platform2, refFrequency),
            // Each difference is a difference of two measurements.
            {2 * square(SPEED_OF_LIGHT * sigmaTime), 2 * square(sigmaFreq)},
            square(sigmaPos),
            square(sigmaVel),
            frequency,
            refFrequency};
}

// H, the error sources (positions, then velocities, of platforms 1 and 2)
// and the noise at emitter positions, handed to use(linearisation)
// (linearisation.hpp), whose result is returned. NaN where the emitter is on a
// platform or a platform on the reference station; H is singular when both
// platforms are at rest, the frequency is 0 or both platforms share a
// position.
template <class Real, class Use>
VELMORA_INLINE decltype(auto) linearise(const ScenarioDTFO<Real>& scenario,
                                        const SurfacePoint<Real>& emitter, Use&& use) {
    const double f = scenario.frequency;
    const LineOfSight<Real> path1 = lineOfSight(emitter.position, scenario.platform1.position);
    const LineOfSight<Real> path2 = lineOfSight(emitter.position, scenario.platform2.position);
    const Vector<Real> doppler1 =
        fdoaGradient(f, path1.range, scenario.platform1.velocity, path1.direction);
    const Vector<Real> doppler2 =
        fdoaGradient(f, path2.range, scenario.platform2.velocity, path2.direction);

    const Matrix<Real> measurement = fromRows(difference(path1.direction, path2.direction),
                                              difference(doppler2, doppler1), emitter.constraint);

    // Each platform error moves the emitter's path and the reference path
    // through that platform; the calibrated measurement sees the difference.
    // A position error has a time row and a frequency row, a velocity error
    // a frequency row only. The signs of the frequency rows set the cross
    // term of R between the two measurements and must stay as they are.
    const ReferencePath<Real>& reference1 = scenario.reference1;
    const ReferencePath<Real>& reference2 = scenario.reference2;
    const Real emitterScale = broadcast<Real>(f / SPEED_OF_LIGHT);
    const Real referenceScale = broadcast<Real>(scenario.refFrequency / SPEED_OF_LIGHT);
    const double positionVariance = scenario.positionVariance;
    const double velocityVariance = scenario.velocityVariance;
    const auto position1 = errorSource(difference(path1.direction, reference1.direction),
                                       difference(doppler1, reference1.doppler), positionVariance);
    const auto position2 = errorSource(difference(reference2.direction, path2.direction),
                                       difference(reference2.doppler, doppler2), positionVariance);
    // The reference terms do not depend on the emitter.
    const auto velocity1 =
        errorSource<Enters::second>(difference(scaled(emitterScale, path1.direction),
                                               scaled(referenceScale, reference1.direction)),
                                    velocityVariance);
    const auto velocity2 =
        errorSource<Enters::second>(difference(scaled(referenceScale, reference2.direction),
                                               scaled(emitterScale, path2.direction)),
                                    velocityVariance);
    return use(linearisation(measurement, std::tie(position1, position2),
                             std::tie(velocity1, velocity2), scenario.noise,
                             std::tie(path1.direction, path2.direction)));
}

inline constexpr const char* SOURCES_DTFO[] = {"position 1", "position 2", "velocity 1",
                                               "velocity 2"};

}  // namespace velmora::internal
