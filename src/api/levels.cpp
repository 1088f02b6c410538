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
// than span / count.
double roundStep(double span, double count) {
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (factor * power >= raw) return factor * power;
    }
    return 10 * power;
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
// Decimals a linear level keeps: enough for any step, none of the sums'
// last bits.
constexpr int LINEAR_DECIMALS = 12;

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
// LINEAR_DECIMALS: the first, the first plus the step, then the first
// plus n times the difference of those two, as numpy's arange sums them
// (the command line's levels were numpy's).
std::vector<double> linearLevels(double low, double high) {
    const double step = roundStep(high - low, LINEAR_INTERVALS);
    const double first = std::ceil(low / step) * step;
    const double count = std::ceil((high + step / 2 - first) / step);
    const double delta = (first + step) - first;
    std::vector<double> chosen;
    for (double n = 0; n < count; ++n) {
        const double sum = n == 0 ? first : n == 1 ? first + step : first + n * delta;
        const double level = roundedToDecimals(sum, LINEAR_DECIMALS);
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
    char text[400];
    std::snprintf(text, sizeof text, format, value);
    return text;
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
    if (metres >= 1e6) {
        const double kilometres = metres / 1000;
        return grouped(printed(std::fmod(metres, 1000) == 0 ? "%.0f" : "%.4g", kilometres)) + " km";
    }
    if (metres >= 1000) return printed("%g", metres / 1000) + " km";
    return printed("%g", metres) + " m";
}

}  // namespace velmora
