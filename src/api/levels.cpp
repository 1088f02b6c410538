#include "velmora/levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/checks.hpp"

namespace velmora {

namespace {

// A step of 1, 2, 2.5 or 5 times a power of ten, the smallest no finer
// than span / count, and the decimal places its multiples are written in.
struct RoundStep {
    double step;
    int decimals;
};

RoundStep roundStep(double span, double count) {
    const double raw = span / count;
    const double exponent = std::floor(std::log10(raw));
    const double power = std::pow(10.0, exponent);
    // The decimals of factor x 10^exponent: 2.5 has one more.
    const auto decimalsOf = [](double factor, double tens) {
        return static_cast<int>(std::max(0.0, -tens + (factor == 2.5 ? 1 : 0)));
    };
    for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (factor * power >= raw) return {factor * power, decimalsOf(factor, exponent)};
    }
    return {10 * power, decimalsOf(1, exponent + 1)};
}

// value rounded to `decimals` decimal places, correctly: the nearest
// double to the decimal number nearest to it.
double roundedToDecimals(double value, int decimals) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return std::strtod(text, nullptr);
}

// The intervals a linear scale aims at.
constexpr double LINEAR_INTERVALS = 10;

std::vector<double> logarithmicLevels(double low, double high) {
    std::vector<double> chosen;
    const double last = std::ceil(std::log10(high));
    for (double decade = std::floor(std::log10(low)); decade <= last; ++decade) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            const double level = factor * std::pow(10.0, decade);
            if (low <= level && level <= high) chosen.push_back(level);
        }
    }
    while (chosen.size() > MOST_LOG_LEVELS) {
        std::vector<double> every;
        for (std::size_t n = 0; n < chosen.size(); n += 2) every.push_back(chosen[n]);
        chosen.swap(every);
    }
    return chosen;
}

// The multiples of the step from the first at or above low, rounded to
// the step's decimals (the sums' last bits taken off, at any magnitude):
// the first, the first plus the step, then the first plus n times the
// difference of those two, as numpy's arange sums them (the command
// line's levels were numpy's).
std::vector<double> linearLevels(double low, double high) {
    const auto [step, decimals] = roundStep(high - low, LINEAR_INTERVALS);
    const double first = std::ceil(low / step) * step;
    const double count = std::ceil((high + step / 2 - first) / step);
    const double delta = (first + step) - first;
    std::vector<double> chosen;
    for (double n = 0; n < count; ++n) {
        const double sum = n == 0 ? first : n == 1 ? first + step : first + n * delta;
        const double level = roundedToDecimals(sum, decimals);
        if (low <= level && level <= high) chosen.push_back(level);
    }
    if (chosen.size() < 2) chosen.clear();
    return chosen;
}

// A number's digits before the decimal point grouped in threes by commas.
std::string grouped(std::string text) {
    std::size_t start = text[0] == '-' ? 1 : 0;
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    for (std::size_t at = end; at > start + 3; at -= 3) text.insert(at - 3, ",");
    return text;
}

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A finite value in its shortest fixed-point form that reads back as the
// same double (40850.42, 0.0015, 1000000), or in exponent form beyond
// twenty decimals.
std::string shortestDecimal(double value) {
    char text[400];
    for (int decimals = 0; decimals <= 20; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        if (std::strtod(text, nullptr) == value) return text;
    }
    for (int digits = 1; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) return text;
    }
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A decimal text (a sign perhaps, digits, a point perhaps) divided by
// 1000: its point moved three places left, trailing zeros of the fraction
// dropped. A text in exponent form is divided as a double.
std::string thousandths(const std::string& text) {
    if (text.find('e') != std::string::npos) return shortestDecimal(std::strtod(text.c_str(), nullptr) / 1000);
    const std::size_t sign = text[0] == '-' ? 1 : 0;
    const std::size_t point = std::min(text.find('.'), text.size());
    // At least one digit before the new point.
    const std::string whole = std::string(point - sign < 4 ? 4 - (point - sign) : 0, '0') +
                              text.substr(sign, point - sign);
    std::string fraction = whole.substr(whole.size() - 3) + (point < text.size() ? text.substr(point + 1) : "");
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return text.substr(0, sign) + whole.substr(0, whole.size() - 3) +
           (fraction.empty() ? "" : "." + fraction);
}

}  // namespace

Levels contourLevels(const double* values, std::size_t count, const std::optional<ValueRange>& range,
                     const std::vector<double>& explicitLevels) {
    if (!explicitLevels.empty()) {
        for (std::size_t k = 0; k < explicitLevels.size(); ++k) {
            internal::requireFinite("explicitLevels[" + std::to_string(k) + "]", explicitLevels[k]);
        }
        Levels levels{explicitLevels, false};
        std::sort(levels.values.begin(), levels.values.end());
        levels.logarithmic = levels.values.front() > 0 &&
                             levels.values.back() / levels.values.front() > LOG_SCALE_RATIO;
        return levels;
    }
    double low = INFINITY;
    double high = -INFINITY;
    if (range) {
        internal::requireFinite("range.low", range->low);
        internal::requireFinite("range.high", range->high);
        low = range->low;
        high = range->high;
    } else {
        for (std::size_t n = 0; n < count; ++n) {
            const double value = values[n];
            if (value > 0 && value < INFINITY) {
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
    }
    if (!(high > low)) return {};
    if (low > 0 && high / low > LOG_SCALE_RATIO) return {logarithmicLevels(low, high), true};
    return {linearLevels(low, high), false};
}

std::string levelLabel(double metres) {
    if (!std::isfinite(metres)) return printed("%g", metres) + " m";
    if (metres >= 1000) return levelNumber(metres, true) + " km";
    return shortestDecimal(metres) + " m";
}

std::string levelNumber(double metres, bool kilometres) {
    if (!std::isfinite(metres)) return printed("%g", metres);
    const std::string digits = shortestDecimal(metres);
    return grouped(kilometres ? thousandths(digits) : digits);
}

}  // namespace velmora
