/*
 * Computes how precisely three platforms locate an emitter on the Earth's surface from two Doppler
 * differences, platform 2 minus 1 and platform 3 minus 1. Both exports first turn their C records
 * into a Scenario2DFO that holds variances. The map export gives it to walkMap with mapRow2DFO,
 * which evaluates nodes in lane groups; the ellipse export gives it to ellipseExport with
 * positionCovariance2DFO, which goes through linearise2DFO for a single emitter. The two paths
 * form the same matrices in separate code, so a change to the model has to be made in both.
 */
#include "models/model_2dfo.hpp"

#include "boundary/ellipse_export.hpp"
#include "boundary/export_guard.hpp"
#include "boundary/grid.hpp"
#include "kernels/lanes.hpp"
#include "velmora.h"

namespace velmora {

Scenario2DFO makeScenario2DFO(const PlatformState& platform1, const PlatformState& platform2,
                              const PlatformState& platform3, double sigmaFreq, double sigmaPos,
                              double sigmaVel, double frequency) {
    // Each frequency difference is a difference of two measurements.
    const double differenceVariance = 2 * square(sigmaFreq);
    // Standard deviations come in and variances are stored: a sigmaFreq of 3 gives each difference
    // 2 * 9 = 18, while sigmaPos and sigmaVel are only squared. The initialiser is positional, so
    // it must follow the member order of Scenario2DFO.
    return {platform1,        platform2,        platform3, {differenceVariance, differenceVariance},
            square(sigmaPos), square(sigmaVel), frequency};
}

Linearisation2DFO linearise2DFO(const Scenario2DFO& scenario, const EcefPoint& emitter) {
    const double f = scenario.frequency;
    const PlatformState* platforms[3] = {&scenario.platform1, &scenario.platform2,
                                         &scenario.platform3};
    // Platform k + 1 is at index k. Its Doppler gradient serves both the rows of H and, up to
    // sign, the Jacobian of its own position error.
    LineOfSight paths[3];
    Vector3 doppler[3];
    for (int k = 0; k < 3; ++k) {
        paths[k] = lineOfSight(emitter, platforms[k]->position);
        doppler[k] = fdoaGradient(f, paths[k].range, platforms[k]->velocity, paths[k].direction);
    }

    // Platform 1 is subtracted in both differences. The Jacobian rows and the two noise variances
    // below must keep this order of measurements.
    const Matrix3 measurement =
        fromRows(difference(doppler[1], doppler[0]), difference(doppler[2], doppler[0]),
                 ellipsoidConstraintRow(emitter));

    // Platform 1 enters both differences with the same row, the only
    // correlation between them; platforms 2 and 3 enter one each, negated
    // (formed with -f).
    const Vector3 position2Row =
        fdoaGradient(-f, paths[1].range, platforms[1]->velocity, paths[1].direction);
    // Moving a platform changes its Doppler as the opposite move of the emitter would, hence the
    // minus for platforms 2 and 3. Platform 1 is itself subtracted, so the two signs cancel and it
    // keeps doppler[0] as it is.
    const Vector3 position3Row =
        fdoaGradient(-f, paths[2].range, platforms[2]->velocity, paths[2].direction);
    // Doppler is linear in a platform's velocity, so these rows need only the direction and f / c,
    // not the range or the velocity. Their signs follow those of the position rows.
    const Vector3 velocity1Row = scaled(f / SPEED_OF_LIGHT, paths[0].direction);
    const Vector3 velocity2Row = scaled(-f / SPEED_OF_LIGHT, paths[1].direction);
    const Vector3 velocity3Row = scaled(-f / SPEED_OF_LIGHT, paths[2].direction);
    const double positionVariance = scenario.positionVariance;
    const double velocityVariance = scenario.velocityVariance;
    // rowValues2DFO adds its spreads in this same order, positions before velocities.
    // Floating-point sums depend on their order, so reordering one place alone can make a map node
    // and a point fix differ in the last bits.
    return {measurement,
            {{{"position 1", fromRows(doppler[0], doppler[0], {}), positionVariance},
              {"position 2", fromRows(position2Row, {}, {}), positionVariance},
              {"position 3", fromRows({}, position3Row, {}), positionVariance},
              {"velocity 1", fromRows(velocity1Row, velocity1Row, {}), velocityVariance},
              {"velocity 2", fromRows(velocity2Row, {}, {}), velocityVariance},
              {"velocity 3", fromRows({}, velocity3Row, {}), velocityVariance}}},
            noiseCovariance(scenario.noise)};
}

Matrix3 positionCovariance2DFO(const Scenario2DFO& scenario, const EcefPoint& emitter) {
    return fixCovariance(linearise2DFO(scenario, emitter));
}

namespace {

// The scenario of an export's C records and values.
Scenario2DFO scenarioFromRecords(const double* platform1, const double* platform2,
                                 const double* platform3, double sigmaFreq, double sigmaPos,
                                 double sigmaVel, double frequency) {
    // Platform 1 is the reference of both differences, so exchanging it with another changes the
    // measurements. Exchanging platforms 2 and 3 only swaps the two measurements, which have equal
    // noise.
    return makeScenario2DFO(readPlatformState(platform1), readPlatformState(platform2),
                            readPlatformState(platform3), sigmaFreq, sigmaPos, sigmaVel, frequency);
}

// One row of the map, a lane vector of nodes at a time: positionCovariance2DFO in lanes,
// with the terms that are exact zeros left out and only the diagonal of P
// formed.
template <class Real>
VELMORA_LANES void rowValues2DFO(const Scenario2DFO& scenario, const MapRow& row) {
    using namespace lanes;
    using Vector = lanes::Vector<Real>;
    const ParallelCircle& circle = row.circle;
    // Scenario values are spread over the lanes once per row, outside the group loop, since they
    // are the same at every node.
    const Vector positions[3] = {broadcast<Real>(scenario.platform1.position),
                                 broadcast<Real>(scenario.platform2.position),
                                 broadcast<Real>(scenario.platform3.position)};
    const Vector velocities[3] = {broadcast<Real>(scenario.platform1.velocity),
                                  broadcast<Real>(scenario.platform2.velocity),
                                  broadcast<Real>(scenario.platform3.velocity)};
    const double f = scenario.frequency;
    const Real velocityScale = broadcast<Real>(f / SPEED_OF_LIGHT);
    const double positionVariance = scenario.positionVariance;
    const double velocityVariance = scenario.velocityVariance;
    const MeasurementNoise& noise = scenario.noise;
    // All nodes of a row lie on one circle of latitude, so this entry of the constraint row does
    // not depend on the longitude.
    const double constraintZ = constraintRowZ(circle);
    forEachGroup<Real>(row, [&](Real cosLon, Real sinLon) VELMORA_LANES_LAMBDA {
        const NodeGroup<Real> nodes = nodeGroup(circle, constraintZ, cosLon, sinLon);
        lanes::LineOfSight<Real> paths[3];
        Vector doppler[3];
        for (int k = 0; k < 3; ++k) {
            paths[k] = lineOfSight(nodes.emitter, positions[k]);
            doppler[k] = fdoaGradient(f, paths[k].range, velocities[k], paths[k].direction);
        }
        Matrix<Real> measurement = fromRows(difference(doppler[1], doppler[0]),
                                            difference(doppler[2], doppler[0]), nodes.constraint);

        // Each Jacobian has at most one distinct non-zero row; platform 1's
        // stands in both measurements. The rows of platforms 2 and 3 are
        // negated, which is exact, so their spread products are those of
        // the rows themselves.
        const Vector velocityRows[3] = {scaled(velocityScale, paths[0].direction),
                                        scaled(velocityScale, paths[1].direction),
                                        scaled(velocityScale, paths[2].direction)};
        Real positionSpread[3];
        Real velocitySpread[3];
        for (int k = 0; k < 3; ++k) {
            const Vector positionRow = k == 0 ? doppler[0] : -doppler[k];
            // The spread of a row is the variance times its squared length: a row (1, 2, 2) with
            // variance 4 gives 4 * 9 = 36.
            positionSpread[k] = spreadProduct(positionRow, positionVariance, positionRow);
            const Vector velocityRow = k == 0 ? velocityRows[0] : -velocityRows[k];
            velocitySpread[k] = spreadProduct(velocityRow, velocityVariance, velocityRow);
        }
        const Real shared = positionSpread[0] + velocitySpread[0];
        // With position spreads 4, 5, 6, velocity spreads 1, 2, 3 and noise 10 on each, shared is
        // 4 + 1 = 5 and the diagonal is 22 and 24. The brackets fix the order of addition, so
        // shared cannot replace its two terms in the diagonal without changing the rounding.
        const MeasurementCovariance<Real> covariance{
            (((positionSpread[0] + positionSpread[1]) + velocitySpread[0]) + velocitySpread[1]) +
                noise.first,
            shared, shared,
            (((positionSpread[0] + positionSpread[2]) + velocitySpread[0]) + velocitySpread[2]) +
                noise.second};
        // The inversion overwrites measurement, so H is gone from here on and gdop reads the
        // inverted form. One group can hold both invertible and singular nodes, so success is a
        // mask per lane and not a branch.
        const MaskOf<Real> completed = invert(measurement);
        return gdop(measurement, covariance, completed);
    });
}

}  // namespace

void mapRow2DFO(const Scenario2DFO& scenario, const MapRow& row, InstructionSet instructionSet) {
    // Both lane widths are instantiated from the one template and instructionSet selects between
    // them at run time, so the row code must stay valid for either Real.
    rowOn<Scenario2DFO, rowValues2DFO<lanes::LaneTypes<2>::Real>,
          rowValues2DFO<lanes::LaneTypes<4>::Real>>(instructionSet, scenario, row);
}

}  // namespace velmora

using namespace velmora;

extern "C" VELMORA_API double* GDOP_Matrix_2DFO(const double* platform1, const double* platform2,
                                                const double* platform3, const double* area,
                                                double step, double sigmaFreq, double sigmaPos,
                                                double sigmaVel, double frequency, int* gridSize) {
    return guardedExport([&] {
        const Scenario2DFO scenario = scenarioFromRecords(platform1, platform2, platform3,
                                                          sigmaFreq, sigmaPos, sigmaVel, frequency);
        // The scenario is a local of this callback, so no row may still be using it once walkMap
        // returns.
        return walkMap(area, step, gridSize, scenario, mapRow2DFO);
    });
}

extern "C" VELMORA_API double* Error_Ellipse_2DFO(const double* platform1, const double* platform2,
                                                  const double* platform3, const double* emitter,
                                                  double sigmaFreq, double sigmaPos,
                                                  double sigmaVel, double frequency,
                                                  double probability, int* pointCount) {
    return guardedExport([&] {
        const Scenario2DFO scenario = scenarioFromRecords(platform1, platform2, platform3,
                                                          sigmaFreq, sigmaPos, sigmaVel, frequency);
        // The emitter is still a raw record here, unlike the platforms. The covariance is passed
        // as a function, to be evaluated once the emitter's ECEF position is known.
        return ellipseExport(emitter, probability, pointCount, scenario, positionCovariance2DFO);
    });
}
