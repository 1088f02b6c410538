/*
 * Writes the messages of the API's exceptions and holds the argument checks that throw them. A
 * check returns silently or ends in reject, so the first failing requirement is the one reported.
 * Checks of compound values call the scalar ones with a longer name, such as argument +
 * ".position" and then ".x", so the message points at the exact member.
 */
#include "api/checks.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cmath>

namespace velmora {

// The base class is initialised before the members, so the message is built from both strings
// before they are moved from.
ArgumentError::ArgumentError(std::string argument, double value, std::string requirement)
    : std::invalid_argument(argument + " " + requirement + ", got " + formatNumber(value)),
      argument_(std::move(argument)),
      value_(value),
      requirement_(std::move(requirement)) {}

Cancelled::Cancelled() : std::runtime_error("velmora: cancelled") {}

// NaN and the infinities are spelled out here because fmt would write nan and inf.
std::string formatNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return fmt::format(FMT_COMPILE("{}"), value);
}

}  // namespace velmora

namespace velmora::internal {

std::string approximately(double value, int digits) {
    if (!std::isfinite(value)) return formatNumber(value);
    return fmt::format(FMT_COMPILE("{:.{}g}"), value, digits);
}

void reject(const std::string& argument, double value, const std::string& requirement) {
    throw ArgumentError(argument, value, requirement);
}

void requireFinite(const std::string& argument, double value) {
    if (!std::isfinite(value)) reject(argument, value, "must be finite");
}

void requireSigma(const std::string& argument, double value) {
    // Must come first: NaN < 0 is false, so NaN would pass the test below.
    requireFinite(argument, value);
    if (value < 0) reject(argument, value, "must be >= 0 (a standard deviation)");
}

void requireLatitude(const std::string& argument, double value) {
    requireFinite(argument, value);
    if (value < -90 || value > 90) reject(argument, value, "must lie in [-90, 90] degrees");
}

void requireLongitude(const std::string& argument, double value) {
    requireFinite(argument, value);
    if (value < -180 || value > 360) reject(argument, value, "must lie in [-180, 360] degrees");
}

void requireProbability(const std::string& argument, double value) {
    // Written as a negation so that NaN, for which both comparisons are false, is rejected too.
    if (!(value > 0 && value < 1)) reject(argument, value, "must lie strictly between 0 and 1");
}

void requireElevationMask(double value) {
    requireFinite("elevationMask", value);
    if (value < -90 || value > 90) reject("elevationMask", value, "must lie in [-90, 90] degrees");
}

void requireFinite(const std::string& argument, const EcefPoint& point) {
    requireFinite(argument + ".x", point.x);
    requireFinite(argument + ".y", point.y);
    requireFinite(argument + ".z", point.z);
}

void requireFinite(const std::string& argument, const PlatformState& state) {
    requireFinite(argument + ".position", state.position);
    requireFinite(argument + ".velocity", state.velocity);
}

void requireSite(const std::string& argument, const GeodeticPoint& point) {
    // Longitude need only be finite here, so 540 passes, whereas requireLongitude would refuse it.
    requireFinite(argument + ".longitude", point.longitude);
    requireLatitude(argument + ".latitude", point.latitude);
    requireFinite(argument + ".height", point.height);
}

void requireEmitter(const EmitterPosition& emitter) {
    requireFinite("emitter.longitude", emitter.longitude);
    requireLatitude("emitter.latitude", emitter.latitude);
}

}  // namespace velmora::internal
