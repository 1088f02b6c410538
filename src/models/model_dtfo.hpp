// DTFO: location from one time difference and one frequency difference of
// arrival between two moving platforms, both calibrated against a
// reference station at a known position that transmits a carrier of its
// own. The time difference is taken as a range difference in metres; the
// emitter is held on the ellipsoid by a third, noiseless row.
#pragma once

#include "boundary/records.hpp"
#include "kernels/geodesy.hpp"
#include "kernels/instruction_set.hpp"
#include "kernels/matrix3.hpp"
#include "models/linearisation.hpp"

namespace velmora {

// Range, direction and Doppler gradient of the reference station's signal
// at one platform: the same for every emitter position.
struct ReferencePath {
    double range;       // rho_k, m
    Vector3 direction;  // a_k, unit vector from the reference station to the platform
    Vector3 doppler;    // h_k, gradient of its Doppler shift, Hz/m
};

struct ScenarioDTFO {
    PlatformState platform1;
    PlatformState platform2;
    ReferencePath reference1;
    ReferencePath reference2;
    MeasurementNoise noise;   // 2 (c sigma_t)^2 in m^2, 2 sigma_f^2 in Hz^2
    double positionVariance;  // sigma_p^2, m^2
    double velocityVariance;  // sigma_v^2, m^2/s^2
    double frequency;         // emitter carrier f, Hz
    double refFrequency;      // reference carrier f_B, Hz
};

// Set-up once per call: reference is geodetic with its own height; sigmas
// in s, Hz, m, m/s; frequencies in Hz.
ScenarioDTFO makeScenarioDTFO(const PlatformState& platform1, const PlatformState& platform2,
                              const GeodeticPoint& reference, double sigmaTime, double sigmaFreq,
                              double sigmaPos, double sigmaVel, double frequency,
                              double refFrequency);

// H, the error Jacobians (positions, then velocities, of platforms 1 and 2)
// and the noise at an emitter position.
using LinearisationDTFO = Linearisation<4>;
LinearisationDTFO lineariseDTFO(const ScenarioDTFO& scenario, const EcefPoint& emitter);

// ECEF position covariance of an emitter at `emitter`, m^2. NaN in every
// entry when the emitter is on a platform, a platform is on the reference
// station, or the measurement matrix is singular (both platforms at rest,
// frequency 0, both platforms at one position).
Matrix3 positionCovarianceDTFO(const ScenarioDTFO& scenario, const EcefPoint& emitter);

// GDOP, m, of every node of one map row, evaluated with the given
// instruction set; the same bits as gdop(positionCovarianceDTFO(...)) at
// each node.
void mapRowDTFO(const ScenarioDTFO& scenario, const MapRow& row, InstructionSet instructionSet);

}  // namespace velmora
