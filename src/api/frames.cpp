// The Earth's rotation and the frames of the platform descriptions: TEME to
// Earth-fixed, the local east-north-up frame, two-body orbits.
#include "api/frames.hpp"

#include <cmath>

#include "kernels/constants.hpp"

namespace velmora {

namespace {

using internal::DAYS_PER_CENTURY;
using internal::DEG_TO_RAD;
using internal::GMST_SECONDS_PER_CENTURY;
using internal::SECONDS_PER_DAY;
using internal::turnedAboutZ;

// 2000-01-01T12:00:00 UTC, the origin of the sidereal time polynomial (JD
// 2451545.0 of UT1, UT1 taken as UTC), POSIX seconds.
constexpr double J2000 = 946728000;
// Sidereal angle per second of sidereal time, radians: 360 degrees a day.
constexpr double RADIANS_PER_SECOND_OF_TIME = 360 / SECONDS_PER_DAY * DEG_TO_RAD;

// Greenwich mean sidereal time of IAU 1982, in seconds of time:
//   67310.54841 + (876600 h + 8640184.812866 s) T + 0.093104 s T^2 - 6.2e-6 s T^3
// with T the Julian centuries of UT1 from J2000. The term 876600 h T is a
// whole number of days plus the time elapsed in the current day, so it is
// taken as the seconds since J2000 modulo a day, exactly.
double siderealSeconds(double sinceJ2000, double centuries) {
    const double polynomial =
        67310.54841 +
        (GMST_SECONDS_PER_CENTURY + (0.093104 + -6.2e-6 * centuries) * centuries) * centuries;
    return std::fmod(std::fmod(sinceJ2000, SECONDS_PER_DAY) + polynomial, SECONDS_PER_DAY);
}

// Seconds of sidereal time per second of UT1: d/dt of siderealSeconds.
double siderealSecondsRate(double centuries) {
    const double perCentury =
        GMST_SECONDS_PER_CENTURY + (2 * 0.093104 + 3 * -6.2e-6 * centuries) * centuries;
    return 1 + perCentury / (DAYS_PER_CENTURY * SECONDS_PER_DAY);
}

// The eccentric anomaly E, radians, of a mean anomaly M in [-pi, pi] on an
// orbit of eccentricity e in [0, 1): the root of E - e sin E = M.
double eccentricAnomaly(double meanAnomaly, double eccentricity) {
    // Newton's method on E - e sin E = M, from E = pi for the eccentric
    // orbits where E = M starts too far off.
    double anomaly = eccentricity < 0.8 ? meanAnomaly : internal::PI_TRUNCATED;
    for (int step = 0; step < 50; ++step) {
        const double change = (anomaly - eccentricity * std::sin(anomaly) - meanAnomaly) /
                              (1 - eccentricity * std::cos(anomaly));
        anomaly -= change;
        if (std::fabs(change) < 1e-15) break;
    }
    return anomaly;
}

}  // namespace

EarthRotation earthRotation(double utcSeconds) {
    const double sinceJ2000 = utcSeconds - J2000;
    const double centuries = sinceJ2000 / (DAYS_PER_CENTURY * SECONDS_PER_DAY);
    double seconds = siderealSeconds(sinceJ2000, centuries);
    if (seconds < 0) seconds += SECONDS_PER_DAY;
    return {seconds * RADIANS_PER_SECOND_OF_TIME,
            siderealSecondsRate(centuries) * RADIANS_PER_SECOND_OF_TIME};
}

PlatformState temeToEcef(const PlatformState& teme, double utcSeconds) {
    const EarthRotation rotation = earthRotation(utcSeconds);
    const double c = std::cos(rotation.angle), s = std::sin(rotation.angle);
    // The Earth-fixed frame is TEME turned eastwards by the sidereal angle.
    const EcefPoint position = turnedAboutZ(teme.position, c, -s);
    const EcefPoint turned = turnedAboutZ(teme.velocity, c, -s);
    // Less the velocity of the Earth's own rotation there, omega x r.
    return {
        position,
        {turned.x + rotation.rate * position.y, turned.y - rotation.rate * position.x, turned.z}};
}

namespace internal {

PlatformState keplerToTeme(const KeplerPlatform& orbit, double sinceEpoch) {
    const double a = orbit.semiMajorAxis, e = orbit.eccentricity;
    const double meanMotion = std::sqrt(EARTH_GM / (a * a * a));  // rad/s
    const double meanAnomaly = DEG_TO_RAD * orbit.meanAnomaly + meanMotion * sinceEpoch;
    const double anomaly = eccentricAnomaly(std::remainder(meanAnomaly, REVOLUTION), e);
    const double cosE = std::cos(anomaly), sinE = std::sin(anomaly);
    const double root = std::sqrt(1 - e * e);
    // In the orbital plane, x towards the perigee: position, and velocity
    // sqrt(GM a) / r (-sin E, sqrt(1 - e^2) cos E).
    const double speed = std::sqrt(EARTH_GM * a) / (a * (1 - e * cosE));
    const EcefPoint position{a * (cosE - e), a * root * sinE, 0};
    const EcefPoint velocity{-speed * sinE, speed * root * cosE, 0};
    // To TEME: about z by the argument of perigee, about x by the
    // inclination, about z by the right ascension of the node.
    const double w = DEG_TO_RAD * orbit.argumentOfPerigee, i = DEG_TO_RAD * orbit.inclination;
    const double node = DEG_TO_RAD * orbit.raan;
    const auto toTeme = [&](const EcefPoint& inPlane) {
        const EcefPoint p = turnedAboutZ(inPlane, std::cos(w), std::sin(w));
        const EcefPoint tilted{p.x, std::cos(i) * p.y, std::sin(i) * p.y};
        return turnedAboutZ(tilted, std::cos(node), std::sin(node));
    };
    return {toTeme(position), toTeme(velocity)};
}

}  // namespace internal

}  // namespace velmora
