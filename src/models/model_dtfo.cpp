/*
 * Predicts location accuracy for an emitter observed by two moving platforms through one path
 * difference and one frequency difference, both calibrated against a reference station. The
 * scenario is built once per export and keeps the two reference paths ready, since they do not
 * depend on the emitter. From there the map runs through walkMap, mapRowDTFO and the lane kernel,
 * and the ellipse through lineariseDTFO and fixCovariance. Both routes form the same error terms
 * in separate code, so a change to a Jacobian row, a scale or a variance has to be made in each.
 */
#include "models/model_dtfo.hpp"

#include "boundary/ellipse_export.hpp"
#include "boundary/export_guard.hpp"
#include "boundary/grid.hpp"
#include "kernels/lanes.hpp"
#include "velmora.h"

namespace velmora {

namespace {

// The line of sight runs from the station to the platform, the same sense as emitter to platform
// later on, so the two can be subtracted directly. The gradient uses the reference carrier, not
// the emitter's, because that is the signal travelling on this path.
ReferencePath referencePath(const EcefPoint& station, const PlatformState& platform,
                            double refFrequency) {
    const LineOfSight path = lineOfSight(station, platform.position);
    return {path.range, path.direction,
            fdoaGradient(refFrequency, path.range, platform.velocity, path.direction)};
}

}  // namespace

ScenarioDTFO makeScenarioDTFO(const PlatformState& platform1, const PlatformState& platform2,
                              const GeodeticPoint& reference, double sigmaTime, double sigmaFreq,
                              double sigmaPos, double sigmaVel, double frequency,
                              double refFrequency) {
    const EcefPoint station = geodeticToEcef(reference);
    // The two noise entries have different units: m^2 for the path difference and Hz^2 for the
    // frequency difference. A sigmaTime of 1e-7 s is 29.98 m, so the first entry is 2 x 898.8 =
    // 1797.5 m^2; a sigmaFreq of 1 Hz gives 2 Hz^2 for the second. Their order must match the
    // measurement rows, time first.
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

// Works on a single emitter position and builds every term in full, including the zero rows that
// the lane kernel leaves out. The result holds the measurement matrix, four independent error
// sources and the measurement noise.
LinearisationDTFO lineariseDTFO(const ScenarioDTFO& scenario, const EcefPoint& emitter) {
    const PlatformState& platform1 = scenario.platform1;
    const PlatformState& platform2 = scenario.platform2;
    const LineOfSight path1 = lineOfSight(emitter, platform1.position);
    const LineOfSight path2 = lineOfSight(emitter, platform2.position);
    const Vector3 doppler1 =
        fdoaGradient(scenario.frequency, path1.range, platform1.velocity, path1.direction);
    const Vector3 doppler2 =
        fdoaGradient(scenario.frequency, path2.range, platform2.velocity, path2.direction);

    // The first row is a difference of unit vectors and has no unit, the second is in Hz per
    // metre, and the third ties the emitter to the ellipsoid. The error rows below keep this
    // order.
    const Matrix3 measurement =
        fromRows(difference(path1.direction, path2.direction), difference(doppler2, doppler1),
                 ellipsoidConstraintRow(emitter));

    // Each platform error moves the emitter's path and the reference path
    // through that platform; the calibrated measurement sees the difference.
    // The signs of the frequency rows set the cross term of R between the
    // two measurements and must stay as they are.
    const ReferencePath& reference1 = scenario.reference1;
    const ReferencePath& reference2 = scenario.reference2;
    // Hz of Doppler shift per m/s of velocity along the path. At a carrier of 3 GHz this is about
    // 10, so a velocity error of 0.1 m/s along the line of sight shifts the frequency by about 1
    // Hz. The reference path has its own scale because its carrier may differ.
    const double emitterScale = scenario.frequency / SPEED_OF_LIGHT;
    const double referenceScale = scenario.refFrequency / SPEED_OF_LIGHT;
    const double positionVariance = scenario.positionVariance;
    const double velocityVariance = scenario.velocityVariance;
    // A position error enters both measurements and so correlates them; a velocity error enters
    // the frequency row only. If the emitter stood at the reference station and both carriers were
    // equal, every difference here would be zero and only the measurement noise would remain. With
    // unequal carriers the time rows would still cancel, but the frequency rows would not.
    return {measurement,
            {{{"position 1",
               fromRows(difference(path1.direction, reference1.direction),
                        difference(doppler1, reference1.doppler), {}),
               positionVariance},
              {"position 2",
               fromRows(difference(reference2.direction, path2.direction),
                        difference(reference2.doppler, doppler2), {}),
               positionVariance},
              {"velocity 1",
               fromRows({},
                        difference(scaled(emitterScale, path1.direction),
                                   scaled(referenceScale, reference1.direction)),
                        {}),
               velocityVariance},
              {"velocity 2",
               fromRows({},
                        difference(scaled(referenceScale, reference2.direction),
                                   scaled(emitterScale, path2.direction)),
                        {}),
               velocityVariance}}},
            noiseCovariance(scenario.noise)};
}

// Gives the ellipse export its full 3 by 3 covariance, with the terms between coordinates that the
// map does not form.
Matrix3 positionCovarianceDTFO(const ScenarioDTFO& scenario, const EcefPoint& emitter) {
    return fixCovariance(lineariseDTFO(scenario, emitter));
}

namespace {

// The scenario of an export's C records and values.
ScenarioDTFO scenarioFromRecords(const double* platform1, const double* platform2,
                                 const double* reference, double sigmaTime, double sigmaFreq,
                                 double sigmaPos, double sigmaVel, double frequency,
                                 double refFrequency) {
    // Six doubles in a row are passed on by position, so a swapped pair, such as the two carriers,
    // would compile without complaint.
    return makeScenarioDTFO(readPlatformState(platform1), readPlatformState(platform2),
                            readGeodeticPoint(reference), sigmaTime, sigmaFreq, sigmaPos, sigmaVel,
                            frequency, refFrequency);
}

// One row of the map, a lane vector of nodes at a time: positionCovarianceDTFO in lanes,
// with the terms that are exact zeros left out and only the diagonal of P
// formed.
template <class Real>
VELMORA_LANES void rowValuesDTFO(const ScenarioDTFO& scenario, const MapRow& row) {
    using namespace lanes;
    using Vector = lanes::Vector<Real>;
    const ParallelCircle& circle = row.circle;
    // Scenario values are the same for every node, so they are spread over the lanes once per row,
    // before the loop.
    const Vector position1 = broadcast<Real>(scenario.platform1.position);
    const Vector position2 = broadcast<Real>(scenario.platform2.position);
    const Vector velocity1 = broadcast<Real>(scenario.platform1.velocity);
    const Vector velocity2 = broadcast<Real>(scenario.platform2.velocity);
    const Vector referenceDirection1 = broadcast<Real>(scenario.reference1.direction);
    const Vector referenceDirection2 = broadcast<Real>(scenario.reference2.direction);
    const Vector referenceDoppler1 = broadcast<Real>(scenario.reference1.doppler);
    const Vector referenceDoppler2 = broadcast<Real>(scenario.reference2.doppler);
    const double f = scenario.frequency;
    const double emitterScale = f / SPEED_OF_LIGHT;
    const double referenceScale = scenario.refFrequency / SPEED_OF_LIGHT;
    // The reference terms of the velocity rows do not depend on the node.
    const Vector referenceVelocityTerm1 =
        scaled(broadcast<Real>(referenceScale), referenceDirection1);
    const Vector referenceVelocityTerm2 =
        scaled(broadcast<Real>(referenceScale), referenceDirection2);
    const double positionVariance = scenario.positionVariance;
    const double velocityVariance = scenario.velocityVariance;
    const MeasurementNoise& noise = scenario.noise;
    // The z component of the constraint row depends on the latitude alone and so is shared by the
    // whole parallel.
    const double constraintZ = constraintRowZ(circle);
    // Runs once per group of nodes and returns their GDOP values, one in each lane.
    forEachGroup<Real>(row, [&](Real cosLon, Real sinLon) VELMORA_LANES_LAMBDA {
        const NodeGroup<Real> nodes = nodeGroup(circle, constraintZ, cosLon, sinLon);
        const lanes::LineOfSight<Real> path1 = lineOfSight(nodes.emitter, position1);
        const lanes::LineOfSight<Real> path2 = lineOfSight(nodes.emitter, position2);
        const Vector doppler1 = fdoaGradient(f, path1.range, velocity1, path1.direction);
        const Vector doppler2 = fdoaGradient(f, path2.range, velocity2, path2.direction);
        Matrix<Real> measurement = fromRows(difference(path1.direction, path2.direction),
                                            difference(doppler2, doppler1), nodes.constraint);

        // Position Jacobians have a time row and a frequency row, velocity
        // Jacobians a frequency row only.
        const Vector time1 = difference(path1.direction, referenceDirection1);
        const Vector frequency1 = difference(doppler1, referenceDoppler1);
        const Vector time2 = difference(referenceDirection2, path2.direction);
        const Vector frequency2 = difference(referenceDoppler2, doppler2);
        // These rows contribute to the frequency variance only. Subtracting the reference term
        // here keeps the part of a velocity error that calibration does not remove.
        const Vector velocityRow1 = difference(
            scaled(broadcast<Real>(emitterScale), path1.direction), referenceVelocityTerm1);
        const Vector velocityRow2 = difference(
            referenceVelocityTerm2, scaled(broadcast<Real>(emitterScale), path2.direction));

        // Sums over both platforms, since their position errors are independent. Each platform
        // contributes its variance times the dot product of the two rows involved: with a variance
        // of 100 m^2 and a time row of squared length 0.02, one platform adds 2 m^2.
        const Real timeTime = spreadProduct(time1, positionVariance, time1) +
                              spreadProduct(time2, positionVariance, time2);
        const Real timeFrequency = spreadProduct(time1, positionVariance, frequency1) +
                                   spreadProduct(time2, positionVariance, frequency2);
        // Equal to timeFrequency in exact arithmetic, as the covariance is symmetric; only the
        // order of the factors differs.
        const Real frequencyTime = spreadProduct(frequency1, positionVariance, time1) +
                                   spreadProduct(frequency2, positionVariance, time2);
        // The one entry that velocity errors reach, because their time rows are zero. Regrouping
        // the sum can change the last bits of the result.
        const Real frequencyFrequency =
            ((spreadProduct(frequency1, positionVariance, frequency1) +
              spreadProduct(frequency2, positionVariance, frequency2)) +
             spreadProduct(velocityRow1, velocityVariance, velocityRow1)) +
            spreadProduct(velocityRow2, velocityVariance, velocityRow2);
        // Measurement noise is added on the diagonal only, so the correlation between the two
        // measurements comes entirely from the platform positions.
        const MeasurementCovariance<Real> covariance{noise.first + timeTime, timeFrequency,
                                                     frequencyTime,
                                                     noise.second + frequencyFrequency};
        // Replaces measurement by its inverse, which gdop then combines with the covariance, so
        // the two calls cannot change places. The mask goes along so that lanes are told apart by
        // whether their inversion completed.
        const MaskOf<Real> completed = invert(measurement);
        return gdop(measurement, covariance, completed);
    });
}

}  // namespace

void mapRowDTFO(const ScenarioDTFO& scenario, const MapRow& row, InstructionSet instructionSet) {
    // The two instantiations differ only in how many nodes they take at a time, two or four; a
    // change to the kernel reaches both.
    rowOn<ScenarioDTFO, rowValuesDTFO<lanes::LaneTypes<2>::Real>,
          rowValuesDTFO<lanes::LaneTypes<4>::Real>>(instructionSet, scenario, row);
}

}  // namespace velmora

using namespace velmora;

extern "C" VELMORA_API double* GDOP_Matrix_DTFO(const double* platform1, const double* platform2,
                                                const double* reference, const double* area,
                                                double step, double sigmaTime, double sigmaFreq,
                                                double sigmaPos, double sigmaVel, double frequency,
                                                double refFrequency, int* gridSize) {
    // The records are read within the guarded lambda, not before it, so a failure during set-up
    // takes the same way out as one during the walk.
    return guardedExport([&] {
        const ScenarioDTFO scenario =
            scenarioFromRecords(platform1, platform2, reference, sigmaTime, sigmaFreq, sigmaPos,
                                sigmaVel, frequency, refFrequency);
        return walkMap(area, step, gridSize, scenario, mapRowDTFO);
    });
}

extern "C" VELMORA_API double* Error_Ellipse_DTFO(const double* platform1, const double* platform2,
                                                  const double* reference, const double* emitter,
                                                  double sigmaTime, double sigmaFreq,
                                                  double sigmaPos, double sigmaVel,
                                                  double frequency, double refFrequency,
                                                  double probability, int* pointCount) {
    return guardedExport([&] {
        const ScenarioDTFO scenario =
            scenarioFromRecords(platform1, platform2, reference, sigmaTime, sigmaFreq, sigmaPos,
                                sigmaVel, frequency, refFrequency);
        // The covariance function is passed along with the scenario, so the shared ellipse code
        // needs to know nothing of this model's measurements.
        return ellipseExport(emitter, probability, pointCount, scenario, positionCovarianceDTFO);
    });
}
