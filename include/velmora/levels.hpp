// The contour levels of a map and how they are labelled: round numbers
// that label distinctly, 1, 2 and 5 times powers of ten on a log scale
// when the values span more than a factor of ten, evenly spaced round
// steps otherwise. Every picture, GeoJSON file and planner view chooses
// its levels here.
#ifndef VELMORA_LEVELS_HPP
#define VELMORA_LEVELS_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velmora.hpp"

namespace velmora {

// A range of values wider than this factor is shown on a log scale.
inline constexpr double LOG_SCALE_RATIO = 10.0;

// A log scale keeps at most this many levels: beyond it every other one.
inline constexpr std::size_t MOST_LOG_LEVELS = 16;

// The values a scale runs over, m: low < high for anything to be shown.
struct ValueRange {
    double low;   // m
    double high;  // m
};

// The levels of a map's contours and colour scale.
struct Levels {
    std::vector<double> values;  // m, ascending; empty when there is nothing to show
    bool logarithmic = false;    // whether the scale is logarithmic
};

// The levels of `count` values (m; NaN, infinite and non-positive ones
// ignored):
//   - `explicitLevels` when any are given (sorted), the scale logarithmic
//     when they are positive and span more than LOG_SCALE_RATIO;
//   - else round numbers from the smallest to the largest positive finite
//     value, or over `range` when given: 1, 2 and 5 times the powers of
//     ten within it on a log scale when high / low > LOG_SCALE_RATIO
//     (every other one while more than MOST_LOG_LEVELS), else the
//     multiples within it of a step of 1, 2, 2.5 or 5 times a power of
//     ten near a tenth of the span, at least two of them.
// Empty when there is nothing to show: no positive value, one value
// everywhere, a range with low >= high. ArgumentError naming
// range.low, range.high or explicitLevels[k] for a bound or level that is
// not finite.
VELMORA_CPP_API Levels contourLevels(const double* values, std::size_t count,
                                     const std::optional<ValueRange>& range = std::nullopt,
                                     const std::vector<double>& explicitLevels = {});

// A level (m) as the labels write it: the shortest decimal that reads
// back as the level, in kilometres from 1 km, thousands grouped: "500 m",
// "2 km", "2.5 km", "40.85042 km", "1,000 km", "1,234.567 km"; so no two
// levels share a label, however close.
VELMORA_CPP_API std::string levelLabel(double metres);

// A level's number as a scale in one unit writes it beside its ticks: the
// digits of levelLabel, in kilometres when `kilometres`, else in metres,
// thousands grouped, no unit: "500", "1,500", "40.85042", "0.5".
VELMORA_CPP_API std::string levelNumber(double metres, bool kilometres);

}  // namespace velmora

#endif  // VELMORA_LEVELS_HPP
