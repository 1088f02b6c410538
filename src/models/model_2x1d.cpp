#include "models/model_2x1d.hpp"

#include <array>

#include "boundary/ellipse_export.hpp"
#include "boundary/export_guard.hpp"
#include "boundary/grid.hpp"
#include "boundary/records.hpp"
#include "velmora.h"

namespace velmora {

Scenario2X1D makeScenario2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                              const GeodeticPoint& station, const GeodeticPoint& reference,
                              double sigmaTime, double sigmaPos) {
    const EcefPoint referenceEcef = geodeticToEcef(reference);
    return {platform1,
            platform2,
            geodeticToEcef(station),
            unitVector(difference(platform1, referenceEcef)),
            unitVector(difference(platform2, referenceEcef)),
            SPEED_OF_LIGHT * sigmaTime,
            square(sigmaPos)};
}

Matrix3 positionCovariance2X1D(const Scenario2X1D& scenario, const EcefPoint& emitter) {
    const Vector3 toPlatform1 = unitVector(difference(scenario.platform1, emitter));
    const Vector3 toPlatform2 = unitVector(difference(scenario.platform2, emitter));
    const Vector3 toStation = unitVector(difference(scenario.station, emitter));

    // Rows: derivatives of m1 and m2 with the sign reversed (the same for
    // both, and the constraint row is noiseless, so P is unchanged).
    const Matrix3 measurement = fromRows(difference(toPlatform1, toPlatform2),
                                         difference(toPlatform1, toStation),
                                         ellipsoidConstraintRow(emitter));

    // Each path difference has variance 2 (c sigma_t)^2; the two are
    // uncorrelated apart from the platform errors below.
    Matrix3 noise{};
    noise[0] = square(scenario.pathSigma);
    noise[4] = square(scenario.pathSigma);
    for (double& entry : noise) {
        entry = 2 * entry;
    }

    Matrix3 platformSpread{};
    platformSpread[0] = platformSpread[4] = platformSpread[8] = scenario.positionVariance;

    // Platform 1 lies on both measured paths, so it moves m1 and m2 alike
    // and correlates them; platform 2 lies on the path of m1 only.
    const Vector3 platform1Row = difference(toPlatform1, scenario.calibration1);
    const Matrix3 platform1Jacobian = fromRows(platform1Row, platform1Row, {});
    const Matrix3 platform2Jacobian =
        fromRows(difference(scenario.calibration2, toPlatform2), {}, {});

    Matrix3 platformErrors = add3(ZERO_MATRIX3, congruence3(platform1Jacobian, platformSpread));
    platformErrors = add3(platformErrors, congruence3(platform2Jacobian, platformSpread));

    return fixCovariance(measurement, add3(platformErrors, noise));
}

}  // namespace velmora

using namespace velmora;

extern "C" VELMORA_API double* GDOP_Matrix_2X1D(const double* platform1, const double* platform2,
                                                const double* station, const double* reference,
                                                const double* area, double step, double sigmaTime,
                                                double sigmaPos, int* gridSize) {
    return guardedExport([&] {
        const Scenario2X1D scenario =
            makeScenario2X1D(readEcefPoint(platform1), readEcefPoint(platform2),
                             readGeodeticPoint(station), readGeodeticPoint(reference), sigmaTime,
                             sigmaPos);
        return walkMap(area, step, gridSize, [&](double longitude, double latitude) {
            const Matrix3 covariance =
                positionCovariance2X1D(scenario, geodeticToEcef({longitude, latitude, 0.0}));
            return gdop(covariance);
        });
    });
}

extern "C" VELMORA_API double* Error_Ellipse_2X1D(const double* platform1, const double* platform2,
                                                  const double* station, const double* reference,
                                                  const double* emitter, double sigmaTime,
                                                  double sigmaPos, double probability,
                                                  int* pointCount) {
    return guardedExport([&] {
        const Scenario2X1D scenario =
            makeScenario2X1D(readEcefPoint(platform1), readEcefPoint(platform2),
                             readGeodeticPoint(station), readGeodeticPoint(reference), sigmaTime,
                             sigmaPos);
        return ellipseExport(emitter, probability, pointCount, [&](const EcefPoint& position) {
            return positionCovariance2X1D(scenario, position);
        });
    });
}
