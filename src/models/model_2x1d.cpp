/*
 * Predicts how accurately an emitter can be located from two path differences, as a GDOP map over
 * an area or as an error ellipse at one point. Both exports first turn their records into one
 * scenario, which holds what does not depend on the emitter. The map passes it to walkMap with
 * mapRow2X1D, which treats several nodes at once; the ellipse goes through linearise2X1D and
 * fixCovariance. The two routes write out the same Jacobian rows separately, so a changed row or
 * variance must be changed in both, or map and ellipse will disagree.
 */
#include "models/model_2x1d.hpp"

#include <array>

#include "boundary/ellipse_export.hpp"
#include "boundary/export_guard.hpp"
#include "boundary/grid.hpp"
#include "boundary/records.hpp"
#include "kernels/lanes.hpp"
#include "velmora.h"

namespace velmora {

Scenario2X1D makeScenario2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                              const GeodeticPoint& station, const GeodeticPoint& reference,
                              double sigmaTime, double sigmaPos) {
    // Only the two calibration directions need the reference, so its position is not stored in the
    // scenario.
    const EcefPoint referenceEcef = geodeticToEcef(reference);
    // Each path difference is a difference of two time measurements.
    const double pathVariance = 2 * square(SPEED_OF_LIGHT * sigmaTime);
    // The values are matched to the fields by position, and several neighbours share a type, so a
    // swapped pair would still compile. For the noise, a sigmaTime of 1e-8 s gives 2.998 m of
    // path, 8.988 m^2 squared and 17.98 m^2 for each difference.
    return {platform1,
            platform2,
            geodeticToEcef(station),
            unitVector(difference(platform1, referenceEcef)),
            unitVector(difference(platform2, referenceEcef)),
            {pathVariance, pathVariance},
            square(sigmaPos)};
}

Linearisation2X1D linearise2X1D(const Scenario2X1D& scenario, const EcefPoint& emitter) {
    const Vector3 toPlatform1 = unitVector(difference(scenario.platform1, emitter));
    const Vector3 toPlatform2 = unitVector(difference(scenario.platform2, emitter));
    const Vector3 toStation = unitVector(difference(scenario.station, emitter));

    // Rows: derivatives of m1 and m2 with the sign reversed (the same for
    // both, and the constraint row is noiseless, so P is unchanged).
    const Matrix3 measurement =
        fromRows(difference(toPlatform1, toPlatform2), difference(toPlatform1, toStation),
                 ellipsoidConstraintRow(emitter));

    // Platform 1 lies on both measured paths, so it moves m1 and m2 alike
    // and correlates them; platform 2 lies on the path of m1 only.
    const Vector3 platform1Row = difference(toPlatform1, scenario.calibration1);
    const double variance = scenario.positionVariance;
    // Each source's Jacobian has its rows in the order of the measurement rows, and the empty ones
    // are zero: no platform error enters the constraint. Because the calibration direction is
    // subtracted, an emitter at the reference station makes both Jacobians vanish and leaves only
    // the timing noise.
    return {measurement,
            {{{"position 1", fromRows(platform1Row, platform1Row, {}), variance},
              {"position 2", fromRows(difference(scenario.calibration2, toPlatform2), {}, {}),
               variance}}},
            noiseCovariance(scenario.noise)};
}

Matrix3 positionCovariance2X1D(const Scenario2X1D& scenario, const EcefPoint& emitter) {
    return fixCovariance(linearise2X1D(scenario, emitter));
}

namespace {

// The scenario of an export's C records and values.
Scenario2X1D scenarioFromRecords(const double* platform1, const double* platform2,
                                 const double* station, const double* reference, double sigmaTime,
                                 double sigmaPos) {
    return makeScenario2X1D(readEcefPoint(platform1), readEcefPoint(platform2),
                            readGeodeticPoint(station), readGeodeticPoint(reference), sigmaTime,
                            sigmaPos);
}

// One row of the map, a lane vector of nodes at a time: positionCovariance2X1D in lanes,
// with the terms that are exact zeros left out and only the diagonal of P
// formed.
template <class Real>
VELMORA_LANES void rowValues2X1D(const Scenario2X1D& scenario, const MapRow& row) {
    using namespace lanes;
    using Vector = lanes::Vector<Real>;
    const ParallelCircle& circle = row.circle;
    const Vector platform1 = broadcast<Real>(scenario.platform1);
    const Vector platform2 = broadcast<Real>(scenario.platform2);
    const Vector station = broadcast<Real>(scenario.station);
    const Vector calibration1 = broadcast<Real>(scenario.calibration1);
    const Vector calibration2 = broadcast<Real>(scenario.calibration2);
    const double variance = scenario.positionVariance;
    const MeasurementNoise& noise = scenario.noise;
    const double constraintZ = constraintRowZ(circle);
    // Only the longitude changes along a row, so everything that is constant on the parallel is
    // prepared above, outside the loop over the groups.
    forEachGroup<Real>(row, [&](Real cosLon, Real sinLon) VELMORA_LANES_LAMBDA {
        const NodeGroup<Real> nodes = nodeGroup(circle, constraintZ, cosLon, sinLon);
        const Vector toPlatform1 = lineOfSight(nodes.emitter, platform1).direction;
        const Vector toPlatform2 = lineOfSight(nodes.emitter, platform2).direction;
        const Vector toStation = lineOfSight(nodes.emitter, station).direction;
        // Not const, because the inversion below overwrites it.
        Matrix<Real> measurement = fromRows(difference(toPlatform1, toPlatform2),
                                            difference(toPlatform1, toStation), nodes.constraint);

        // Platform 1's Jacobian has two equal rows, platform 2's one row.
        const Vector platform1Row = difference(toPlatform1, calibration1);
        const Vector platform2Row = difference(calibration2, toPlatform2);
        const Real shared = spreadProduct(platform1Row, variance, platform1Row);
        const Real own = spreadProduct(platform2Row, variance, platform2Row);
        // The upper 2 by 2 block of the measurement covariance. With shared = 50, own = 20 and
        // both noise terms 18 it is 88, 50, 50, 68: platform 2 adds to the first variance alone,
        // while platform 1 also fills the cross terms.
        const MeasurementCovariance<Real> covariance{(shared + own) + noise.first, shared, shared,
                                                     shared + noise.second};
        // Must come before gdop, which expects the inverse in measurement; the mask carries the
        // outcome of the inversion for each lane.
        const MaskOf<Real> completed = invert(measurement);
        return gdop(measurement, covariance, completed);
    });
}

}  // namespace

void mapRow2X1D(const Scenario2X1D& scenario, const MapRow& row, InstructionSet instructionSet) {
    // One template serves both widths, two or four doubles per lane vector, and the instruction
    // set picks the instantiation at run time.
    rowOn<Scenario2X1D, rowValues2X1D<lanes::LaneTypes<2>::Real>,
          rowValues2X1D<lanes::LaneTypes<4>::Real>>(instructionSet, scenario, row);
}

}  // namespace velmora

using namespace velmora;

extern "C" VELMORA_API double* GDOP_Matrix_2X1D(const double* platform1, const double* platform2,
                                                const double* station, const double* reference,
                                                const double* area, double step, double sigmaTime,
                                                double sigmaPos, int* gridSize) {
    return guardedExport([&] {
        // Set-up runs inside the guarded lambda along with the walk, so new work that can fail
        // belongs in here too.
        const Scenario2X1D scenario =
            scenarioFromRecords(platform1, platform2, station, reference, sigmaTime, sigmaPos);
        return walkMap(area, step, gridSize, scenario, mapRow2X1D);
    });
}

extern "C" VELMORA_API double* Error_Ellipse_2X1D(const double* platform1, const double* platform2,
                                                  const double* station, const double* reference,
                                                  const double* emitter, double sigmaTime,
                                                  double sigmaPos, double probability,
                                                  int* pointCount) {
    return guardedExport([&] {
        const Scenario2X1D scenario =
            scenarioFromRecords(platform1, platform2, station, reference, sigmaTime, sigmaPos);
        // The ellipse needs the terms between coordinates as well, hence the full covariance
        // function instead of the diagonal formed for the map.
        return ellipseExport(emitter, probability, pointCount, scenario, positionCovariance2X1D);
    });
}
