/*
 * Turns a grid of post heights into heights at arbitrary positions by bilinear interpolation. The
 * constructor checks the grid once and stores it, with the derived east and south edges, in a
 * const Data that copies can share. Lookups first turn the longitude by 360 degrees where needed
 * to fall within the grid, then express the position in post spacings from the north-west corner
 * and blend the surrounding posts. The indexing in heightAt relies on the constructor's checks, so
 * these must stay ahead of any lookup. A surface or a scenario check reaches the grid through the
 * same coverage test.
 */
#include "velmora/terrain.hpp"

#include <algorithm>
#include <cmath>

#include "api/checks.hpp"

namespace velmora {

struct Terrain::Data {
    TerrainGrid grid;
    std::string field;
    double east, south;  // degrees: the last column's and row's
};

namespace {

void requireStep(const std::string& field, const char* name, double step) {
    // The negated comparison also catches NaN; infinity passes it and needs the second test.
    if (!(step > 0) || !std::isfinite(step)) {
        internal::reject(field + "." + name, step, "must be a finite number of degrees > 0");
    }
}

// A position `spacings` post spacings from the first post: the post before
// it, the post after it (the same post at the last one) and the fraction
// of the spacing between them.
struct Between {
    std::size_t before, after;
    double fraction;  // in [0, 1)
};

// spacings must not be negative, as it is cast to an unsigned index; callers pass positions at or
// past the first post. With 5 posts, 2.25 gives posts 2 and 3 with fraction 0.25, and 4.0 gives
// post 4 twice with fraction 0.
Between between(double spacings, std::int64_t posts) {
    const auto last = static_cast<std::size_t>(posts - 1);
    const std::size_t before = std::min(static_cast<std::size_t>(std::floor(spacings)), last);
    return {before, std::min(before + 1, last), spacings - static_cast<double>(before)};
}

std::string span(double first, double last) {
    return formatNumber(first) + " to " + formatNumber(last);
}

}  // namespace

Terrain::Terrain(TerrainGrid grid, std::string field) {
    if (grid.rows < 2 || grid.columns < 2) {
        internal::reject(field, static_cast<double>(std::min(grid.rows, grid.columns)),
                         "must have at least 2 rows and 2 columns of posts to interpolate "
                         "between; its fewest");
    }
    // heightAt indexes heights without a bounds check and depends on this equality.
    if (grid.heights.size() != static_cast<std::size_t>(grid.rows * grid.columns)) {
        internal::reject(field, static_cast<double>(grid.heights.size()),
                         "must hold rows * columns = " + std::to_string(grid.rows * grid.columns) +
                             " heights; its number");
    }
    requireStep(field, "longitudeStep", grid.longitudeStep);
    requireStep(field, "latitudeStep", grid.latitudeStep);
    internal::requireLongitude(field + ".west", grid.west);
    // With the span limit below, this keeps east under 540 degrees.
    if (!(grid.west <= 180)) internal::reject(field + ".west", grid.west, "must be <= 180 degrees");
    internal::requireLatitude(field + ".north", grid.north);
    // The steps lie between posts, so there is one fewer than posts: west 10 with 5 columns 0.5
    // apart gives east 12.
    const double east = grid.west + static_cast<double>(grid.columns - 1) * grid.longitudeStep;
    const double south = grid.north - static_cast<double>(grid.rows - 1) * grid.latitudeStep;
    // 360 columns one degree apart span 359 degrees and pass; 361 would put the last column on the
    // first one's meridian.
    if (!(east - grid.west < 360)) {
        internal::reject(field + ".longitudeStep", grid.longitudeStep,
                         "must keep the columns within once round the Earth (less than 360 "
                         "degrees from the first to the last)");
    }
    // North is already checked and the rows descend evenly, so a valid southern row makes the rows
    // between valid too.
    internal::requireLatitude(field + " (its southern row)", south);
    for (std::size_t k = 0; k < grid.heights.size(); ++k) {
        if (!std::isfinite(grid.heights[k])) {
            // Heights run row by row, so with 5 columns k = 7 is row 1, column 2.
            const auto columns = static_cast<std::size_t>(grid.columns);
            internal::reject(field, grid.heights[k],
                             "must give a finite height at every post (a hole in the DEM?); "
                             "at row " + std::to_string(k / columns) + ", column " +
                                 std::to_string(k % columns) + " (from the north-west, from 0)");
        }
    }
    // Moves grid and field away, so it must follow every check and the computation of east and
    // south.
    data_ = std::make_shared<const Data>(Data{std::move(grid), std::move(field), east, south});
}

const TerrainGrid& Terrain::grid() const { return data_->grid; }
const std::string& Terrain::field() const { return data_->field; }
double Terrain::east() const { return data_->east; }
double Terrain::south() const { return data_->south; }

namespace {

// The longitude, or it 360 degrees on either side, that lies within
// [west, east]; NaN when none does.
double within(double longitude, double west, double east) {
    // The unshifted longitude comes first, so one already inside is returned unchanged. For a grid
    // from 170 to 190, -175 fails as it stands and matches as 185. A NaN longitude fails every
    // comparison and ends as NaN.
    for (const double turn : {0.0, 360.0, -360.0}) {
        const double shifted = longitude + turn;
        if (shifted >= west && shifted <= east) return shifted;
    }
    return NAN;
}

}  // namespace

// Edges count as covered. This is the condition heightAt applies, so a position accepted here is
// not rejected there.
bool Terrain::covers(double longitude, double latitude) const {
    return !std::isnan(within(longitude, data_->grid.west, data_->east)) &&
           latitude >= data_->south && latitude <= data_->grid.north;
}

double Terrain::heightAt(double longitude, double latitude) const {
    const TerrainGrid& g = data_->grid;
    const double inside = within(longitude, g.west, data_->east);
    // The latitude test is negated as a whole so that a NaN latitude is rejected too.
    if (std::isnan(inside) || !(latitude >= data_->south && latitude <= g.north)) {
        internal::reject(data_->field, longitude,
                         "must cover the emitter at latitude " + formatNumber(latitude) +
                             " (it spans longitudes " + span(g.west, data_->east) +
                             ", latitudes " + span(data_->south, g.north) + "); the longitude");
    }
    // Columns count eastward from west but rows southward from north, hence the opposite
    // subtractions. With west 10 and step 0.5, longitude 10.75 is 1.5 spacings: columns 1 and 2,
    // fraction 0.5.
    const Between x = between((inside - g.west) / g.longitudeStep, g.columns);
    const Between y = between((g.north - latitude) / g.latitudeStep, g.rows);
    const auto columns = static_cast<std::size_t>(g.columns);
    const auto at = [&](std::size_t row, std::size_t column) {
        return g.heights[row * columns + column];
    };
    // Blends along the row to the north, then the row to the south, then between them. Posts 100
    // and 200 above 300 and 400, with fractions 0.5 across and 0.25 down, give 150 and 350, then
    // 200.
    const double top = at(y.before, x.before) + x.fraction * (at(y.before, x.after) -
                                                              at(y.before, x.before));
    const double bottom = at(y.after, x.before) + x.fraction * (at(y.after, x.after) -
                                                                at(y.after, x.before));
    return top + y.fraction * (bottom - top);
}

EmitterSurface Terrain::surface(double sigmaHeight) const {
    // The callable captures a copy rather than this, so the grid stays alive after the Terrain it
    // came from is gone.
    const Terrain terrain = *this;
    return {0, sigmaHeight,
            [terrain](double longitude, double latitude) {
                return terrain.heightAt(longitude, latitude);
            }};
}

// Throws at the first uncovered map corner or emitter, naming the terrain's field because the
// terrain is what falls short.
void requireTerrainCovers(const ScenarioSetting& setting, const Terrain& terrain) {
    const std::string spans = "it spans longitudes " + span(terrain.grid().west, terrain.east()) +
                              ", latitudes " + span(terrain.south(), terrain.grid().north);
    // The area is optional; without one only the emitters are checked.
    if (setting.area) {
        const MapArea& a = *setting.area;
        for (const double latitude : {a.latStart, a.latEnd}) {
            for (const double longitude : {a.lonStart, a.lonEnd}) {
                if (terrain.covers(longitude, latitude)) continue;
                throw FieldError(terrain.field(),
                                 terrain.field() + " does not cover the map (longitudes " +
                                     span(a.lonStart, a.lonEnd) + ", latitudes " +
                                     span(a.latStart, a.latEnd) + "): " + spans);
            }
        }
    }
    for (std::size_t k = 0; k < setting.emitters.size(); ++k) {
        const ScenarioEmitter& e = setting.emitters[k];
        if (terrain.covers(e.position.longitude, e.position.latitude)) continue;
        throw FieldError(terrain.field(), terrain.field() + " does not cover emitters[" +
                                              std::to_string(k) + "] (" + e.name +
                                              ") at longitude " +
                                              formatNumber(e.position.longitude) + ", latitude " +
                                              formatNumber(e.position.latitude) + ": " + spans);
    }
}

}  // namespace velmora
