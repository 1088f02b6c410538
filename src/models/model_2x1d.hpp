// 2X1D: location from two path differences.
//
// Two platforms at fixed positions relay the emitter's signal; a ground
// station receives it directly; a reference station at a known position
// calibrates each path through a platform. The measurements, in metres, are
//   m1 = (|P1 - E| - |P1 - B|) - (|P2 - E| - |P2 - B|)
//   m2 = (|P1 - E| - |P1 - B|) - |S - E|   (up to a constant)
// and the emitter is held on the ellipsoid by a third, noiseless row.
#pragma once

#include <tuple>

#include "kernels/geodesy.hpp"
#include "models/linearisation.hpp"

namespace velmora::internal {

// Everything about a 2X1D scenario that does not depend on the emitter,
// its vectors as doubles or in lanes.
template <class Real = double>
struct Scenario2X1D {
    Vector<Real> platform1;  // ECEF, m
    Vector<Real> platform2;
    Vector<Real> station;       // ground station, receives the emitter directly
    Vector<Real> calibration1;  // unit vector from the reference station to platform 1
    Vector<Real> calibration2;  // unit vector from the reference station to platform 2
    MeasurementNoise noise;     // each path difference: 2 (c sigma_t)^2, m^2
    double positionVariance;    // sigma_p^2, m^2
};

template <class Real>
VELMORA_INLINE Scenario2X1D<Real> inLanes(const Scenario2X1D<double>& scenario) {
    return {broadcast<Real>(scenario.platform1),
            broadcast<Real>(scenario.platform2),
            broadcast<Real>(scenario.station),
            broadcast<Real>(scenario.calibration1),
            broadcast<Real>(scenario.calibration2),
            scenario.noise,
            scenario.positionVariance};
}

// Set-up once per call. platform1, platform2: ECEF, m; station, reference:
// geodetic with their own heights; sigmaTime in s; sigmaPos in m.
inline Scenario2X1D<> makeScenario2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                                       const GeodeticPoint& station, const GeodeticPoint& reference,
                                       double sigmaTime, double sigmaPos) {
    const EcefPoint referenceEcef = geodeticToEcef(reference);
    // Each path difference is a difference of two time measurements.
    const double pathVariance = 2 * square(SPEED_OF_LIGHT * sigmaTime);
    return {platform1,
            platform2,
            geodeticToEcef(station),
            unitVector(difference(platform1, referenceEcef)),
            unitVector(difference(platform2, referenceEcef)),
            {pathVariance, pathVariance},
            square(sigmaPos)};
}

// H, the error sources (positions of platforms 1 and 2) and the noise at
// emitter positions, handed to use(linearisation) (linearisation.hpp),
// whose result is returned. An emitter on a platform or on the station has
// a NaN line of sight, and so a NaN fix.
template <class Real, class Use>
VELMORA_INLINE decltype(auto) linearise(const Scenario2X1D<Real>& scenario,
                                        const SurfacePoint<Real>& emitter, Use&& use) {
    const Vector<Real> toPlatform1 = lineOfSight(emitter.position, scenario.platform1).direction;
    const Vector<Real> toPlatform2 = lineOfSight(emitter.position, scenario.platform2).direction;
    const Vector<Real> toStation = lineOfSight(emitter.position, scenario.station).direction;

    // Rows: derivatives of m1 and m2 with the sign reversed (the same for
    // both, and the constraint row is noiseless, so P is unchanged).
    const Matrix<Real> measurement =
        fromRows(difference(toPlatform1, toPlatform2), difference(toPlatform1, toStation),
                 emitter.constraint);

    // Platform 1 lies on both measured paths, so it moves m1 and m2 alike
    // and correlates them; platform 2 lies on the path of m1 only.
    const double variance = scenario.positionVariance;
    const auto position1 =
        errorSource<Enters::both>(difference(toPlatform1, scenario.calibration1), variance);
    const auto position2 =
        errorSource<Enters::first>(difference(scenario.calibration2, toPlatform2), variance);
    return use(linearisation(measurement, std::tie(position1, position2), std::tuple<>(),
                             scenario.noise, std::tie(toPlatform1, toPlatform2)));
}

// Names of the error sources in the order of the linearisation.
inline constexpr const char* SOURCES_2X1D[] = {"position 1", "position 2"};

}  // namespace velmora::internal
