// Figures of merit: statistics of a map over an area of interest, the
// nodes without a fix counted apart, and the same over time.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora.hpp"
#include "velmora/merit.hpp"

namespace {

using namespace velmora;

const double NaN = std::nan("");

// A map of the given rows (south first) over a grid one degree a step
// from (latStart, lonStart).
Map mapOf(const std::vector<std::vector<double>>& rows, double latStart = 0, double lonStart = 0) {
    const auto r = static_cast<double>(rows.size());
    const auto c = static_cast<double>(rows[0].size());
    Grid grid({latStart, latStart + r - 1, lonStart, lonStart + c - 1}, 1);
    auto values = std::make_unique<double[]>(grid.nodes());
    auto hidden = std::make_unique<Hidden[]>(grid.nodes());
    std::size_t node = 0;
    for (const auto& row : rows) {
        for (const double value : row) {
            hidden[node] = 0;
            values[node++] = value;
        }
    }
    return Map(grid, std::move(values), std::move(hidden));
}

Rings square(double west, double south, double east, double north) {
    return {{{west, south}, {east, south}, {east, north}, {west, north}}};
}

// The no-fix node in the middle of the area is counted, never averaged in
// (as 0 it would pull the mean to 3.5, as infinity make it infinite).
TEST(FigureOfMerit, StatisticsOverTheNodesWithAFix) {
    // Columns at longitudes 0..3, rows at latitudes 0..2; the area holds
    // columns 1-2 of rows 0-2 (6 nodes), one without a fix.
    const Map map = mapOf({{100, 2, 4, 100}, {100, NaN, 6, 100}, {100, 1, 8, 100}});
    const AreaMask area = AreaMask::of(map.grid(), square(0.5, -0.5, 2.5, 2.5));
    ASSERT_EQ(area.nodes(), 6);
    struct Case {
        FigureRequest request;
        double value;
    };
    const Case cases[] = {
        {{Statistic::mean}, 21.0 / 5},
        {{Statistic::median}, 4},
        {{Statistic::percentile, 25}, 2},
        {{Statistic::percentile, 90}, 6 + 0.6 * 2},
        {{Statistic::percentile, 100}, 8},
        {{Statistic::worst}, 8},
        // 2, 4 and 1 below 5: of the 6 nodes, the one without a fix failing.
        {{Statistic::shareBelow, 50, 5}, 3.0 / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(statisticName(c.request.statistic));
        const Figure figure = figureOfMerit(map, area, c.request);
        EXPECT_DOUBLE_EQ(figure.value, c.value);
        EXPECT_EQ(figure.nodes, 6);
        EXPECT_EQ(figure.noFix, 1);
    }
    const Figure whole =
        figureOfMerit(map, AreaMask::whole(map.grid()), {Statistic::worst, 50, 50});
    EXPECT_EQ(whole.value, 100);
    EXPECT_EQ(whole.nodes, 12);
    EXPECT_DOUBLE_EQ(whole.shareBelow, 5.0 / 12);
}

TEST(FigureOfMerit, AnAreaWithoutAnyFixHasNoValueAndFailsEveryThreshold) {
    const Map map = mapOf({{NaN, NaN}, {NaN, NaN}});
    const AreaMask area = AreaMask::whole(map.grid());
    for (const Statistic statistic : {Statistic::mean, Statistic::median, Statistic::worst}) {
        EXPECT_TRUE(std::isnan(figureOfMerit(map, area, {statistic}).value));
    }
    const Figure share = figureOfMerit(map, area, {Statistic::shareBelow, 50, 1e9});
    EXPECT_EQ(share.value, 0);
    EXPECT_EQ(share.noFix, 4);
}

// Even-odd rings (a hole), a ring written past 180 and the same ring cut
// at the antimeridian as GeoJSON gives it.
TEST(AreaMask, RingsWithHolesAndAcrossTheAntimeridian) {
    struct Case {
        const char* name;
        Rings rings;
        std::vector<EmitterPosition> inside, outside;
    };
    Rings withHole = square(0, 0, 10, 10);
    withHole.push_back(square(4, 4, 6, 6)[0]);
    Rings cut = square(170, -5, 180, 5);
    cut.push_back(square(-180, -5, -170, 5)[0]);
    const Case cases[] = {
        {"hole", withHole, {{1, 1}, {9, 5}}, {{5, 5}, {11, 5}}},
        {"past 180", square(170, -5, 190, 5), {{175, 0}, {-175, 0}}, {{-165, 0}, {165, 0}}},
        {"cut at 180", cut, {{175, 0}, {-175, 0}}, {{-165, 0}, {165, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const EmitterPosition& p : c.inside) EXPECT_TRUE(insideRings(c.rings, p));
        for (const EmitterPosition& p : c.outside) EXPECT_FALSE(insideRings(c.rings, p));
    }
    // A map across the antimeridian: columns at 178, 179, 180, 181 (-179), 182.
    const Map map = mapOf({{1, 2, 3, 4, 5}}, 0, 178);
    const AreaMask area = AreaMask::of(map.grid(), square(-179.5, -1, -177, 1));
    EXPECT_EQ(area.inside(), (std::vector<std::uint8_t>{0, 0, 0, 1, 1}));
    EXPECT_EQ(figureOfMerit(map, area, {Statistic::mean}).value, 4.5);
}

TEST(FigureOfMerit, BadArgumentsNameTheArgument) {
    const Map map = mapOf({{1, 2}, {3, 4}});
    const Map other = mapOf({{1, 2, 3}});
    const AreaMask area = AreaMask::whole(map.grid());
    struct Case {
        const char* argument;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"area", [&] { AreaMask::of(map.grid(), square(20, 20, 30, 30)); }},
        {"area", [&] { AreaMask::of(map.grid(), {}); }},
        {"area[0]",
         [&] {
             AreaMask::of(map.grid(), {{{0, 0}, {1, 1}}});
         }},
        {"area[0] latitude", [&] { AreaMask::of(map.grid(), square(0, 0, 1, 95)); }},
        {"area", [&] { figureOfMerit(map, AreaMask::whole(other.grid()), {}); }},
        {"percentile",
         [&] {
             figureOfMerit(map, area, {Statistic::percentile, 101});
         }},
        {"threshold", [&] { figureOfMerit(map, area, {Statistic::shareBelow}); }},
        {"threshold",
         [&] {
             figureOfMerit(map, area, {Statistic::mean, 50, -1});
         }},
        {"figures", [&] { timeFigure({}, 1, TimeStatistic::mean); }},
        {"step", [&] { timeFigure({1}, 0, TimeStatistic::mean); }},
        {"threshold", [&] { timeFigure({1}, 1, TimeStatistic::longestGap); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.argument(), c.argument) << error.what();
        }
    }
}

// An epoch without any fix in the area fails the threshold and lengthens
// the gap; it is left out of the mean and the worst.
TEST(TimeFigure, StatisticsOfTheEpochFigures) {
    const std::vector<double> figures = {1, NaN, 5, 5, 1, 5};
    struct Case {
        TimeStatistic statistic;
        double value;
    };
    const Case cases[] = {
        {TimeStatistic::mean, 17.0 / 5},
        {TimeStatistic::worst, 5},
        {TimeStatistic::shareBelow, 2.0 / 6},
        {TimeStatistic::longestGap, 3 * 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(timeStatisticName(c.statistic));
        const TimeFigure figure = timeFigure(figures, 30, c.statistic, 3);
        EXPECT_DOUBLE_EQ(figure.value, c.value);
        EXPECT_EQ(figure.epochs, 6);
        EXPECT_EQ(figure.noFix, 1);
    }
    EXPECT_EQ(timeFigure({1, 2}, 30, TimeStatistic::longestGap, 3).value, 0);
}

// A general scenario of a Kepler orbit and two relays over three epochs,
// its emitter 2 km up: at each epoch the figure of the map of the system
// where its platforms then are, over the emitter's surface; the study's
// figure their mean (and the worst, for another statistic over time).
TEST(ScenarioFigure, AGeneralScenarioIsMappedAtEveryEpochOverItsSurface) {
    const GeneralScenario scenario = parseGeneralScenario(parseJson(R"({
        "model": "general", "frequency": 1e9, "emitterHeight": 2000,
        "time": {"start": "2024-03-21T00:00:00Z", "stop": "2024-03-21T02:00:00Z", "step": 3600},
        "errors": {"sigmaTime": 1e-6, "sigmaFreq": 0.01, "sigmaPos": 1000},
        "platforms": [
            {"name": "A", "geostationary": {"longitude": 100, "inclination": 0.05}},
            {"name": "B", "geostationary": {"longitude": 110.5, "inclination": 2}},
            {"name": "C", "kepler": {"semiMajorAxis": 26.6e6, "eccentricity": 0.01,
             "inclination": 55, "raan": 100, "argumentOfPerigee": 0, "meanAnomaly": 30}}],
        "measurements": [{"kind": "tdoa", "between": ["A", "B"]},
                         {"kind": "tdoa", "between": ["A", "C"]},
                         {"kind": "fdoa", "between": ["B", "C"]}],
        "elevationMask": -90,
        "map": {"latStart": 30, "latEnd": 31, "lonStart": 110, "lonEnd": 111, "step": 0.25}})"));
    ASSERT_EQ(scenario.epochs.size(), 3u);
    ASSERT_EQ(scenario.surface.height, 2000);
    const Grid grid(*scenario.area, scenario.step);
    const AreaMask area = AreaMask::whole(grid);
    const FigureRequest request{Statistic::percentile, 90};
    MapOptions options;
    options.elevationMask = scenario.elevationMask;
    std::vector<double> figures;
    for (const double at : scenario.epochs) {
        const Map map = generalMetricMap(scenario.systemAt(at), grid, Metric::cep50, 0.5,
                                         scenario.surface, options)
                            .gdop;
        figures.push_back(figureOfMerit(map, area, request).value);
    }
    ASSERT_NE(figures.front(), figures.back()) << "the platforms must move between the epochs";
    for (const TimeStatistic overTime : {TimeStatistic::mean, TimeStatistic::worst}) {
        const ScenarioFigure figure =
            scenarioFigure(scenario, Metric::cep50, area, request, overTime, NaN);
        EXPECT_EQ(figure.value, timeFigure(figures, 3600, overTime).value)
            << timeStatisticName(overTime);
        EXPECT_EQ(figure.epochs, 3);
        EXPECT_EQ(figure.nodes, grid.nodes());
    }
}

}  // namespace
