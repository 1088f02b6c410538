// What a model gives at emitter positions, for any of the three models
// (their scenarios and linearise() in model_*.hpp): the fix's covariance,
// and which platforms the emitter cannot see. The map walk (walk_rows.hpp)
// takes its hidden platforms from here, the fix at one point its
// covariance.
#pragma once

#include <tuple>
#include <utility>

#include "kernels/real.hpp"
#include "models/linearisation.hpp"
#include "models/model_2dfo.hpp"
#include "models/model_2x1d.hpp"
#include "models/model_dtfo.hpp"

namespace velmora::internal {

// ECEF position covariance of the fix, m^2; NaN in every entry where the
// measurement matrix is singular or a line of sight is undefined.
template <class Real, class Scenario>
VELMORA_INLINE Matrix<Real> positionCovariance(const Scenario& scenario,
                                               const SurfacePoint<Real>& emitter) {
    return linearise(scenario, emitter, [](const auto& linearisation) VELMORA_INLINE_LAMBDA {
        return fixCovariance(inverted(linearisation.measurement),
                             measurementCovariance(linearisation));
    });
}

// The platforms below the elevation mask as seen from the emitter: 2^k for
// platform k + 1, summed; 0 where every platform is seen. A platform is
// seen when the sine of its elevation, the up component of the unit line of
// sight, is at least sinElevationMask. An undefined line of sight (the
// emitter on the platform) counts as seen: its NaN fix says the rest.
//
// The platforms are taken from the tuple by index rather than through
// std::apply, whose helpers are not always inlined: a lane vector must
// never be passed to code of another instruction set.
template <class Real, class Linearisation>
VELMORA_INLINE Real hiddenPlatforms(const Linearisation& linearisation, const Vector<Real>& up,
                                    double sinElevationMask) {
    using Towards = decltype(linearisation.towardsPlatforms);
    return [&]<std::size_t... Platform>(std::index_sequence<Platform...>) VELMORA_INLINE_LAMBDA {
        Real hidden = broadcast<Real>(0.0);
        double bit = 1.0;
        ((hidden = hidden + select(dot3(std::get<Platform>(linearisation.towardsPlatforms), up) <
                                       sinElevationMask,
                                   broadcast<Real>(bit), broadcast<Real>(0.0)),
          bit *= 2.0),
         ...);
        return hidden;
    }(std::make_index_sequence<std::tuple_size_v<Towards>>());
}

// Evaluates use(linearisation, up) at one point of a circle of latitude
// (height 0) at the longitude whose cosine and sine are given, as a map
// row evaluates the node there; up is the local vertical.
template <class Scenario, class Use>
decltype(auto) atPoint(const Scenario& scenario, const ParallelCircle& circle, double cosLongitude,
                       double sinLongitude, Use&& use) {
    const CircleInLanes<double> lanes = inLanes<double>(circle);
    const SurfacePoint<double> point = surfacePoint(lanes, cosLongitude, sinLongitude);
    const Vector3 up = upAt(lanes, cosLongitude, sinLongitude);
    return linearise(scenario, point,
                     [&](const auto& linearisation) { return use(linearisation, up); });
}

// The fix of one point: its covariance and, for the elevation mask
// sinElevationMask, its hidden platforms.
struct PointFix {
    Matrix3 covariance;
    double hidden;
};

template <class Scenario>
PointFix pointFix(const Scenario& scenario, const ParallelCircle& circle, double cosLongitude,
                  double sinLongitude, double sinElevationMask) {
    return atPoint(scenario, circle, cosLongitude, sinLongitude,
                   [&](const auto& linearisation, const Vector3& up) {
                       return PointFix{fixCovariance(inverted(linearisation.measurement),
                                                     measurementCovariance(linearisation)),
                                       hiddenPlatforms(linearisation, up, sinElevationMask)};
                   });
}

// The fix of one point and the covariance of each part of its error
// budget alone (BudgetCovariances), all from the one inverted H.
struct PointBudgetFix {
    PointFix fix;
    Matrix3 noise, position, velocity;
};

template <class Scenario>
PointBudgetFix pointBudgetFix(const Scenario& scenario, const ParallelCircle& circle,
                              double cosLongitude, double sinLongitude, double sinElevationMask) {
    return atPoint(scenario, circle, cosLongitude, sinLongitude,
                   [&](const auto& linearisation, const Vector3& up) {
                       const Inverse<double> inverse = inverted(linearisation.measurement);
                       const BudgetCovariances<double> parts = budgetCovariances(linearisation);
                       return PointBudgetFix{
                           {fixCovariance(inverse, measurementCovariance(linearisation)),
                            hiddenPlatforms(linearisation, up, sinElevationMask)},
                           fixCovariance(inverse, parts.noise),
                           fixCovariance(inverse, parts.position),
                           fixCovariance(inverse, parts.velocity)};
                   });
}

}  // namespace velmora::internal
