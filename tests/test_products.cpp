// The map products of the C++ API: contour levels and their labels,
// contour lines, the antimeridian cut, GeoJSON and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmora.hpp"
#include "velmora/antimeridian.hpp"
#include "velmora/colours.hpp"
#include "velmora/contours.hpp"
#include "velmora/geojson.hpp"
#include "velmora/levels.hpp"

namespace {

using namespace velmora;

// NaN compares unequal even to itself, so the checks below look for std::isnan, a JSON null or the
// word in a message instead of using EXPECT_EQ on it.
const double NaN = std::nan("");

// ---- Levels

struct LevelCase {
    const char* name;
    std::vector<double> values;
    // Left unset, the span comes from the values, passing over NaN and those not above zero: {300,
    // 90000, 4000, NaN, -3} spans 300 to 90000. A given range takes its place.
    std::optional<ValueRange> range;
    // When not empty, these become the levels, sorted, and the values play no part: 10 and 1000
    // stay although the values reach from 1 to 2.
    std::vector<double> explicitLevels;
    std::vector<double> expected;
    // Follows the ratio of the ends: 90000 / 300 is 300 and gives 1, 2, 5 per decade, while 1536.5
    // / 629.5 is about 2.4 and gives even steps. A level below zero has no logarithm, so -5 and
    // 100 are linear.
    bool logarithmic;
};

TEST(Levels, RoundLevelsOnLogAndLinearScales) {
    // The levels are the round numbers inside the span, ends included: 101 to 124 in steps of 2.5
    // begins at 102.5, while 40000 to 42000 keeps both ends. Thinning keeps the first and then
    // every second level, so 1, 2, 5, 10, 20 leaves 1, 5, 20; doing it twice takes 37 to 19 to 10.
    const LevelCase cases[] = {
        // The command line's levels of a map from 300 m to 90 km.
        {"300 m to 90 km", {300, 90000, 4000, NaN, -3}, {}, {},
         {500, 1000, 2000, 5000, 10000, 20000, 50000}, true},
        {"2DFO's span", {629.5, 1536.5, 1000}, {}, {},
         {700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500}, false},
        {"steps of 200 m", {40000, 42000}, {}, {},
         {40000, 40200, 40400, 40600, 40800, 41000, 41200, 41400, 41600, 41800, 42000}, false},
        // Sums of 0.2 land beside the decimal; the levels are the decimals.
        {"steps of 0.2 m", {217.2, 218.7}, {}, {},
         {217.2, 217.4, 217.6, 217.8, 218, 218.2, 218.4, 218.6}, false},
        {"steps of 2.5 m", {101, 124}, {}, {}, {102.5, 105, 107.5, 110, 112.5, 115, 117.5, 120, 122.5},
         false},
        // A GDOP of 40 km varying by 7 cm over a map a few metres across:
        // the levels are the decimals at that magnitude too.
        {"centimetres at 40 km", {40850.398, 40850.469}, {}, {},
         {40850.4, 40850.41, 40850.42, 40850.43, 40850.44, 40850.45, 40850.46}, false},
        {"millimetres", {0.001, 0.005}, {}, {},
         {0.001, 0.0015, 0.002, 0.0025, 0.003, 0.0035, 0.004, 0.0045, 0.005}, false},
        // Nine decades: every other of the 28 levels.
        {"nine decades", {1, 1e9}, {}, {},
         {1, 5, 20, 100, 500, 2000, 1e4, 5e4, 2e5, 1e6, 5e6, 2e7, 1e8, 5e8}, true},
        // Twelve: every other of the 37, then every other again.
        {"twelve decades", {1e-3, 1e9}, {}, {},
         {1e-3, 0.02, 0.5, 10, 200, 5000, 1e5, 2e6, 5e7, 1e9}, true},
        {"a range given", {300, 90000}, ValueRange{40000, 42000}, {},
         {40000, 40200, 40400, 40600, 40800, 41000, 41200, 41400, 41600, 41800, 42000}, false},
        {"explicit levels, sorted", {300, 90000}, {}, {41500, 40900, 41000},
         {40900, 41000, 41500}, false},
        {"explicit levels over two decades", {1, 2}, {}, {10, 1000}, {10, 1000}, true},
        {"explicit levels below zero", {}, {}, {100, -5}, {-5, 100}, false},
        {"one value everywhere", {41000, 41000, 41000}, {}, {}, {}, false},
        {"no value", {NaN, NaN}, {}, {}, {}, false},
        {"no positive value", {-1, 0, -7}, {}, {}, {}, false},
        {"an empty range", {300, 90000}, ValueRange{5, 5}, {}, {}, false},
    };
    for (const LevelCase& c : cases) {
        const Levels levels = contourLevels(c.values.data(), c.values.size(), c.range, c.explicitLevels);
        // The comparison is exact, so a level has to be the double nearest its decimal. A running
        // sum that is off in the last bit fails here.
        EXPECT_EQ(levels.values, c.expected) << c.name;
        EXPECT_EQ(levels.logarithmic, c.logarithmic) << c.name;
        // Levels label distinctly.
        std::set<std::string> labels;
        // The set drops duplicates, so equal sizes mean that no two levels share a text. Labels
        // rounded to 40.85 km would merge the levels one centimetre apart.
        for (const double level : levels.values) labels.insert(levelLabel(level));
        EXPECT_EQ(labels.size(), levels.values.size()) << c.name;
    }
}

TEST(Levels, ABoundOrLevelThatIsNotANumberIsRefused) {
    const double values[] = {1, 2};
    // Returns the text of the refusal, or "accepted" when nothing is thrown, so both outcomes can
    // be compared as text. An exception of another type is not caught and fails the test.
    const auto message = [&](const std::optional<ValueRange>& range, const std::vector<double>& given) {
        try {
            contourLevels(values, 2, range, given);
        } catch (const ArgumentError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message(ValueRange{NaN, 5}, {}), "range.low must be finite, got NaN");
    EXPECT_EQ(message(ValueRange{1, INFINITY}, {}), "range.high must be finite, got Infinity");
    EXPECT_EQ(message({}, {1, NaN}), "explicitLevels[1] must be finite, got NaN");
}

TEST(Levels, LabelsInMetresAndKilometres) {
    // The unit changes at 1000 m: 999.5 stays in metres and 1000 becomes 1 km. Decimals are kept
    // as far as needed and thousands get commas, so 1234567 m reads 1,234.567 km.
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5 m"},          {500, "500 m"},          {999.5, "999.5 m"},
        {1000, "1 km"},          {2500, "2.5 km"},        {41200, "41.2 km"},
        {1e6, "1,000 km"},       {1234567, "1,234.567 km"}, {1234500, "1,234.5 km"},
        {2.5e7, "25,000 km"},    {1e12, "1,000,000,000 km"}, {40850.42, "40.85042 km"},
        {1000.5, "1.0005 km"},   {0.0015, "0.0015 m"},    {-5, "-5 m"},
    };
    for (const auto& [metres, expected] : cases) EXPECT_EQ(levelLabel(metres), expected) << metres;
}

TEST(Levels, NumbersInTheScalesUnit) {
    // Here the caller fixes the unit, whatever the size: 1500 stays 1,500 in metres and 500
    // becomes 0.5 in kilometres, where levelLabel would choose the other unit both times.
    const struct {
        double metres;
        bool kilometres;
        const char* expected;
    } cases[] = {
        {500, false, "500"},        {1500, false, "1,500"},      {0.0015, false, "0.0015"},
        {40850.42, true, "40.85042"}, {1e6, true, "1,000"},      {500, true, "0.5"},
        {2.5, true, "0.0025"},      {-2500, true, "-2.5"},       {1e12, true, "1,000,000,000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levelNumber(c.metres, c.kilometres), c.expected) << c.metres;
    }
}

// ---- Contour lines

// A map of f(longitude, latitude) over whole-degree nodes.
struct Fixture {
    // values holds the rows one after another, so row i, column j is values[i * columns + j]. The
    // axes carry the sizes, as contourLines gets the values as a bare pointer.
    std::vector<double> latitudes, longitudes, values;

    // f takes the longitude first, although rows come first in the arguments and in storage.
    // Longitudes are not wrapped: west 175 with 11 columns runs on to 185.
    template <class F>
    Fixture(int rows, int columns, double west, F f) {
        for (int i = 0; i < rows; ++i) latitudes.push_back(i);
        for (int j = 0; j < columns; ++j) longitudes.push_back(west + j);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < columns; ++j) values.push_back(f(longitudes[j], latitudes[i]));
        }
    }

    // Computes from the current values at each call, so a test may alter a node and ask again. The
    // answer has an entry for each level, even one without lines.
    std::vector<ContourLevel> lines(const std::vector<double>& levels) const {
        return contourLines(values.data(), latitudes, longitudes, levels);
    }
};

// Demands exactly equal ends: a ring has to repeat its first point, not just come close to it. The
// line must not be empty, since front() and back() need an element.
bool closed(const Line& line) {
    return line.front().longitude == line.back().longitude &&
           line.front().latitude == line.back().latitude;
}

TEST(ContourLines, AConeGivesOneClosedRingPerLevel) {
    // The centre lies 10 degrees from the nearest edges and 14.1 from the corners, so levels 2.5
    // and 7.5 close inside the map and 30 is above every node.
    const Fixture cone(21, 21, 0, [](double x, double y) { return std::hypot(x - 10, y - 10); });
    const auto contours = cone.lines({2.5, 7.5, 30});
    ASSERT_EQ(contours.size(), 3u);
    for (std::size_t n = 0; n < 2; ++n) {
        ASSERT_EQ(contours[n].lines.size(), 1u) << contours[n].level;
        const Line& ring = contours[n].lines[0];
        EXPECT_TRUE(closed(ring));
        // At 2.5 the circle cuts five columns and five rows twice each: 20 crossings, or 21 points
        // with the closing one. The bound of 12 leaves room.
        EXPECT_GT(ring.size(), 12u);
        for (const EmitterPosition& p : ring) {
            // Interpolating between nodes misses the circle slightly. On the row 2 degrees from
            // the centre the nodes hold 2.236 and 2.828, so a linear step to 2.5 lands 1.446
            // degrees sideways, at a radius of 2.468.
            EXPECT_NEAR(std::hypot(p.longitude - 10, p.latitude - 10), contours[n].level, 0.1);
        }
        // Each crossing once: no point but the closing one repeats.
        std::set<std::pair<double, double>> points;
        for (const EmitterPosition& p : ring) points.insert({p.longitude, p.latitude});
        EXPECT_EQ(points.size(), ring.size() - 1);
    }
    EXPECT_TRUE(contours[2].lines.empty()) << "a level above every value";
}

TEST(ContourLines, ALineStopsAtTheMapsEdgesAndAtCellsWithoutAValue) {
    // A ramp eastwards: the level 10.5 runs north between columns 10 and 11.
    Fixture ramp(11, 21, 0, [](double x, double) { return x; });
    // Each of the 11 rows is crossed once, halfway between two nodes, which gives the 11 points
    // expected below.
    auto contours = ramp.lines({10.5});
    ASSERT_EQ(contours[0].lines.size(), 1u);
    const Line& whole = contours[0].lines[0];
    EXPECT_FALSE(closed(whole));
    EXPECT_EQ(whole.size(), 11u);
    // Taking the smaller and the larger end leaves the direction open: the line may start in the
    // north or in the south.
    EXPECT_EQ(std::min(whole.front().latitude, whole.back().latitude), 0);
    EXPECT_EQ(std::max(whole.front().latitude, whole.back().latitude), 10);
    // A node without a value at row 5 leaves out the two cells beside it
    // on the line: the line stops at rows 4 and 6.
    ramp.values[5 * 21 + 10] = NaN;
    contours = ramp.lines({10.5});
    ASSERT_EQ(contours[0].lines.size(), 2u);
    for (const Line& part : contours[0].lines) {
        for (const EmitterPosition& p : part) {
            EXPECT_EQ(p.longitude, 10.5);
            EXPECT_TRUE(p.latitude <= 4 || p.latitude >= 6) << p.latitude;
        }
    }
}

TEST(ContourLines, ASaddleJoinsTheCornersOnTheSideOfItsCentre) {
    // Corners above at (0, 0) and (1, 1): the centre is 0.5.
    const Fixture saddle(2, 2, 0, [](double x, double y) { return x == y ? 1.0 : 0.0; });
    const struct {
        double level;
        double cornerX;  // the corners cut off lie at (x, x) or (x, 1 - x)
        // True means the pair (0, 0) and (1, 1), false the pair (1, 0) and (0, 1). The check
        // measures to both corners of the pair, as either line may come first.
        bool diagonal;
    } cases[] = {
        // Centre above: the corners below, (1, 0) and (0, 1), are cut off.
        {0.4, 1, false},
        // Centre below: the corners above, (0, 0) and (1, 1), are cut off.
        {0.6, 0, true},
    };
    for (const auto& c : cases) {
        const auto contours = saddle.lines({c.level});
        ASSERT_EQ(contours[0].lines.size(), 2u) << c.level;
        for (const Line& line : contours[0].lines) {
            ASSERT_EQ(line.size(), 2u);
            const double x = (line[0].longitude + line[1].longitude) / 2;
            const double y = (line[0].latitude + line[1].latitude) / 2;
            // The piece's middle lies near one of the two corners cut off.
            const double near = std::min(
                std::hypot(x - c.cornerX, y - (c.diagonal ? c.cornerX : 1 - c.cornerX)),
                std::hypot(x - (1 - c.cornerX), y - (c.diagonal ? 1 - c.cornerX : c.cornerX)));
            // At 0.4 the piece from (0.6, 0) to (1, 0.4) has its middle at (0.8, 0.2), 0.28 from
            // the corner (1, 0). Joined the wrong way, from (0.6, 0) to (0, 0.6), the middle (0.3,
            // 0.3) would be 0.76 away, so 0.5 tells the two apart.
            EXPECT_LT(near, 0.5) << c.level;
        }
    }
}

TEST(ContourLines, ALevelThatIsNotANumberIsRefused) {
    const Fixture flat(2, 2, 0, [](double, double) { return 1.0; });
    EXPECT_THROW(flat.lines({1, NaN}), ArgumentError);
}

// ---- The antimeridian

struct CutCase {
    const char* name;
    // Longitudes may run on past 180, as in 170 to 190, or jump, as in 179 to -179. Both mean the
    // short way round.
    Line line;
    std::vector<Line> expected;
};

// The order of the pieces, the direction and the exact coordinates all count. Sizes are compared
// first because the loops index b by the sizes of a.
bool samePieces(const std::vector<Line>& a, const std::vector<Line>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size()) return false;
        for (std::size_t n = 0; n < a[k].size(); ++n) {
            if (a[k][n].longitude != b[k][n].longitude || a[k][n].latitude != b[k][n].latitude) {
                return false;
            }
        }
    }
    return true;
}

TEST(Antimeridian, ALineAcrossIsCutWithTheCrossingOnBothSides) {
    // The crossing's latitude is interpolated: 179 to -179 is two degrees eastwards with 180
    // halfway, so latitudes 0 and 2 give 1. A point already on the antimeridian serves as the
    // crossing and appears in both pieces. Repeated points collapse, and a single point makes no
    // piece.
    const CutCase cases[] = {
        {"eastwards, continuous", {{170, 0}, {190, 10}}, {{{170, 0}, {180, 5}}, {{-180, 5}, {-170, 10}}}},
        {"eastwards, jumping", {{179, 0}, {-179, 2}}, {{{179, 0}, {180, 1}}, {{-180, 1}, {-179, 2}}}},
        {"westwards", {{-170, 0}, {-190, 10}}, {{{-170, 0}, {-180, 5}}, {{180, 5}, {170, 10}}}},
        {"a point on the antimeridian", {{179, 0}, {180, 1}, {181, 2}},
         {{{179, 0}, {180, 1}}, {{-180, 1}, {-179, 2}}}},
        {"across and back", {{175, 0}, {185, 10}, {175, 20}},
         {{{175, 0}, {180, 5}}, {{-180, 5}, {-175, 10}, {-180, 15}}, {{180, 15}, {175, 20}}}},
        {"a turn east, not across", {{200, 0}, {210, 1}}, {{{-160, 0}, {-150, 1}}}},
        {"repeated points", {{10, 0}, {10, 0}, {11, 1}}, {{{10, 0}, {11, 1}}}},
        {"a single point", {{10, 0}}, {}},
    };
    for (const CutCase& c : cases) {
        EXPECT_TRUE(samePieces(antimeridianPieces(c.line), c.expected)) << c.name;
    }
}

// Twice the signed area of a closed ring, degrees squared.
double twiceArea(const Line& ring) {
    // The shoelace sum is positive for a counter-clockwise ring and negative for a clockwise one.
    // It pairs each point with the next, so the ring has to repeat its first point. Writing n + 1
    // < size() avoids subtracting from an unsigned zero when the ring is empty.
    double sum = 0;
    for (std::size_t n = 0; n + 1 < ring.size(); ++n) {
        sum += ring[n].longitude * ring[n + 1].latitude - ring[n + 1].longitude * ring[n].latitude;
    }
    return sum;
}

TEST(Antimeridian, ARingAcrossBecomesTwoClosedRingsOfTheSameArea) {
    // Counter-clockwise, 10 x 10 degrees, centred on 180.
    const Line square{{175, -5}, {185, -5}, {185, 5}, {175, 5}, {175, -5}};
    // Two sides of the square cross 180, at latitudes -5 and 5. Each half has to be closed along
    // the antimeridian, where a mere cut would leave open lines.
    const std::vector<Line> rings = antimeridianRings(square);
    ASSERT_EQ(rings.size(), 2u);
    double area = 0;
    for (const Line& ring : rings) {
        EXPECT_TRUE(closed(ring));
        EXPECT_GT(twiceArea(ring), 0) << "counter-clockwise still";
        area += twiceArea(ring);
        for (const EmitterPosition& p : ring) EXPECT_LE(std::fabs(p.longitude), 180);
    }
    // Each half is 5 by 10 degrees and adds 100 to the doubled area, 200 together, as much as the
    // whole square. Shifting a closed ring by 360 degrees leaves its area alone, so wrapping does
    // not disturb the sum.
    EXPECT_DOUBLE_EQ(area, twiceArea(square));
    // A ring that does not cross stays as it is, wrapped.
    const Line east{{190, 0}, {200, 0}, {200, 10}, {190, 0}};
    EXPECT_TRUE(samePieces(antimeridianRings(east), {{{-170, 0}, {-160, 0}, {-160, 10}, {-170, 0}}}));
}

// ---- GeoJSON

TEST(GeoJson, FeaturesNameTheMetricTheValueAndTheUnit) {
    // A cone centred on the antimeridian, its columns running on past 180.
    const Fixture cone(11, 11, 175, [](double x, double y) { return std::hypot(x - 180, y - 5); });
    // The nearest edges are 5 degrees from the centre, so 2.5 and 4 give whole rings, and 100
    // gives none. The level without lines has to stay last: the loop below pairs feature k with
    // contour k, and a skipped level in between would shift them.
    const auto contours = cone.lines({2.5, 4, 100});
    const Document collection = parseJson(contourGeoJson(contours, Metric::cep50));
    ASSERT_EQ(collection.find("type")->asText(), "FeatureCollection");
    const auto& features = collection.find("features")->items();
    ASSERT_EQ(features.size(), 2u) << "no feature for a level without lines";
    for (std::size_t k = 0; k < features.size(); ++k) {
        const Document& properties = *features[k].find("properties");
        ASSERT_EQ(properties.fields().size(), 3u);
        EXPECT_EQ(properties.find("metric")->asText(), "cep50");
        EXPECT_EQ(properties.find("value")->asNumber(), contours[k].level);
        EXPECT_EQ(properties.find("unit")->asText(), "m");
        const Document& geometry = *features[k].find("geometry");
        EXPECT_EQ(geometry.find("type")->asText(), "MultiLineString");
        // The ring cut at 180: its pieces meet there.
        int onTheAntimeridian = 0;
        for (const Document& line : geometry.find("coordinates")->items()) {
            for (const Document& point : line.items()) {
                const double longitude = point.items()[0].asNumber();
                EXPECT_LE(std::fabs(longitude), 180);
                onTheAntimeridian += std::fabs(longitude) == 180;
            }
        }
        // A ring passes the antimeridian twice, north and south of its centre, and each crossing
        // is written once as 180 and once as -180, hence four.
        EXPECT_GE(onTheAntimeridian, 4) << contours[k].level;
    }
    EXPECT_STREQ(metricName(Metric::gdop), "gdop");
    EXPECT_STREQ(metricName(Metric::semiMajor), "semimajor");
}

// An ellipse's outline as errorEllipse gives it: a circle of `radius`
// degrees about (longitude, latitude), clockwise and twice round, in the
// 629 points of the C export.
std::vector<EmitterPosition> circleOutline(double longitude, double latitude, double radius) {
    std::vector<EmitterPosition> outline(629);
    for (std::size_t n = 0; n < outline.size(); ++n) {
        // 628 steps make two turns, so points 314 and 628 fall back on point 0 but for rounding.
        // The angle counts from north, with the sine in the longitude and the cosine in the
        // latitude, which makes the turn clockwise.
        const double angle = 2 * 2 * M_PI * static_cast<double>(n) / 628;
        outline[n] = {longitude + radius * std::sin(angle), latitude + radius * std::cos(angle)};
    }
    return outline;
}

Fix fixOf(double gdop, std::string noFix = "") {
    Fix fix{};
    fix.gdop = gdop;
    fix.noFix = std::move(noFix);
    return fix;
}

struct EllipseFeatureCase {
    const char* name;
    EmitterEllipse ellipse;
    const char* geometry;  // its type, or "" for null
    std::size_t rings;
    // The property saying why there is no outline, and its text.
    const char* reason;
    // Borrowed characters: the rows point into named strings of the test, which have to outlive
    // the table. The c_str() of a temporary would dangle.
    const char* reasonText;
};

TEST(GeoJson, EllipseFeaturesNameTheEmitterTheNumbersWithUnitsAndWhyThereIsNoOutline) {
    const EllipseNumbers numbers{0.5, 1200, 800, 35, 950};
    const EllipseNumbers none{0.9, NaN, NaN, NaN, NaN};
    const std::string tooLarge = "the semi-major axis of 2e6 m is beyond the 1e6 m that ...";
    const std::string hidden = "platform 2 is below the elevation mask of 20 degrees";
    // The quotes in the first name need escaping in JSON and must come back unchanged. The huge
    // row does pass an outline, yet its geometry is expected to be null. The row without a fix
    // expects the bare reason, without the "no fix: " that begins the ellipse's own message.
    const EllipseFeatureCase cases[] = {
        {"an outline", {"Xi'an \"west\"", Ellipse(fixOf(1500), numbers, circleOutline(110, 30, 1), "")},
         "Polygon", 1, "", ""},
        {"across the antimeridian",
         {"date line", Ellipse(fixOf(1500), numbers, circleOutline(180, -10, 1), "")},
         "MultiPolygon", 2, "", ""},
        {"no fix", {"hidden", Ellipse(fixOf(NaN, hidden), none, {}, "no fix: " + hidden)}, "", 0,
         "no_fix", hidden.c_str()},
        {"a fix without an outline",
         {"huge", Ellipse(fixOf(3e6), {0.5, 2e6, 1e6, 10, 1.5e6}, circleOutline(0, 0, 20), tooLarge)},
         "", 0, "problem", tooLarge.c_str()},
    };
    std::vector<EmitterEllipse> ellipses;
    // One call writes all the cases, so feature k is checked against case k and the order has to
    // be kept.
    for (const EllipseFeatureCase& c : cases) ellipses.push_back(c.ellipse);
    const Document collection = parseJson(ellipseGeoJson(ellipses));
    ASSERT_EQ(collection.find("type")->asText(), "FeatureCollection");
    const auto& features = collection.find("features")->items();
    ASSERT_EQ(features.size(), std::size(cases));
    for (std::size_t k = 0; k < features.size(); ++k) {
        const EllipseFeatureCase& c = cases[k];
        const Ellipse& ellipse = c.ellipse.ellipse;
        const Document& properties = *features[k].find("properties");
        std::set<std::string> names;
        for (const auto& field : properties.fields()) names.insert(field.first);
        std::set<std::string> expected{"emitter", "probability", "gdop_m", "semi_major_m",
                                       "semi_minor_m", "orientation_deg", "cep50_m"};
        if (*c.reason) expected.insert(c.reason);
        EXPECT_EQ(names, expected) << c.name;
        EXPECT_EQ(properties.find("emitter")->asText(), c.ellipse.emitter) << c.name;
        EXPECT_EQ(properties.find("probability")->asNumber(), ellipse.numbers().probability);
        const std::pair<const char*, double> values[] = {
            {"gdop_m", ellipse.fix().gdop},
            {"semi_major_m", ellipse.numbers().semiMajor},
            {"semi_minor_m", ellipse.numbers().semiMinor},
            {"orientation_deg", ellipse.numbers().orientation},
            {"cep50_m", ellipse.numbers().cep50}};
        for (const auto& [name, value] : values) {
            const Document& written = *properties.find(name);
            // JSON has no NaN, so a missing number is written as null. The property itself stays,
            // as the set of names above demands.
            if (std::isnan(value)) {
                EXPECT_EQ(written.kind(), Document::Kind::null) << c.name << " " << name;
            } else {
                // Equality after the trip through text holds only if enough digits are written to
                // give back the same double.
                EXPECT_EQ(written.asNumber(), value) << c.name << " " << name;
            }
        }
        if (*c.reason) {
            EXPECT_EQ(properties.find(c.reason)->asText(), c.reasonText) << c.name;
        }
        const Document& geometry = *features[k].find("geometry");
        if (!*c.geometry) {
            EXPECT_EQ(geometry.kind(), Document::Kind::null) << c.name;
            continue;
        }
        ASSERT_EQ(geometry.find("type")->asText(), c.geometry) << c.name;
        // The rings of Ellipse::rings(), point for point, a Polygon's as
        // its one ring, a MultiPolygon's each as a polygon of its own.
        const auto rings = ellipse.rings();
        const auto& coordinates = geometry.find("coordinates")->items();
        ASSERT_EQ(rings.size(), c.rings) << c.name;
        ASSERT_EQ(coordinates.size(), c.rings) << c.name;
        for (std::size_t r = 0; r < rings.size(); ++r) {
            // A Polygon's coordinates are a list of rings, a MultiPolygon's a list of polygons
            // that each hold such a list. The second therefore needs one more step, items()[0], to
            // reach its outer ring.
            const auto& points = c.rings == 1 ? coordinates[r].items() : coordinates[r].items()[0].items();
            ASSERT_EQ(points.size(), rings[r].size()) << c.name;
            for (std::size_t n = 0; n < points.size(); ++n) {
                EXPECT_EQ(points[n].items()[0].asNumber(), rings[r][n].longitude) << c.name;
                EXPECT_EQ(points[n].items()[1].asNumber(), rings[r][n].latitude) << c.name;
            }
            EXPECT_TRUE(closed(rings[r]));
        }
    }
    EXPECT_EQ(parseJson(ellipseGeoJson({})).find("features")->items().size(), 0u);
}

// ---- Colours

TEST(Colours, ViridisAsMatplotlibGivesItsBytes) {
    // matplotlib's first, middle and last entries.
    EXPECT_EQ(viridis()[0], (std::array<double, 3>{0.267004, 0.004874, 0.329415}));
    EXPECT_EQ(viridis()[128], (std::array<double, 3>{0.127568, 0.566949, 0.550556}));
    EXPECT_EQ(viridis()[255], (std::array<double, 3>{0.993248, 0.906157, 0.143936}));
    // The table has 256 entries: 0.5 falls on entry 128 and 127.999 / 256 on entry 127. Positions
    // outside 0 to 1 take the end colours, and NaN is black. Bytes are truncated, not rounded:
    // 0.566949 * 255 is 144.57 and gives 144.
    const struct {
        double position;
        Rgb expected;
    } cases[] = {
        {0, {68, 1, 84}},             {-0.5, {68, 1, 84}},       {0.5, {32, 144, 140}},
        {127.999 / 256, {32, 143, 140}}, {1, {253, 231, 36}},     {7, {253, 231, 36}},
        {NaN, {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(colourAt(c.position), c.expected) << c.position;
}

TEST(Colours, APositionOnTheScaleOfTheLevels) {
    const ColourScale log = colourScale({{500, 1000, 2000, 5000}, true});
    const ColourScale linear = colourScale({{40000, 41000, 42000}, false});
    const ColourScale none = colourScale({{}, false});
    const struct {
        const char* name;
        const ColourScale& scale;
        double value, expected;
    } cases[] = {
        {"log, low end", log, 500, 0},
        {"log, high end", log, 5000, 1},
        {"log, a decade in the middle", log, std::sqrt(500.0 * 5000.0), 0.5},
        {"log, below", log, 50, -1},
        {"linear, middle", linear, 41000, 0.5},
        {"linear, above", linear, 44000, 2},
        {"nothing to span", none, 41000, 0.5},
    };
    for (const auto& c : cases) {
        // Positions are not clamped: 50 is a decade below 500 on a scale one decade long, so -1,
        // and (44000 - 40000) / 2000 is 2. The tolerance allows for rounding in the logarithms and
        // the square root.
        EXPECT_NEAR(scalePosition(c.scale, c.value), c.expected, 1e-12) << c.name;
    }
    // On the logarithmic scale zero gives NaN rather than minus infinity, and an infinite value
    // gives NaN too. The linear scale lets infinity through.
    EXPECT_TRUE(std::isnan(scalePosition(log, 0)));
    EXPECT_TRUE(std::isnan(scalePosition(log, INFINITY)));
    EXPECT_EQ(scalePosition(linear, INFINITY), INFINITY);
    EXPECT_TRUE(std::isnan(scalePosition(linear, NaN)));
    const double values[] = {500, NaN, 5000};
    // Three bytes for each value: 500 takes the first colour, NaN black and 5000 the last.
    EXPECT_EQ(coloursOf(log, values, 3),
              (std::vector<std::uint8_t>{68, 1, 84, 0, 0, 0, 253, 231, 36}));
}

}  // namespace
