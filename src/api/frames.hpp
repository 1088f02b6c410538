// The frames of the platform descriptions, besides those velmora.hpp gives.
#pragma once

#include "kernels/constants.hpp"
#include "velmora.hpp"

namespace velmora::internal {

// The coefficient of T in the sidereal time polynomial of IAU 1982: seconds
// of sidereal time per Julian century of UT1 beyond its whole days.
inline constexpr double GMST_SECONDS_PER_CENTURY = 8640184.812866;
inline constexpr double DAYS_PER_CENTURY = 36525;
// The Earth's rotation rate at J2000, rad/s: one revolution per sidereal
// day of 86164.09 s, the rate of sidereal time over UT1.
inline constexpr double SIDEREAL_RATE =
    (1 + GMST_SECONDS_PER_CENTURY / (DAYS_PER_CENTURY * SECONDS_PER_DAY)) * REVOLUTION /
    SECONDS_PER_DAY;
static_assert(SIDEREAL_RATE == 7.2921158553066051e-05);

// v turned by an angle about the z axis, given its cosine and sine: the
// components of a fixed vector in a frame turned by minus that angle.
inline EcefPoint turnedAboutZ(const EcefPoint& v, double cosAngle, double sinAngle) {
    return {cosAngle * v.x - sinAngle * v.y, sinAngle * v.x + cosAngle * v.y, v.z};
}

// The TEME state (m, m/s) of a two-body orbit `sinceEpoch` seconds after
// the epoch of its elements.
PlatformState keplerToTeme(const KeplerPlatform& orbit, double sinceEpoch);

}  // namespace velmora::internal
