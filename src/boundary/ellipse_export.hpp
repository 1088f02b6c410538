// The shape of every error-ellipse export.
#pragma once

#include <span>

#include "boundary/buffer.hpp"
#include "kernels/contour.hpp"
#include "kernels/geodesy.hpp"

namespace velmora {

// emitter: longitude, latitude in degrees (height 0).
// positionCovariance(scenario, ecef) is the model's ECEF position
// covariance there. Returns the outline, owned by the caller, and writes
// its length to pointCount; NULL with nothing written when the outline
// cannot be obtained.
template <class Scenario>
double* ellipseExport(const double* emitter, double probability, int* pointCount,
                      const Scenario& scenario,
                      Matrix3 (*positionCovariance)(const Scenario&, const EcefPoint&)) {
    ScopedDoubles outline(CONTOUR_DOUBLES);
    if (!outline.obtained()) {
        return nullptr;
    }
    const double longitude = emitter[0];
    const double latitude = emitter[1];
    const Matrix3 covariance =
        positionCovariance(scenario, geodeticToEcef({longitude, latitude, 0.0}));
    errorEllipseContour(covariance, longitude, latitude, probability,
                        std::span<double, CONTOUR_DOUBLES>(outline.get(), CONTOUR_DOUBLES));
    *pointCount = static_cast<int>(CONTOUR_DOUBLES);
    return outline.release();
}

}  // namespace velmora
