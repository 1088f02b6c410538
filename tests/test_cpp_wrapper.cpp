// The C++ layer, used as an application would: only velmora.hpp, linked
// against the shared library.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora.hpp"

namespace {

using namespace velmora;

// Both relays lie in the equatorial plane about 42164 km from the Earth's centre, over longitudes
// of about 100 and 110.5 degrees. The map regions further down are chosen to lie beneath them.
const EcefPoint RELAY1{-7321702, 41523434, 0};
const EcefPoint RELAY2{-14766144, 39493846, 0};
// Geodetic points list longitude first, then latitude, then height. Swapping the first two would
// make 116.3 a latitude, which the wrapper rejects.
const GeodeticPoint STATION{116.3, 39.9, 50};
const GeodeticPoint REFERENCE{121.5, 31.2, 10};
// The relay positions again, each with a small velocity, for the model that takes platform states.
const PlatformState DRIFTING1{{-7321702, 41523434, 0}, {3, -1.5, 2}};
const PlatformState DRIFTING2{{-14766144, 39493846, 0}, {-2.5, 1, -3}};
// LEO1 sits on the +y axis, over longitude 90 on the equator, about 1000 km up. The other two are
// close to it, which is why the 2DFO region is centred on latitude 0, longitude 90.
const PlatformState LEO1{{0, 7378137.4, 0}, {7000, 0, 0}};
const PlatformState LEO2{{500000, 7300000, 300000}, {0, 0, 7000}};
const PlatformState LEO3{{-400000, 7350000, -500000}, {6000, 0, 3000}};

using MapMaker = std::function<Map(const MapArea&, double, const MapOptions&)>;

// The three map functions take different platforms and errors. Hiding them behind one signature
// lets a single loop run the same shapes and thread counts on each model.
struct Model {
    const char* name;
    MapMaker make;
    MapArea around;  // a region under the platforms
};

// Each lambda fixes the platforms, errors and frequencies and passes on only area, step and
// options, so those are all that differ between two maps of one model.
const Model MODELS[] = {
    {"2X1D",
     [](const MapArea& area, double step, const MapOptions& options) {
         return gdopMap2X1D(RELAY1, RELAY2, STATION, REFERENCE, area, step, {1e-7, 100}, options);
     },
     {20, 40, 100, 125}},
    {"DTFO",
     [](const MapArea& area, double step, const MapOptions& options) {
         return gdopMapDTFO(DRIFTING1, DRIFTING2, REFERENCE, area, step, {1e-6, 0.01, 1000, 0.01},
                            1e9, 1e9, options);
     },
     {20, 40, 100, 125}},
    {"2DFO",
     [](const MapArea& area, double step, const MapOptions& options) {
         return gdopMap2DFO(LEO1, LEO2, LEO3, area, step, {1, 10, 0.1}, 1e9, options);
     },
     {-5, 5, 85, 95}},
};

// The comparison is by bytes, not with ==, so NaN nodes with equal bits match and 0.0 differs from
// -0.0. The shapes are compared first, because the byte count comes from `a` alone and must also
// hold for `b`.
bool sameBits(const Map& a, const Map& b) {
    return a.rows() == b.rows() && a.columns() == b.columns() &&
           std::memcmp(a.values().data(), b.values().data(), a.values().size_bytes()) == 0;
}

TEST(CppMaps, BandsJoinToTheSingleCallMap) {
    struct Shape {
        double step;
        double latSpan;
        double lonSpan;
    };
    // Odd sizes, a single row, a single column, and a map whose bands are
    // cut into several pieces (3000 columns, 43 rows per piece).
    const Shape shapes[] = {
        {0.7, 4.5, 3.0}, {0.5, 0.0, 6.2}, {0.05, 1.3, 0.0}, {0.003, 0.4, 8.997}};
    for (const Model& model : MODELS) {
        for (const Shape& shape : shapes) {
            // Only the region's starting corner is used; the extent comes from the shape. With
            // step 0.7 and spans 4.5 and 3.0 the map has 7 rows and 5 columns.
            const MapArea area{model.around.latStart, model.around.latStart + shape.latSpan,
                               model.around.lonStart, model.around.lonStart + shape.lonSpan};
            const Map single = model.make(area, shape.step, {});
            // 200 exceeds the row count of each shape, and 8 exceeds the 7 rows of the first, so
            // there can be more threads than rows to share. A setting of 0 must give the same bits
            // too.
            for (const unsigned threads : {2U, 3U, 8U, 200U, 0U}) {
                const Map banded = model.make(area, shape.step, {.threads = threads});
                EXPECT_TRUE(sameBits(banded, single))
                    << model.name << " step " << shape.step << " threads " << threads;
            }
        }
    }
}

TEST(CppMaps, AgreeWithTheCInterface) {
    // One degree each way at step 1 gives nodes at both ends, so the map is 2 x 2 and holds four
    // doubles.
    const MapArea area{30, 31, 110, 111};
    const Map map = gdopMap2X1D(RELAY1, RELAY2, STATION, REFERENCE, area, 1, {1e-7, 100});
    const double p1[3] = {RELAY1.x, RELAY1.y, RELAY1.z}, p2[3] = {RELAY2.x, RELAY2.y, RELAY2.z};
    const double s[3] = {STATION.longitude, STATION.latitude, STATION.height};
    const double r[3] = {REFERENCE.longitude, REFERENCE.latitude, REFERENCE.height};
    const double bounds[4] = {30, 31, 110, 111};
    int gridSize[2];
    // The same numbers as the wrapper call above, passed as plain arrays. The returned buffer
    // belongs to this test until freeBuff.
    double* direct = GDOP_Matrix_2X1D(p1, p2, s, r, bounds, 1, 1e-7, 100, gridSize);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(map.rows(), 2);
    EXPECT_EQ(map.columns(), 2);
    EXPECT_EQ(std::memcmp(map.values().data(), direct, 4 * sizeof(double)), 0);
    // Storage is row by row: row 1, column 0 of a map with two columns is element 1 * 2 + 0 = 2.
    EXPECT_EQ(map.at(1, 0), direct[2]);
    freeBuff(direct);

    const Outline outline = errorEllipseDTFO(DRIFTING1, DRIFTING2, REFERENCE, {110, 30},
                                             {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9, 0.5);
    // 1258 doubles are 629 points of two coordinates each, so 628, used below, is the last valid
    // point index.
    EXPECT_EQ(outline.values().size(), 1258u);
    // Point 0 is on the outline, not at the emitter, so it is only required to be within 0.1
    // degrees of it.
    EXPECT_NEAR(outline.point(0).longitude, 110, 0.1);
    EXPECT_NEAR(outline.point(0).latitude, 30, 0.1);
    const Outline leo = errorEllipse2DFO(LEO1, LEO2, LEO3, {90, 0}, {1, 10, 0.1}, 1e9, 0.9);
    EXPECT_TRUE(std::isfinite(leo.point(628).latitude));
}

TEST(CppMaps, AFailedCallRaisesBadAllocAndLeaksNothing) {
    // Stand-ins for an export: pieces from calloc, the allocator freeBuff
    // releases to; the third piece fails.
    const MapArea area{0, 99.5, 0, 999.5};  // 200 x 2000 nodes: several pieces
    std::atomic<int> calls{0};
    auto thirdFails = [&](const double* bounds, int* gridSize) -> double* {
        // The count covers all threads together, so whichever piece happens to be asked for third
        // is the one that fails.
        if (++calls == 3) return nullptr;
        // The bounds are those of the piece, not of the whole area. For the whole area this would
        // give 99.5 / 0.5 + 1 = 200 rows.
        gridSize[0] = static_cast<int>((bounds[1] - bounds[0]) / 0.5 + 1.0);
        gridSize[1] = static_cast<int>((bounds[3] - bounds[2]) / 0.5 + 1.0);
        return static_cast<double*>(
            std::calloc(static_cast<std::size_t>(gridSize[0] * gridSize[1]), sizeof(double)));
    };
    EXPECT_THROW(detail::bandedMap(area, 0.5, {.threads = 4}, thirdFails), std::bad_alloc);
    // At least three, not exactly three: other threads may already have begun further pieces when
    // the third call fails.
    EXPECT_GE(calls.load(), 3);
    // With default options and a function that fails at once, there is no earlier piece to fall
    // back on, and the same exception must come out.
    EXPECT_THROW(
        detail::bandedMap(area, 0.5, {}, [](const double*, int*) -> double* { return nullptr; }),
        std::bad_alloc);
}

struct BadCall {
    const char* expected;  // the argument and value the message must name
    std::function<void()> call;
};

TEST(CppArguments, BadInputNamesTheArgumentAndTheValue) {
    const MapArea area{30, 31, 110, 111};
    const double nan = std::nan("");
    const BadCall cases[] = {
        {"step must be > 0, got 0",
         [&] {
             gdopMap2X1D(RELAY1, RELAY2, STATION, REFERENCE, area, 0, {1e-7, 100});
         }},
        {"step must be > 0, got -0.5",
         [&] {
             gdopMap2DFO(LEO1, LEO2, LEO3, area, -0.5, {1, 10, 0.1}, 1e9);
         }},
        {"sigmaPos must be >= 0",
         [&] {
             gdopMap2X1D(RELAY1, RELAY2, STATION, REFERENCE, area, 1, {1e-7, -3});
         }},
        {"sigmaVel must be finite, got nan",
         [&] {
             gdopMapDTFO(DRIFTING1, DRIFTING2, REFERENCE, area, 1, {1e-6, 0.01, 1, nan}, 1e9, 1e9);
         }},
        {"platform2.velocity.y must be finite, got inf",
         [&] {
             PlatformState bad = LEO2;
             // Set on a copy, since LEO2 is shared by the other cases and must stay finite.
             bad.velocity.y = INFINITY;
             gdopMap2DFO(LEO1, bad, LEO3, area, 1, {1, 10, 0.1}, 1e9);
         }},
        {"station.latitude must lie in [-90, 90], got 91",
         [&] {
             gdopMap2X1D(RELAY1, RELAY2, {0, 91, 0}, REFERENCE, area, 1, {1e-7, 100});
         }},
        {"area.latEnd must be >= area.latStart, got 29",
         [&] {
             gdopMap2X1D(RELAY1, RELAY2, STATION, REFERENCE, {30, 29, 110, 111}, 1, {1e-7, 100});
         }},
        {"gives a map larger than MapOptions::maxNodes",
         [&] {
             // One degree at step 0.001 asks for about 1001 x 1001 nodes, roughly a million
             // against a limit of 1000.
             gdopMap2X1D(RELAY1, RELAY2, STATION, REFERENCE, area, 0.001, {1e-7, 100},
                         {.maxNodes = 1000});
         }},
        {"probability must lie in (0, 1), got 1",
         [&] {
             // The interval is open, so 1.0 itself must be refused.
             errorEllipse2X1D(RELAY1, RELAY2, STATION, REFERENCE, {110, 30}, {1e-7, 100}, 1.0);
         }},
        {"emitter.latitude must lie in [-90, 90], got -100",
         [&] {
             errorEllipse2DFO(LEO1, LEO2, LEO3, {90, -100}, {1, 10, 0.1}, 1e9, 0.5);
         }},
        {"refFrequency must be finite, got nan",
         [&] {
             errorEllipseDTFO(DRIFTING1, DRIFTING2, REFERENCE, {110, 30}, {1e-6, 0.01, 1, 0.01},
                              1e9, nan, 0.5);
         }},
    };
    for (const BadCall& bad : cases) {
        try {
            bad.call();
            // Reached only when the call returned normally. An exception of another type is not
            // caught here and fails the test through the framework.
            ADD_FAILURE() << "accepted: " << bad.expected;
        } catch (const std::invalid_argument& error) {
            // A substring search, so the message may say more than the expected text but must
            // contain it exactly, number formatting included.
            EXPECT_NE(std::string(error.what()).find(bad.expected), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
