#include <cmath>

#include "kernels/constants.hpp"
#include "velmora.hpp"

namespace velmora {

GeodeticPoint geodeticOf(const EcefPoint& position) {
    using internal::EARTH_A;
    using internal::EARTH_E2;
    const double p = std::hypot(position.x, position.y);
    // Fixed-point iteration on the latitude; the height comes from the
    // form that holds at the poles too: h = p cos(phi) + z sin(phi) -
    // a sqrt(1 - e^2 sin^2(phi)).
    double latitude = std::atan2(position.z, p * (1 - EARTH_E2));
    for (int step = 0; step < 8; ++step) {
        const double s = std::sin(latitude);
        const double normal = EARTH_A / std::sqrt(1 - EARTH_E2 * s * s);
        latitude = std::atan2(position.z + EARTH_E2 * normal * s, p);
    }
    const double s = std::sin(latitude);
    const double height =
        p * std::cos(latitude) + position.z * s - EARTH_A * std::sqrt(1 - EARTH_E2 * s * s);
    constexpr double DEGREES = 180 / 3.141592653589793;
    return {std::atan2(position.y, position.x) * DEGREES, latitude * DEGREES, height};
}

}  // namespace velmora
