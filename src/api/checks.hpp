// Argument checks of the C++ API: each throws ArgumentError naming the
// argument, the value and the requirement.
#pragma once

#include <string>

#include "velmora.hpp"

namespace velmora::internal {

// The lowest height a receiver on land may have, m above the ellipsoid:
// the shore of the Dead Sea lies about 430 m below sea level. Lower is
// inside the Earth.
inline constexpr double LOWEST_LAND = -500;

// Whether a distance from the Earth's centre, m, that lies inside the
// Earth would be above its surface read as kilometres.
inline bool looksLikeKilometres(double radius) { return radius * 1000 > 6.3e6; }

// A derived quantity as a message quotes it: `digits` significant digits
// ("6336", "-58.06", "1e+300").
std::string approximately(double value, int digits = 4);

[[noreturn]] void reject(const std::string& argument, double value, const std::string& requirement);

void requireFinite(const std::string& argument, double value);
// A standard deviation: finite and >= 0.
void requireSigma(const std::string& argument, double value);
// Degrees in [-90, 90].
void requireLatitude(const std::string& argument, double value);
// Degrees in [-180, 360].
void requireLongitude(const std::string& argument, double value);
// In (0, 1).
void requireProbability(const std::string& argument, double value);
// Degrees in [-90, 90].
void requireElevationMask(double value);

void requireFinite(const std::string& argument, const EcefPoint& point);
void requireFinite(const std::string& argument, const PlatformState& state);
// Finite, latitude in [-90, 90].
void requireSite(const std::string& argument, const GeodeticPoint& point);
void requireEmitter(const EmitterPosition& emitter);

}  // namespace velmora::internal
