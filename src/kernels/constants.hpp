// Physical and geodetic constants, in their defining form. The values are
// those the library's numbers are defined with; the static_asserts pin the
// doubles they must round to, so a change of form can never move a digit.
#pragma once

namespace velmora::internal {

// pi cut to 3.1415926535898, the value every angle conversion uses.
inline constexpr double PI_TRUNCATED = 3.1415926535898;

// Semi-major axis of the reference ellipsoid, m (6378137.4, not 6378137.0).
inline constexpr double EARTH_A = 6378137.4;
// First eccentricity squared of the reference ellipsoid.
inline constexpr double EARTH_E2 = 0.006694380069977785;
// 1 - e^2, the ratio (b/a)^2 of the squared polar and equatorial radii.
inline constexpr double ONE_MINUS_E2 = 1.0 - EARTH_E2;

// Degrees to radians.
inline constexpr double DEG_TO_RAD = PI_TRUNCATED / 180;
// Radians to degrees.
inline constexpr double RAD_TO_DEG = 180 / PI_TRUNCATED;

// Speed of light in vacuum, m/s (exact by the definition of the metre).
inline constexpr double SPEED_OF_LIGHT = 299792458.0;

// Factors of the ellipsoid-surface constraint row: a times the gradient of
// (x^2 + y^2)/a^2 + z^2/(a^2 (1 - e^2)) is (2x/a, 2y/a, 2z/(a (1 - e^2))).
inline constexpr double TWO_OVER_EARTH_A = 2 / EARTH_A;
inline constexpr double EARTH_A_TIMES_ONE_MINUS_E2 = EARTH_A * ONE_MINUS_E2;

// Seconds in a day of UTC as POSIX time counts it.
inline constexpr double SECONDS_PER_DAY = 86400.0;
// The Earth's gravitational parameter GM, m^3/s^2 (IERS Conventions 2010,
// WGS 84: the atmosphere included).
inline constexpr double EARTH_GM = 3.986004418e14;
// One revolution, radians, from the same pi as every angle conversion.
inline constexpr double REVOLUTION = 2 * PI_TRUNCATED;

static_assert(ONE_MINUS_E2 == 0.9933056199300222);
static_assert(DEG_TO_RAD == 0.017453292519943334);
static_assert(RAD_TO_DEG == 57.295779513082195);
static_assert(TWO_OVER_EARTH_A == 3.1357116891210273e-07);
static_assert(EARTH_A_TIMES_ONE_MINUS_E2 == 6335439.72410586);

}  // namespace velmora::internal
