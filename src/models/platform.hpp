// The state of a receiving platform.
#pragma once

#include "kernels/geodesy.hpp"

namespace velmora::internal {

// ECEF position (m) and velocity (m/s), as doubles or in lanes.
template <class Real = double>
struct Platform {
    Vector<Real> position;
    Vector<Real> velocity;
};

using PlatformState = Platform<double>;

template <class Real>
VELMORA_INLINE Platform<Real> inLanes(const PlatformState& platform) {
    return {broadcast<Real>(platform.position), broadcast<Real>(platform.velocity)};
}

}  // namespace velmora::internal
