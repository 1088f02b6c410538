// Figures of merit of maps over an area of interest, and over time.
#include "velmora/merit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/checks.hpp"

namespace velmora {

namespace {

// Stands for "no value" in figures and "not given" in thresholds. NaN compares false with
// everything, so it is detected with std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Crossings of a ray from the point eastwards with the ring's edges: odd
// when inside.
bool insideRing(const std::vector<EmitterPosition>& ring, double longitude, double latitude) {
    bool inside = false;
    const std::size_t n = ring.size();
    // j trails i by one and starts at the last vertex, so the closing edge is tested without
    // repeating the first vertex. A ring that does repeat it adds an edge of no length, which is
    // never crossed.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const EmitterPosition& a = ring[i];
        const EmitterPosition& b = ring[j];
        // Counts an edge when exactly one end is strictly north of the point. A vertex on the
        // point's latitude is thus not counted twice where the ring passes through it, and
        // horizontal edges are skipped, so the division below never has a zero divisor.
        if ((a.latitude > latitude) != (b.latitude > latitude)) {
            const double crossing = a.longitude + (latitude - a.latitude) *
                                                      (b.longitude - a.longitude) /
                                                      (b.latitude - a.latitude);
            // In a square from 0 to 10 degrees both ways, the point (5, 5) has crossings at 10 and
            // 0. Only 5 < 10 holds, so there is one flip and the point is inside.
            if (longitude < crossing) inside = !inside;
        }
    }
    return inside;
}

// A ring's extent, degrees. A point outside it is outside the ring: north
// or south of it no edge is crossed, and east or west of it every edge or
// none (an even number on a closed ring). East and west hold `slack`
// beyond the vertices for the rounding of a crossing.
struct Extent {
    // The declaration order matters: east is initialized from west, and north from south.
    double west, east, south, north;
    static constexpr double slack = 1e-9;

    // The ring must hold at least one vertex, since the first one seeds all four bounds.
    explicit Extent(const std::vector<EmitterPosition>& ring)
        : west(ring[0].longitude), east(west), south(ring[0].latitude), north(south) {
        for (const EmitterPosition& vertex : ring) {
            west = std::min(west, vertex.longitude);
            east = std::max(east, vertex.longitude);
            south = std::min(south, vertex.latitude);
            north = std::max(north, vertex.latitude);
        }
        west -= slack;
        east += slack;
    }
    bool holds(double longitude) const { return longitude >= west && longitude <= east; }
};

// Tries the longitude as given and a whole turn either way, so a ring drawn across the
// antimeridian matches points written on the other side. With a ring from 170 to 190, a point at
// -175 is found as 185. The first match returns, so a ring counts once for a point.
bool insideAnyTurn(const std::vector<EmitterPosition>& ring, const Extent& extent,
                   const EmitterPosition& point) {
    // Half open like the edge test: at the northernmost latitude no vertex is strictly north, so
    // no edge could be crossed, while the southernmost latitude can still be inside.
    if (point.latitude < extent.south || point.latitude >= extent.north) return false;
    for (const double longitude : {point.longitude, point.longitude + 360, point.longitude - 360}) {
        if (extent.holds(longitude) && insideRing(ring, longitude, point.latitude)) return true;
    }
    return false;
}

// Whether a point lies inside an odd number of the rings of at least 3
// vertices, each with its extent.
bool insideRings(const Rings& rings, const std::vector<Extent>& extents,
                 const EmitterPosition& point) {
    bool inside = false;
    for (std::size_t k = 0; k < rings.size(); ++k) {
        // Each ring that holds the point flips the result, so a ring within another cuts a hole,
        // and a third within that is inside again.
        if (rings[k].size() >= 3 && insideAnyTurn(rings[k], extents[k], point)) inside = !inside;
    }
    return inside;
}

// Keeps one extent per ring at the same index. An empty ring gets a placeholder vertex because
// Extent reads the first one; insideRings skips rings of fewer than 3 vertices and never looks at
// it.
std::vector<Extent> extentsOf(const Rings& rings) {
    std::vector<Extent> extents;
    extents.reserve(rings.size());
    for (const auto& ring : rings) {
        extents.push_back(ring.empty() ? Extent({{0, 0}}) : Extent(ring));
    }
    return extents;
}

void requireRings(const Rings& rings, const std::string& argument) {
    if (rings.empty()) internal::reject(argument, 0, "must hold at least one ring");
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const std::string ring = argument + "[" + std::to_string(k) + "]";
        if (rings[k].size() < 3) {
            internal::reject(ring, static_cast<double>(rings[k].size()),
                             "must have at least 3 vertices");
        }
        for (const EmitterPosition& vertex : rings[k]) {
            internal::requireLongitude(ring + " longitude", vertex.longitude);
            internal::requireLatitude(ring + " latitude", vertex.latitude);
        }
    }
}

// Linear interpolation between the ranks of the sorted values, as numpy's
// percentile does by default; `values` is reordered.
double percentileOf(std::vector<double>& values, double percentile) {
    // The values must not be empty, or the unsigned size minus 1 would wrap. For 10, 20, 30, 40
    // and percentile 50 the rank is 1.5, so low is 20, high is 30 and the result is 25.
    const double rank = percentile / 100 * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // A full sort is not needed: this puts the value of the lower rank in place with nothing
    // smaller after it, so the smallest of the rest is the next rank.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below),
                     values.end());
    const double low = values[below];
    if (below + 1 >= values.size()) return low;
    const double high =
        *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(below) + 1, values.end());
    const double fraction = rank - static_cast<double>(below);
    // With a fraction of 0 the next value must not enter: if it were infinite, 0 times infinity
    // would make the result NaN.
    return fraction == 0 ? low : low + fraction * (high - low);
}

// NaN means that no threshold was given, which is accepted unless the statistic needs one. A given
// threshold is checked in either case, because figureOfMerit reports the share below it beside
// other statistics too.
void requireThreshold(double threshold, bool needed) {
    if (std::isnan(threshold)) {
        if (needed)
            internal::reject("threshold", threshold, "must be given (m, > 0) for a share below it");
        return;
    }
    if (!(threshold > 0) || std::isinf(threshold)) {
        internal::reject("threshold", threshold, "must be finite and > 0");
    }
}

}  // namespace

// Computes the extents anew on each call; for many points, AreaMask::of computes them once. Rings
// are not checked here, and those of fewer than 3 vertices count as holding nothing.
bool insideRings(const Rings& rings, const EmitterPosition& point) {
    return insideRings(rings, extentsOf(rings), point);
}

// The vector must hold just 0 and 1: nodes_ counts the ones, while figureOfMerit takes any nonzero
// element as inside. nodes_ has to be initialized before inside_, which moves the vector away, and
// the class's declaration order decides that.
AreaMask::AreaMask(std::int64_t rows, std::int64_t columns, std::vector<std::uint8_t> inside)
    : rows_(rows),
      columns_(columns),
      nodes_(std::count(inside.begin(), inside.end(), std::uint8_t{1})),
      inside_(std::move(inside)) {}

AreaMask AreaMask::whole(const Grid& grid) {
    return AreaMask(grid.rows(), grid.columns(),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(grid.nodes()), 1));
}

AreaMask AreaMask::of(const Grid& grid, const Rings& rings, const std::string& argument) {
    requireRings(rings, argument);
    const std::vector<double> latitudes = grid.latitudes();
    const std::vector<double> longitudes = grid.outputLongitudes();
    const std::vector<Extent> extents = extentsOf(rings);
    std::vector<std::uint8_t> inside(static_cast<std::size_t>(grid.nodes()));
    std::size_t node = 0;
    // Latitudes form the outer loop, so the mask has the same row-by-row order as a Map and one
    // index serves both.
    for (const double latitude : latitudes) {
        for (const double longitude : longitudes) {
            inside[node++] = insideRings(rings, extents, {longitude, latitude}) ? 1 : 0;
        }
    }
    AreaMask mask(grid.rows(), grid.columns(), std::move(inside));
    // An empty area is rejected here, since figureOfMerit divides by the number of nodes in the
    // area.
    if (mask.nodes() == 0) {
        internal::reject(argument, 0, "must hold at least one node of the map");
    }
    return mask;
}

const char* statisticName(Statistic statistic) {
    switch (statistic) {
        case Statistic::mean:
            return "mean";
        case Statistic::median:
            return "median";
        case Statistic::percentile:
            return "percentile";
        case Statistic::worst:
            return "worst";
        case Statistic::shareBelow:
            return "below";
    }
    return "";
}

Figure figureOfMerit(const Map& map, const AreaMask& area, const FigureRequest& request) {
    if (area.rows() != map.rows() || area.columns() != map.columns()) {
        internal::reject("area", static_cast<double>(area.rows() * area.columns()),
                         "must be a mask of the map's " + std::to_string(map.rows()) + " x " +
                             std::to_string(map.columns()) + " nodes");
    }
    // Written as a negated range test so that NaN is rejected as well.
    if (request.statistic == Statistic::percentile &&
        !(request.percentile >= 0 && request.percentile <= 100)) {
        internal::reject("percentile", request.percentile, "must be in [0, 100]");
    }
    requireThreshold(request.threshold, request.statistic == Statistic::shareBelow);

    const double* values = map.values();
    const std::uint8_t* inside = area.inside().data();
    std::vector<double> fixed;
    fixed.reserve(static_cast<std::size_t>(area.nodes()));
    std::int64_t below = 0;
    for (std::size_t node = 0; node < map.size(); ++node) {
        if (inside[node] == 0 || std::isnan(values[node])) continue;
        fixed.push_back(values[node]);
        if (values[node] < request.threshold) ++below;
    }
    // The share is taken over all nodes of the area, so a node without a fix counts as not below.
    // With 10 nodes, 2 without a fix and 6 below the threshold, it is 0.6 and not 0.75.
    Figure figure{NaN, area.nodes(), area.nodes() - static_cast<std::int64_t>(fixed.size()),
                  std::isnan(request.threshold)
                      ? NaN
                      : static_cast<double>(below) / static_cast<double>(area.nodes())};
    // Handled before the test for an empty list, because the share is still defined, as 0, when no
    // node has a fix. The other statistics then stay NaN.
    if (request.statistic == Statistic::shareBelow) {
        figure.value = figure.shareBelow;
    } else if (!fixed.empty()) {
        switch (request.statistic) {
            case Statistic::mean: {
                double sum = 0;
                for (const double value : fixed) sum += value;
                figure.value = sum / static_cast<double>(fixed.size());
                break;
            }
            case Statistic::median:
                figure.value = percentileOf(fixed, 50);
                break;
            case Statistic::percentile:
                figure.value = percentileOf(fixed, request.percentile);
                break;
            case Statistic::worst:
                figure.value = *std::max_element(fixed.begin(), fixed.end());
                break;
            case Statistic::shareBelow:
                break;
        }
    }
    return figure;
}

const char* timeStatisticName(TimeStatistic statistic) {
    switch (statistic) {
        case TimeStatistic::mean:
            return "mean";
        case TimeStatistic::worst:
            return "worst";
        case TimeStatistic::shareBelow:
            return "below";
        case TimeStatistic::longestGap:
            return "gap";
    }
    return "";
}

TimeFigure timeFigure(const std::vector<double>& figures, double step, TimeStatistic statistic,
                      double threshold) {
    if (figures.empty()) internal::reject("figures", 0, "must hold at least one epoch");
    if (!(step > 0) || std::isinf(step)) internal::reject("step", step, "must be finite and > 0 s");
    const bool compared =
        statistic == TimeStatistic::shareBelow || statistic == TimeStatistic::longestGap;
    requireThreshold(threshold, compared);

    TimeFigure result{NaN, static_cast<std::int64_t>(figures.size()), 0};
    double sum = 0;
    double worst = -std::numeric_limits<double>::infinity();
    std::int64_t below = 0, run = 0, longest = 0;
    for (const double figure : figures) {
        if (std::isnan(figure)) {
            ++result.noFix;
        } else {
            sum += figure;
            worst = std::max(worst, figure);
        }
        // False for a NaN figure, so an epoch without a fix lengthens the gap. With threshold 100
        // and step 60, the figures 50, 120, NaN, 80 have a longest run of 2 epochs, a gap of 120
        // s.
        if (figure < threshold) {
            ++below;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    // Mean and worst look at the epochs with a value and stay NaN when there are none; the share
    // below divides by all epochs.
    const std::int64_t withValue = result.epochs - result.noFix;
    switch (statistic) {
        case TimeStatistic::mean:
            if (withValue > 0) result.value = sum / static_cast<double>(withValue);
            break;
        case TimeStatistic::worst:
            if (withValue > 0) result.value = worst;
            break;
        case TimeStatistic::shareBelow:
            result.value = static_cast<double>(below) / static_cast<double>(result.epochs);
            break;
        case TimeStatistic::longestGap:
            result.value = static_cast<double>(longest) * step;
            break;
    }
    return result;
}

namespace {

// A study's figures of a scenario whose metric map at the epoch k (of
// `epochs`, or at its epoch alone when it has one or none) is mapAt(k,
// grid, options).
template <class MapAt>
ScenarioFigure figureOverEpochs(const ScenarioSetting& scenario, const AreaMask& area,
                                const FigureRequest& request, TimeStatistic overTime,
                                double timeThreshold, const MapOptions& options,
                                const MapAt& mapAt) {
    if (!scenario.area) internal::reject("map", NaN, "must be given (the area to map)");
    const Grid grid(*scenario.area, scenario.step);
    // The scenario's elevation mask replaces the one in the caller's options; the threads and
    // progress settings are kept.
    MapOptions chosen = options;
    chosen.elevationMask = scenario.elevationMask;
    const bool overEpochs = scenario.epochs.size() > 1;
    std::vector<double> figures;
    ScenarioFigure result{NaN, 0, 0, 0, 0, 0};
    // Runs once when the scenario has no epoch or one; overEpochs then tells mapAt to use the
    // scenario's own system. Each map is a temporary, released before the next epoch's is
    // computed.
    for (std::size_t k = 0; k < (overEpochs ? scenario.epochs.size() : 1); ++k) {
        const Figure figure = figureOfMerit(mapAt(overEpochs, k, grid, chosen), area, request);
        figures.push_back(figure.value);
        result.shareBelow += figure.shareBelow;
        result.nodes = figure.nodes;
        // Summed over the epochs, while nodes is the count of a single map. With 100 nodes and 5,
        // 0 and 10 of them without a fix at three epochs, nodes is 100 and noFix is 15.
        result.noFix += figure.noFix;
        if (std::isnan(figure.value)) ++result.noFixEpochs;
    }
    result.epochs = static_cast<std::int64_t>(figures.size());
    // The mean of the epochs' shares, which is NaN when the request has no threshold.
    result.shareBelow /= static_cast<double>(result.epochs);
    // The time statistic and its threshold are used for more than one epoch alone, and
    // scenario.time must be set then because its step is read.
    result.value = overEpochs
                       ? timeFigure(figures, scenario.time->step, overTime, timeThreshold).value
                       : figures[0];
    return result;
}

}  // namespace

ScenarioFigure scenarioFigure(const Scenario& scenario, Metric metric, const AreaMask& area,
                              const FigureRequest& request, TimeStatistic overTime,
                              double timeThreshold, const MapOptions& options,
                              const TlePropagator& propagator) {
    return figureOverEpochs(
        scenario, area, request, overTime, timeThreshold, options,
        [&](bool overEpochs, std::size_t k, const Grid& grid, const MapOptions& chosen) {
            const System system =
                overEpochs ? scenario.systemAt(scenario.epochs[k], propagator) : scenario.system;
            // The semi-major axis is therefore that of the 50 % ellipse; the other metrics do not
            // use this probability.
            return metricMap(system, grid, metric, 0.5, chosen);
        });
}

ScenarioFigure scenarioFigure(const GeneralScenario& scenario, Metric metric,
                              const AreaMask& area, const FigureRequest& request,
                              TimeStatistic overTime, double timeThreshold,
                              const MapOptions& options, const TlePropagator& propagator) {
    return figureOverEpochs(
        scenario, area, request, overTime, timeThreshold, options,
        [&](bool overEpochs, std::size_t k, const Grid& grid, const MapOptions& chosen) {
            const GeneralSystem system =
                overEpochs ? scenario.systemAt(scenario.epochs[k], propagator) : scenario.system;
            // The result's gdop field is read whichever metric was asked for.
            return generalMetricMap(system, grid, metric, 0.5, scenario.surface, chosen).gdop;
        });
}

}  // namespace velmora
