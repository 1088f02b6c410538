// Contour lines of a map by marching squares: for each level, the lines
// where the values, interpolated linearly along the edges of each cell of
// four nodes, cross it; the pieces of neighbouring cells joined into
// polylines.
#ifndef VELMORA_CONTOURS_HPP
#define VELMORA_CONTOURS_HPP

#include <cstdint>
#include <vector>

#include "velmora.hpp"
#include "velmora/antimeridian.hpp"

namespace velmora {

// Lines are traced on at most this many nodes a side: a larger map is
// traced on every k-th node, which no line width can tell apart.
inline constexpr std::int64_t LARGEST_TRACED_SIDE = 2048;

// The lines of one contour level.
struct ContourLevel {
    double level;  // m
    // Polylines of (longitude, latitude) points, degrees, the longitudes
    // those of the map's columns (running on beyond 180 across the
    // antimeridian); a closed line ends on its first point.
    std::vector<Line> lines;
};

// The contour lines of a map of values (row-major, row i at latitudes[i],
// column j at longitudes[j], degrees; each ascending), one entry per level
// in the order given. A cell with a NaN corner has no line. A corner at a
// level counts as below it; a saddle cell (two opposite corners above)
// joins the corners above when the mean of its four corners is above the
// level. Two cells compute the crossing on the edge they share from the
// same two nodes, so their pieces meet exactly. A map of more than
// LARGEST_TRACED_SIDE nodes a side is traced on every k-th row and
// column (k the fewest that bring it within). ArgumentError naming
// levels[k] for a level that is not finite.
VELMORA_CPP_API std::vector<ContourLevel> contourLines(const double* values,
                                                       const std::vector<double>& latitudes,
                                                       const std::vector<double>& longitudes,
                                                       const std::vector<double>& levels);

// The contour lines of a map over its grid, in the grid's longitudes.
VELMORA_CPP_API std::vector<ContourLevel> contourLines(const Map& map,
                                                       const std::vector<double>& levels);

}  // namespace velmora

#endif  // VELMORA_CONTOURS_HPP
