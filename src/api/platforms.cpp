// Platform descriptions: the ECEF state of each form at any instant.
#include <cmath>
#include <stdexcept>

#include "api/checks.hpp"
#include "api/frames.hpp"
#include "kernels/geodesy.hpp"

namespace velmora {

namespace {

using internal::DEG_TO_RAD;
using internal::EARTH_A;
using internal::EARTH_E2;
using internal::RAD_TO_DEG;
using internal::SECONDS_PER_DAY;
using internal::SIDEREAL_RATE;
using internal::turnedAboutZ;

template <class... Forms>
struct Overloaded : Forms... {
    using Forms::operator()...;
};
template <class... Forms>
Overloaded(Forms...) -> Overloaded<Forms...>;

// Where the track of an aircraft stops being one: a constant east velocity
// circles a pole ever faster.
constexpr double HIGHEST_TRACK_LATITUDE = 89.5;  // degrees
// The longest stretch of a track integrated in one step, m.
constexpr double TRACK_STEP = 50e3;
// The longest track, m: once round the Earth. Beyond, a constant velocity
// is no flight.
constexpr double LONGEST_TRACK = 40000e3;

// z x v: the velocity of a point at v turning about the pole at 1 rad/s.
EcefPoint aboutPole(const EcefPoint& v) { return {-v.y, v.x, 0}; }

// The Earth-fixed frame turns with the orbit's period, so the satellite's
// argument of latitude u and the Earth-fixed longitude of its node both
// run at the sidereal rate, the node westwards, less the drift:
//   r = Rz(node) Rx(i) R (cos u, sin u, 0).
// Its derivative splits into the turn of the whole orbit at the drift
// rate, which vanishes without drift, and the motion in the tilted plane
// relative to the equatorial one, which vanishes without inclination:
//   v = drift z x r + rate R Rz(node) (-(1 - cos i) sin u, -(1 - cos i) cos u, sin i cos u).
PlatformState geostationaryState(const GeostationaryPlatform& orbit, double sinceEpoch) {
    const double R = GEOSTATIONARY_RADIUS;
    const double drift = orbit.drift * DEG_TO_RAD / SECONDS_PER_DAY;  // rad/s
    const double u = SIDEREAL_RATE * sinceEpoch;
    const double node = DEG_TO_RAD * orbit.longitude + (drift - SIDEREAL_RATE) * sinceEpoch;
    const double i = DEG_TO_RAD * orbit.inclination;
    const double cu = std::cos(u), su = std::sin(u);
    const double cosNode = std::cos(node), sinNode = std::sin(node);
    const EcefPoint position =
        turnedAboutZ({R * cu, R * su * std::cos(i), R * su * std::sin(i)}, cosNode, sinNode);
    const double oneMinusCosI = 2 * std::pow(std::sin(i / 2), 2);
    const double tilt = SIDEREAL_RATE * R;
    const EcefPoint inPlane = turnedAboutZ(
        {-tilt * oneMinusCosI * su, -tilt * oneMinusCosI * cu, tilt * std::sin(i) * cu}, cosNode,
        sinNode);
    const EcefPoint turning = aboutPole(position);
    return {position,
            {drift * turning.x + inPlane.x, drift * turning.y + inPlane.y,
             drift * turning.z + inPlane.z}};
}

struct TrackPoint {
    double latitude, longitude;  // degrees
};

// How fast latitude and longitude change, degrees per second, at
// `latitude` and `height` (m) under an east and north velocity: north over
// the meridian radius of curvature M + h, east over the radius of the
// parallel (N + h) cos(latitude).
TrackPoint trackRate(double latitude, double height, const EnuVelocity& velocity) {
    const double phi = DEG_TO_RAD * latitude;
    const double w = 1 - EARTH_E2 * std::pow(std::sin(phi), 2);
    const double normal = EARTH_A / std::sqrt(w);         // N
    const double meridian = normal * (1 - EARTH_E2) / w;  // M
    return {RAD_TO_DEG * velocity.north / (meridian + height),
            RAD_TO_DEG * velocity.east / ((normal + height) * std::cos(phi))};
}

TrackPoint along(const TrackPoint& from, const TrackPoint& rate, double seconds) {
    return {from.latitude + seconds * rate.latitude, from.longitude + seconds * rate.longitude};
}

// The aircraft's latitude and longitude at `at`, `sinceEpoch` seconds on:
// fourth-order Runge-Kutta, each step at most TRACK_STEP along the ground.
TrackPoint trackPoint(const GeodeticPlatform& aircraft, double sinceEpoch, double at) {
    const EnuVelocity& v = aircraft.velocity;
    const double distance = std::hypot(v.east, v.north) * std::fabs(sinceEpoch);
    if (distance > LONGEST_TRACK) {
        internal::reject("at", at,
                         "must be within " + internal::approximately(LONGEST_TRACK / 1000, 6) +
                             " km of flight of the epoch (once round the Earth)");
    }
    const double steps = std::ceil(distance / TRACK_STEP);
    const double h = steps > 0 ? sinceEpoch / steps : 0;
    const auto rate = [&](const TrackPoint& point, double t) {
        return trackRate(point.latitude, aircraft.point.height + v.up * t, v);
    };
    TrackPoint point{aircraft.point.latitude, aircraft.point.longitude};
    for (double step = 0; step < steps; ++step) {
        const double t = step * h;
        const TrackPoint k1 = rate(point, t);
        const TrackPoint k2 = rate(along(point, k1, h / 2), t + h / 2);
        const TrackPoint k3 = rate(along(point, k2, h / 2), t + h / 2);
        const TrackPoint k4 = rate(along(point, k3, h), t + h);
        point = {point.latitude +
                     h / 6 * (k1.latitude + 2 * k2.latitude + 2 * k3.latitude + k4.latitude),
                 point.longitude +
                     h / 6 * (k1.longitude + 2 * k2.longitude + 2 * k3.longitude + k4.longitude)};
        if (std::fabs(point.latitude) > HIGHEST_TRACK_LATITUDE) {
            internal::reject("at", at,
                             "must keep the aircraft within " +
                                 formatNumber(HIGHEST_TRACK_LATITUDE) +
                                 " degrees of latitude, where its track under a constant east "
                                 "and north velocity still is one");
        }
    }
    return point;
}

PlatformState aircraftState(const GeodeticPlatform& aircraft, double sinceEpoch, double at) {
    const TrackPoint point = trackPoint(aircraft, sinceEpoch, at);
    const double height = aircraft.point.height + aircraft.velocity.up * sinceEpoch;
    const GeodeticPoint where{point.longitude, point.latitude, height};
    return {ecefOf(where), ecefVelocityOf(aircraft.velocity, where)};
}

}  // namespace

const char* formName(const PlatformDescription& platform) {
    return std::visit(Overloaded{[](const EcefPlatform&) { return "position"; },
                                 [](const GeodeticPlatform&) { return "geodetic"; },
                                 [](const GeostationaryPlatform&) { return "geostationary"; },
                                 [](const TwoLineElements&) { return "tle"; },
                                 [](const KeplerPlatform&) { return "kepler"; }},
                      platform);
}

bool movesOverTime(const PlatformDescription& platform) {
    return std::visit(Overloaded{[](const EcefPlatform&) { return false; },
                                 [](const GeodeticPlatform& aircraft) {
                                     const EnuVelocity& v = aircraft.velocity;
                                     return v.east != 0 || v.north != 0 || v.up != 0;
                                 },
                                 [](const GeostationaryPlatform& orbit) {
                                     return orbit.inclination != 0 || orbit.drift != 0;
                                 },
                                 [](const TwoLineElements&) { return true; },
                                 [](const KeplerPlatform&) { return true; }},
                      platform);
}

PlatformState platformState(const PlatformDescription& platform, double epoch, double at,
                            const TlePropagator& propagator) {
    const double sinceEpoch = at - epoch;
    return std::visit(
        Overloaded{[](const EcefPlatform& snapshot) { return snapshot.state; },
                   [&](const GeodeticPlatform& aircraft) {
                       return aircraftState(aircraft, sinceEpoch, at);
                   },
                   [&](const GeostationaryPlatform& orbit) {
                       return geostationaryState(orbit, sinceEpoch);
                   },
                   [&](const TwoLineElements& tle) {
                       if (!propagator) {
                           throw std::invalid_argument(
                               "velmora: a platform given by a TLE needs a TlePropagator (SGP4)");
                       }
                       return temeToEcef(propagator(tle, at), at);
                   },
                   [&](const KeplerPlatform& orbit) {
                       return temeToEcef(internal::keplerToTeme(orbit, sinceEpoch), at);
                   }},
        platform);
}

}  // namespace velmora
