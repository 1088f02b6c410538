/*
 * Converts positions between Earth-centred Cartesian and geodetic coordinates, and velocities
 * between the Cartesian axes and the local east, north and up axes. The public points carry
 * degrees while the trigonometry runs in radians, so the factor is applied at the edges. Both
 * velocity conversions take their matrix from one helper, so for the same point they undo each
 * other.
 */
#include <cmath>

#include "kernels/constants.hpp"
#include "kernels/geodesy.hpp"
#include "kernels/matrix3.hpp"
#include "velmora.hpp"

namespace velmora {

static_assert(EARTH_SEMI_MAJOR_AXIS == internal::EARTH_A &&
                  EARTH_ECCENTRICITY_SQUARED == internal::EARTH_E2 &&
                  SPEED_OF_LIGHT == internal::SPEED_OF_LIGHT,
              "the C++ API's constants are the core's");

GeodeticPoint geodeticOf(const EcefPoint& position) {
    using internal::EARTH_A;
    using internal::EARTH_E2;
    const double p = std::hypot(position.x, position.y);
    // Fixed-point iteration on the latitude; the height comes from the
    // form that holds at the poles too: h = p cos(phi) + z sin(phi) -
    // a sqrt(1 - e^2 sin^2(phi)).
    double latitude = std::atan2(position.z, p * (1 - EARTH_E2));
    // Eight steps are run without a convergence test. A point of height 0 starts at its exact
    // latitude, and on the polar axis p is 0, so atan2 gives 90 or -90 degrees at once.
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

EcefPoint ecefOf(const GeodeticPoint& point) {
    const internal::EcefPoint position =
        internal::geodeticToEcef({point.longitude, point.latitude, point.height});
    return {position[0], position[1], position[2]};
}

namespace {

internal::Matrix3 localFrame(const GeodeticPoint& at) {
    return internal::enuRotation(internal::DEG_TO_RAD * at.longitude,
                                 internal::DEG_TO_RAD * at.latitude);
}

}  // namespace

// The rotation's rows are the east, north and up unit vectors in ECEF.
EnuVelocity enuOf(const EcefPoint& velocity, const GeodeticPoint& at) {
    const internal::Matrix3 r = localFrame(at);
    return {r[0] * velocity.x + r[1] * velocity.y + r[2] * velocity.z,
            r[3] * velocity.x + r[4] * velocity.y + r[5] * velocity.z,
            r[6] * velocity.x + r[7] * velocity.y + r[8] * velocity.z};
}

EcefPoint ecefVelocityOf(const EnuVelocity& velocity, const GeodeticPoint& at) {
    const internal::Matrix3 r = localFrame(at);
    // The inverse of a rotation is its transpose, so this reads the matrix by columns. A velocity
    // of 1 straight up gives r[6], r[7], r[8], the up vector itself.
    return {r[0] * velocity.east + r[3] * velocity.north + r[6] * velocity.up,
            r[1] * velocity.east + r[4] * velocity.north + r[7] * velocity.up,
            r[2] * velocity.east + r[5] * velocity.north + r[8] * velocity.up};
}

}  // namespace velmora
