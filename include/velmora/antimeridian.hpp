// Lines and rings on the Earth as GeoJSON holds them (RFC 7946): every
// longitude in [-180, 180], a line that crosses the antimeridian cut
// there into pieces that meet on it.
#ifndef VELMORA_ANTIMERIDIAN_HPP
#define VELMORA_ANTIMERIDIAN_HPP

#include <vector>

#include "velmora.hpp"

namespace velmora {

// A line or ring of points: longitude, latitude, degrees.
using Line = std::vector<EmitterPosition>;

// A line of points (longitude, latitude in degrees), each joined to the
// next the short way round (a step of more than 180 degrees of longitude
// is taken as the same step less a whole turn, as where a line in
// [-180, 180] jumps across the antimeridian), as pieces with longitudes in
// [-180, 180]: cut at every crossing of the antimeridian, the crossing's
// latitude interpolated linearly in longitude and the point given to both
// pieces, at 180 on one and -180 on the other. A line whose longitudes run
// on continuously (beyond 180 east of the antimeridian) keeps its points'
// longitudes but for whole turns. Repeated points are dropped, and so is a
// piece left with fewer than two points.
VELMORA_CPP_API std::vector<Line> antimeridianPieces(const Line& line);

// A closed ring (its last point its first) that crosses the antimeridian
// at most twice, as the same as polygon rings in [-180, 180]: itself when
// it does not cross, else the part on each side, each closed, running the
// way the ring runs.
VELMORA_CPP_API std::vector<Line> antimeridianRings(const Line& ring);

}  // namespace velmora

#endif  // VELMORA_ANTIMERIDIAN_HPP
