// 2DFO: location from two frequency differences of arrival. Three moving
// platforms receive the emitter's carrier with Doppler shifts
// f_Dk = -(f/c) (v_k . u_k); the measurements are f_D2 - f_D1 and
// f_D3 - f_D1, both referred to platform 1, and the emitter is held on the
// ellipsoid by a third, noiseless row.
#pragma once

#include "boundary/records.hpp"
#include "kernels/geodesy.hpp"
#include "kernels/instruction_set.hpp"
#include "kernels/matrix3.hpp"
#include "models/linearisation.hpp"

namespace velmora {

struct Scenario2DFO {
    PlatformState platform1;  // the reference of both differences
    PlatformState platform2;
    PlatformState platform3;
    MeasurementNoise noise;   // each frequency difference: 2 sigma_f^2, Hz^2
    double positionVariance;  // sigma_p^2, m^2
    double velocityVariance;  // sigma_v^2, m^2/s^2
    double frequency;         // emitter carrier f, Hz
};

// Set-up once per call: sigmas in Hz, m, m/s; frequency in Hz.
Scenario2DFO makeScenario2DFO(const PlatformState& platform1, const PlatformState& platform2,
                              const PlatformState& platform3, double sigmaFreq, double sigmaPos,
                              double sigmaVel, double frequency);

// H, the error Jacobians (positions, then velocities, of platforms 1 to 3)
// and the noise at an emitter position.
using Linearisation2DFO = Linearisation<6>;
Linearisation2DFO linearise2DFO(const Scenario2DFO& scenario, const EcefPoint& emitter);

// ECEF position covariance of an emitter at `emitter`, m^2. NaN in every
// entry when the emitter is on a platform or the measurement matrix is
// singular (all platforms at rest, frequency 0, two platforms with the same
// position and velocity).
Matrix3 positionCovariance2DFO(const Scenario2DFO& scenario, const EcefPoint& emitter);

// GDOP, m, of every node of one map row, evaluated with the given
// instruction set; the same bits as gdop(positionCovariance2DFO(...)) at
// each node.
void mapRow2DFO(const Scenario2DFO& scenario, const MapRow& row, InstructionSet instructionSet);

}  // namespace velmora
