// The emitter on terrain: the bilinear height of a DEM's posts, its
// refusals, and maps and fixes that take the height at each node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "velmora/general.hpp"
#include "velmora/terrain.hpp"

namespace {

using velmora::ArgumentError;
using velmora::Terrain;
using velmora::TerrainGrid;

// 3 rows by 4 columns of posts a quarter degree apart (binary fractions, so
// that a post's coordinates are exact), every height different.
TerrainGrid smallGrid() {
    // Heights run row by row from the north-west post: columns go east from 90 by 0.25 degrees,
    // rows go south from 1. The last post is therefore at longitude 90.75, latitude 0.5, the
    // limits that the refusal tests below rely on.
    return {90.0, 1.0, 0.25, 0.25, 3, 4,
            {4000, 4100, 4350, 4200,
             4500, 4800, 4650, 4400,
             5000, 4900, 5300, 5100}};
}

// Row-major lookup: row 1, column 2 is index 1 * 4 + 2 = 6, the 4650 post. Nothing checks the
// range, so callers must keep row and column inside the grid.
double post(const TerrainGrid& g, int row, int column) {
    return g.heights[static_cast<std::size_t>(row * g.columns + column)];
}

TEST(Terrain, GivesEachPostsHeightExactlyAtThePost) {
    const TerrainGrid g = smallGrid();
    const Terrain terrain(g, "surface.dem");
    for (int row = 0; row < g.rows; ++row) {
        for (int column = 0; column < g.columns; ++column) {
            // Equality is exact, which works because the coordinates carry no rounding. The loops
            // include the last row and column, where no post lies further east or south to
            // interpolate with.
            EXPECT_EQ(terrain.heightAt(g.west + column * g.longitudeStep,
                                       g.north - row * g.latitudeStep),
                      post(g, row, column))
                << "row " << row << ", column " << column;
        }
    }
}

TEST(Terrain, InterpolatesBilinearlyBetweenPosts) {
    const TerrainGrid g = smallGrid();
    const Terrain terrain(g, "surface.dem");
    // (fraction east of the post, fraction south of it) in cells of every kind.
    for (const auto& [row, column, fx, fy] : std::vector<std::tuple<int, int, double, double>>{
             {0, 0, 0.3, 0.6}, {1, 2, 0.9, 0.1}, {0, 2, 0.5, 0.0}, {1, 0, 0.0, 0.75},
             {1, 1, 0.123, 0.987}}) {
        // Each corner's weight is the area of the opposite part of the cell, and row + 1 is the
        // southern neighbour. For {0, 0, 0.3, 0.6} the weights are 0.28, 0.12, 0.42 and 0.18,
        // giving 1120 + 492 + 1890 + 864 = 4366.
        const double expected = (1 - fx) * (1 - fy) * post(g, row, column) +
                                fx * (1 - fy) * post(g, row, column + 1) +
                                (1 - fx) * fy * post(g, row + 1, column) +
                                fx * fy * post(g, row + 1, column + 1);
        const double longitude = g.west + (column + fx) * g.longitudeStep;
        // Latitude falls as the row number grows, hence the minus: row 0 with fy 0.6 is 1 - 0.15 =
        // 0.85.
        const double latitude = g.north - (row + fy) * g.latitudeStep;
        // A tolerance is needed here, unlike at the posts, because fractions such as 0.3 are
        // rounded when turned into degrees and back.
        EXPECT_NEAR(terrain.heightAt(longitude, latitude), expected, 1e-9)
            << "cell " << row << ", " << column;
    }
    // A longitude a turn away is the same place.
    EXPECT_EQ(terrain.heightAt(90.375 - 360, 0.625), terrain.heightAt(90.375, 0.625));
}

TEST(Terrain, RefusesAPointOutsideItsPostsNamingItsField) {
    const Terrain terrain(smallGrid(), "surface.dem");
    EXPECT_TRUE(terrain.covers(90.75, 0.5));  // the edges belong to it
    // Each point crosses just one edge by 0.001 degree, in the order west, east, north, south, so
    // a missing check on one side cannot hide behind another.
    for (const auto& [longitude, latitude] : std::vector<std::pair<double, double>>{
             {89.999, 0.75}, {90.751, 0.75}, {90.5, 1.001}, {90.5, 0.499}}) {
        EXPECT_FALSE(terrain.covers(longitude, latitude));
        try {
            terrain.heightAt(longitude, latitude);
            // Reached only if heightAt returns. An exception of another type is not caught here
            // and fails the test through the framework.
            ADD_FAILURE() << "no refusal at " << longitude << ", " << latitude;
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.argument(), "surface.dem");
            EXPECT_NE(std::string(error.what()).find("spans longitudes 90 to 90.75, latitudes "
                                                     "0.5 to 1"),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST(Terrain, RefusesABadGridNamingWhatIsWrong) {
    struct Case {
        const char* name;
        TerrainGrid grid;
        const char* argument;
        const char* message;
    };
    TerrainGrid hole = smallGrid();
    // Index 6 in rows of 4 is row 1, column 2, the position the message must give.
    hole.heights[6] = NAN;
    TerrainGrid short_ = smallGrid();
    short_.heights.pop_back();
    TerrainGrid oneRow = smallGrid();
    oneRow.rows = 1;
    // Cutting the heights to 1 * 4 keeps their count consistent, so the number of rows is the only
    // thing wrong.
    oneRow.heights.resize(4);
    TerrainGrid flatStep = smallGrid();
    flatStep.latitudeStep = 0;
    TerrainGrid pastThePole = smallGrid();
    // The northern row is still a valid latitude; the third row, at -89.8 - 2 * 0.25 = -90.3, is
    // the one past the pole.
    pastThePole.north = -89.8;
    for (const Case& c : {Case{"hole", hole, "surface.dem", "at row 1, column 2"},
                          Case{"short", short_, "surface.dem", "must hold rows * columns = 12"},
                          Case{"one row", oneRow, "surface.dem", "at least 2 rows and 2 columns"},
                          Case{"no step", flatStep, "surface.dem.latitudeStep", "> 0"},
                          Case{"past the pole", pastThePole, "surface.dem (its southern row)",
                               "[-90, 90]"}}) {
        try {
            const Terrain terrain(c.grid, "surface.dem");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.argument(), c.argument) << c.name;
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

// A ground TDOA network round 90.5 E, 0.5 N and a platform in low orbit.
velmora::GeneralSystem network() {
    velmora::GeneralDescription d;
    const auto ground = [](double longitude, double latitude) {
        return velmora::GeneralPlatform{
            {velmora::ecefOf({longitude, latitude, 300}), {0, 0, 0}}, 2e-8, 0, 2, 0, false};
    };
    // The first four stand still on the ground. The fifth is given directly in Earth-centred
    // coordinates: on the y axis, so above longitude 90 on the equator, moving along x.
    d.platforms = {ground(90.5, 0.5), ground(90.0, 0.9), ground(91.0, 0.8), ground(90.7, 0.0),
                   {{{0, 7378137.4, 0}, {7000, 0, 0}}, 3e-8, 0, 10, 0.1}};
    // Every pair shares platform 0, so the four differences are independent of one another.
    d.measurements = {velmora::Measurement::tdoa(0, 1), velmora::Measurement::tdoa(0, 2),
                      velmora::Measurement::tdoa(0, 3), velmora::Measurement::tdoa(0, 4)};
    return velmora::GeneralSystem(d);
}

TEST(Terrain, OfOneHeightMapsTheBitsOfThatHeight) {
    const double h = 4537.25;  // m
    // Posts span longitudes 89 to 92 and latitudes -1 to 2, a full degree beyond the map on each
    // side, so every node is interpolated well inside the terrain.
    TerrainGrid level{89.0, 2.0, 0.5, 0.5, 7, 7, std::vector<double>(49, h)};
    const Terrain terrain(level, "surface.dem");
    const velmora::Grid grid({0.0, 1.0, 90.0, 91.0}, 0.05);
    for (const double sigmaHeight : {0.0, 40.0}) {
        const velmora::GeneralMap onTerrain =
            velmora::generalGdopMap(network(), grid, terrain.surface(sigmaHeight));
        // Same height and sigma, but with an empty third member in place of the terrain.
        const velmora::GeneralMap atHeight =
            velmora::generalGdopMap(network(), grid, {h, sigmaHeight, {}});
        // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts identical
        // NaNs, which == would reject.
        for (std::size_t k = 0; k < onTerrain.gdop.size(); ++k) {
            ASSERT_EQ(std::memcmp(&onTerrain.gdop.values()[k], &atHeight.gdop.values()[k],
                                  sizeof(double)),
                      0)
                << "node " << k << ", sigmaHeight " << sigmaHeight;
        }
    }
}

TEST(Terrain, EveryNodeTakesTheHeightThere) {
    // Heights from 500 m to 5000 m across the map.
    TerrainGrid slope{89.5, 1.5, 0.5, 0.5, 5, 5, {}};
    for (int row = 0; row < 5; ++row) {
        // Columns vary fastest, matching the row-major layout. The map lies over rows and columns
        // 1 to 3, so its nodes see 1625 m in the north-west to 3875 m in the south-east.
        for (int column = 0; column < 5; ++column) slope.heights.push_back(500 + 1000.0 * column + 125.0 * row);
    }
    const Terrain terrain(slope, "surface.dem");
    const velmora::Grid grid({0.0, 1.0, 90.0, 91.0}, 0.1);
    const velmora::GeneralSystem system = network();
    for (const double sigmaHeight : {0.0, 40.0}) {
        const velmora::EmitterSurface surface = terrain.surface(sigmaHeight);
        const velmora::GeneralMap map = velmora::generalGdopMap(system, grid, surface);
        const velmora::GeneralMap flat = velmora::generalGdopMap(system, grid, {0, sigmaHeight, {}});
        const std::vector<double> latitudes = grid.latitudes(), longitudes = grid.outputLongitudes();
        int different = 0;
        // The strides keep the number of single fixes small. With 11 nodes a side they pick 4 rows
        // and 6 columns, 24 nodes in all.
        for (std::size_t row = 0; row < latitudes.size(); row += 3) {
            for (std::size_t column = 0; column < longitudes.size(); column += 2) {
                const velmora::GeneralFix fix = velmora::generalFixAt(
                    system, {longitudes[column], latitudes[row]}, surface);
                EXPECT_EQ(fix.height, terrain.heightAt(longitudes[column], latitudes[row]));
                // The index uses the full row width, not the stride, because the map holds every
                // node.
                const std::size_t k = row * longitudes.size() + column;
                // Exact equality requires the map and a single fix to reach the same result from
                // the same surface.
                EXPECT_EQ(map.gdop.values()[k], fix.gdop) << "row " << row << ", column " << column;
                different += map.gdop.values()[k] != flat.gdop.values()[k];
            }
        }
        // Guards against an empty success: map and fix would also agree if both left the terrain
        // out of their GDOP.
        EXPECT_GT(different, 20) << "the terrain changed no node";
    }
}

TEST(Terrain, ScenarioAreaAndEmittersMustLieOnIt) {
    const Terrain terrain(smallGrid(), "surface.dem");
    velmora::ScenarioSetting setting;
    // The area equals the terrain's own extent, so this also checks that touching the edges is
    // accepted.
    setting.area = velmora::MapArea{0.5, 1.0, 90.0, 90.75};
    setting.emitters = {{"inside", {90.2, 0.7}, {0.5}}};
    EXPECT_NO_THROW(velmora::requireTerrainCovers(setting, terrain));
    // One fault per case: first the map's east edge, 91 against 90.75, with the emitter inside;
    // then an emitter at latitude 1.2, north of 1, with an area that fits.
    for (const auto& [area, emitter, message] :
         std::vector<std::tuple<velmora::MapArea, velmora::EmitterPosition, std::string>>{
             {{0.5, 1.0, 90.0, 91.0}, {90.2, 0.7}, "surface.dem does not cover the map (longitudes 90 to 91"},
             {{0.5, 1.0, 90.0, 90.75}, {90.2, 1.2}, "surface.dem does not cover emitters[0] (far)"}}) {
        setting.area = area;
        setting.emitters = {{"far", emitter, {0.5}}};
        try {
            velmora::requireTerrainCovers(setting, terrain);
            ADD_FAILURE() << message << ": accepted";
        } catch (const velmora::FieldError& error) {
            EXPECT_EQ(error.field(), "surface.dem");
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the expected text.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
