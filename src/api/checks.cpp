#include "api/checks.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmora {

ArgumentError::ArgumentError(std::string argument, double value, std::string requirement)
    : std::invalid_argument(argument + " " + requirement + ", got " + formatNumber(value)),
      argument_(std::move(argument)),
      value_(value),
      requirement_(std::move(requirement)) {}

Cancelled::Cancelled() : std::runtime_error("velmora: cancelled") {}

std::string formatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest digits that read back as the same double, in scientific
    // form: "-1.2345e+02".
    char text[40];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const std::string scientific(text, written.ptr);
    const std::size_t e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    std::string result = negative ? "-" : "";
    const int count = static_cast<int>(digits.size());
    const auto zeros = [](int n) { return std::string(static_cast<std::size_t>(n), '0'); };
    if (exponent >= -4 && exponent < 16) {
        // Fixed notation, always with a decimal point.
        if (exponent >= count - 1) {
            result.append(digits).append(zeros(exponent - count + 1)).append(".0");
        } else if (exponent >= 0) {
            const auto point = static_cast<std::size_t>(exponent + 1);
            result.append(digits, 0, point).append(".").append(digits, point);
        } else {
            result.append("0.").append(zeros(-exponent - 1)).append(digits);
        }
        return result;
    }
    result.append(digits, 0, 1);
    if (count > 1) result.append(".").append(digits, 1);
    const int magnitude = std::abs(exponent);
    result.append(exponent < 0 ? "e-" : "e+")
        .append(magnitude < 10 ? "0" : "")
        .append(std::to_string(magnitude));
    return result;
}

}  // namespace velmora

namespace velmora::internal {

std::string approximately(double value, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

void reject(const std::string& argument, double value, const std::string& requirement) {
    throw ArgumentError(argument, value, requirement);
}

void requireFinite(const std::string& argument, double value) {
    if (!std::isfinite(value)) reject(argument, value, "must be finite");
}

void requireSigma(const std::string& argument, double value) {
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
    requireFinite(argument + ".longitude", point.longitude);
    requireLatitude(argument + ".latitude", point.latitude);
    requireFinite(argument + ".height", point.height);
}

void requireEmitter(const EmitterPosition& emitter) {
    requireFinite("emitter.longitude", emitter.longitude);
    requireLatitude("emitter.latitude", emitter.latitude);
}

}  // namespace velmora::internal
