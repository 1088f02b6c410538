// The colours of a map: matplotlib's viridis, and where a value falls on
// a scale running from the first contour level to the last, as the
// command line's pictures colour it.
#ifndef VELMORA_COLOURS_HPP
#define VELMORA_COLOURS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora.hpp"
#include "velmora/levels.hpp"

namespace velmora {

// Red, green and blue, 0 to 255.
using Rgb = std::array<std::uint8_t, 3>;

// The entries of the colour table.
inline constexpr std::size_t VIRIDIS_SIZE = 256;

// matplotlib's viridis: its 256 entries of red, green and blue in [0, 1].
VELMORA_CPP_API const std::array<std::array<double, 3>, VIRIDIS_SIZE>& viridis();

// A colour scale from `low` to `high`, m, linear or logarithmic.
struct ColourScale {
    double low = 0;            // m: the value of the first colour
    double high = 0;           // m: the value of the last colour
    bool logarithmic = false;  // whether values map by their logarithm
};

// The scale of a map's levels: from the first to the last, logarithmic
// when they are. No levels, or one, give a scale with nothing to span.
VELMORA_CPP_API ColourScale colourScale(const Levels& levels);

// Where a value (m) falls on the scale: 0 at low, 1 at high, beyond either
// outside them, as matplotlib's Normalize ((value - low) / (high - low))
// and LogNorm (the same of the base-ten logarithms) compute it. NaN for
// NaN and, on a log scale, for a value <= 0 or infinite (matplotlib masks
// them); 0.5 for any other value on a scale with nothing to span
// (low >= high).
VELMORA_CPP_API double scalePosition(const ColourScale& scale, double value);

// The viridis entry at a position: entry floor(256 position) (the last
// from 1 on, the first below 0), each channel 255 times its value
// truncated, as matplotlib's colour map gives bytes. Black for NaN (which
// matplotlib gives as transparent).
VELMORA_CPP_API Rgb colourAt(double position);

// The colour of each of `count` values on the scale: 3 bytes each.
VELMORA_CPP_API std::vector<std::uint8_t> coloursOf(const ColourScale& scale, const double* values,
                                                    std::size_t count);

}  // namespace velmora

#endif  // VELMORA_COLOURS_HPP
