// The emitter on terrain: a digital elevation model's heights above the
// ellipsoid at the posts of a regular longitude-latitude grid, and the
// height between them, interpolated bilinearly wherever a map node or a
// fix puts the emitter.
//
//   velmora::TerrainGrid posts{85.0, 36.0, 0.05, 0.05, rows, columns, heights};
//   const velmora::Terrain terrain(posts, "surface.dem");
//   const velmora::GeneralMap map =
//       velmora::generalGdopMap(system, grid, terrain.surface(sigmaHeight));
//
// The height between posts: with x and y the position in post spacings
// from the post (column j, row i) to its west and north, fx = x - j and
// fy = y - i in [0, 1),
//   top    = h(i, j)     + fx (h(i, j + 1)     - h(i, j)),
//   bottom = h(i + 1, j) + fx (h(i + 1, j + 1) - h(i + 1, j)),
//   height = top + fy (bottom - top),
// so that a post's height is given exactly there, and a terrain of one
// height h everywhere gives exactly h (the bits of a surface at height h).
#ifndef VELMORA_TERRAIN_HPP
#define VELMORA_TERRAIN_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora.hpp"
#include "velmora/general.hpp"

namespace velmora {

// The posts of a DEM: rows from the north, columns from the west.
struct TerrainGrid {
    double west;           // degrees east: the longitude of column 0's posts, [-180, 180]
    double north;          // degrees: the latitude of row 0's posts, [-90, 90]
    double longitudeStep;  // degrees from a column to the next, eastwards, > 0
    double latitudeStep;   // degrees from a row to the next, southwards, > 0
    std::int64_t rows = 0;     // posts from north to south, >= 2
    std::int64_t columns = 0;  // posts from west to east, >= 2
    std::vector<double> heights;         // m above the ellipsoid, rows * columns, row-major
};

// A checked DEM; immutable, copies share their posts. `field` names it in
// every error ("surface.dem"). ArgumentError naming `field` for fewer than
// 2 rows or columns, a number of heights other than rows * columns, a step
// not finite and > 0, corners outside [-180, 180] east and [-90, 90] north
// (the grid may run past 180 east, not round the Earth), or a height not
// finite (a hole in the DEM: the row and column in the message).
class VELMORA_CPP_API Terrain {
public:
    // The DEM of `grid`, checked as above; `field` names it in every error.
    Terrain(TerrainGrid grid, std::string field);

    const TerrainGrid& grid() const;   // its posts, as given
    const std::string& field() const;  // the field that names it ("surface.dem")
    double east() const;   // degrees: the longitude of the last column
    double south() const;  // degrees: the latitude of the last row

    // Whether the point lies within the posts (on the edges included),
    // degrees; a longitude also 360 degrees on either side.
    bool covers(double longitude, double latitude) const;

    // m above the ellipsoid, bilinearly as above. ArgumentError naming
    // field() where the point is not covered.
    double heightAt(double longitude, double latitude) const;

    // An EmitterSurface on this terrain with an uncertainty of sigmaHeight,
    // m (>= 0, checked where the surface is used); it shares the posts.
    EmitterSurface surface(double sigmaHeight = 0) const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

// FieldError naming terrain.field() unless the terrain covers the whole of
// the scenario's map area (the [map] table's corners) and every emitter:
// "surface.dem does not cover the map: ...".
VELMORA_CPP_API void requireTerrainCovers(const ScenarioSetting& setting, const Terrain& terrain);

}  // namespace velmora

#endif  // VELMORA_TERRAIN_HPP
