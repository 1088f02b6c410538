// 2X1D: location from two path differences.
//
// Two platforms at fixed positions relay the emitter's signal; a ground
// station receives it directly; a reference station at a known position
// calibrates each path through a platform. The measurements, in metres, are
//   m1 = (|P1 - E| - |P1 - B|) - (|P2 - E| - |P2 - B|)
//   m2 = (|P1 - E| - |P1 - B|) - |S - E|   (up to a constant)
// and the emitter is held on the ellipsoid by a third, noiseless row.
#pragma once

#include "kernels/geodesy.hpp"
#include "kernels/instruction_set.hpp"
#include "kernels/matrix3.hpp"
#include "models/linearisation.hpp"

namespace velmora {

// Everything about a 2X1D scenario that does not depend on the emitter.
struct Scenario2X1D {
    EcefPoint platform1;
    EcefPoint platform2;
    EcefPoint station;        // ground station, receives the emitter directly
    Vector3 calibration1;     // unit vector from the reference station to platform 1
    Vector3 calibration2;     // unit vector from the reference station to platform 2
    MeasurementNoise noise;   // each path difference: 2 (c sigma_t)^2, m^2
    double positionVariance;  // sigma_p^2, m^2
};

// Set-up once per call. platform1, platform2: ECEF, m; station, reference:
// geodetic with their own heights; sigmaTime in s; sigmaPos in m.
Scenario2X1D makeScenario2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                              const GeodeticPoint& station, const GeodeticPoint& reference,
                              double sigmaTime, double sigmaPos);

// H, the error Jacobians (positions of platforms 1 and 2) and the noise at
// an emitter position.
using Linearisation2X1D = Linearisation<2>;
Linearisation2X1D linearise2X1D(const Scenario2X1D& scenario, const EcefPoint& emitter);

// ECEF position covariance of an emitter at `emitter`, m^2. NaN in every
// entry when the emitter is on a platform or on the station, or when the
// geometry leaves the measurement matrix singular.
Matrix3 positionCovariance2X1D(const Scenario2X1D& scenario, const EcefPoint& emitter);

// GDOP, m, of every node of one map row, evaluated with the given
// instruction set; the same bits as gdop(positionCovariance2X1D(...)) at
// each node.
void mapRow2X1D(const Scenario2X1D& scenario, const MapRow& row, InstructionSet instructionSet);

}  // namespace velmora
