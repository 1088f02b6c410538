// Figures of merit: what one map, or a map at every epoch of a time span,
// is worth over an area of interest, as one number.
//
//   const velmora::Map map = velmora::metricMap(system, grid, velmora::Metric::cep50);
//   const velmora::AreaMask area = velmora::AreaMask::of(grid, rings);  // or AreaMask::whole(grid)
//   const velmora::Figure figure = velmora::figureOfMerit(map, area,
//       {velmora::Statistic::shareBelow, 0, 5000});
//   figure.value;  // the share of the area's nodes with a CEP50 below 5 km
//   figure.noFix;  // the area's nodes without a fix, counted as failing
//
// A node without a fix (NaN: a platform hidden or singular geometry) is
// never averaged in: the statistics of values are over the nodes with a
// fix, and a share below a threshold counts it as failing.
#ifndef VELMORA_MERIT_HPP
#define VELMORA_MERIT_HPP

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velmora.hpp"
#include "velmora/general.hpp"

namespace velmora {

// Polygon rings, each a list of (longitude, latitude) vertices in degrees,
// closed or not. A point is inside when it lies inside an odd number of
// the rings (the even-odd rule): an outer ring and its holes, or several
// polygons, may come together. A ring may run past the antimeridian
// (170 to 190) or be split there as GeoJSON's are: a point counts at its
// longitude and at that longitude +-360.
using Rings = std::vector<std::vector<EmitterPosition>>;

// Whether a point (longitude, latitude in degrees) lies inside the rings.
// A point on an edge may count either way.
VELMORA_CPP_API bool insideRings(const Rings& rings, const EmitterPosition& point);

// Which nodes of a grid a figure of merit is taken over: one flag per
// node, row-major like a Map.
class VELMORA_CPP_API AreaMask {
public:
    // Every node of the grid.
    static AreaMask whole(const Grid& grid);
    // The nodes inside the rings.
    // ArgumentError naming `argument` for a ring of fewer than 3 vertices
    // or a vertex not finite or off the Earth, and when no node of the
    // grid lies inside (an area outside the map).
    static AreaMask of(const Grid& grid, const Rings& rings, const std::string& argument = "area");

    std::int64_t rows() const { return rows_; }  // the grid's rows
    std::int64_t columns() const { return columns_; }  // the grid's columns
    std::int64_t nodes() const { return nodes_; }  // inside
    // 1 for a node inside, 0 outside; rows() * columns(), row-major.
    const std::vector<std::uint8_t>& inside() const { return inside_; }

private:
    AreaMask(std::int64_t rows, std::int64_t columns, std::vector<std::uint8_t> inside);
    std::int64_t rows_, columns_, nodes_;
    std::vector<std::uint8_t> inside_;
};

// How a figure of merit reduces a map over the area.
enum class Statistic {
    mean,        // m, of the nodes with a fix
    median,      // m, likewise
    percentile,  // m, likewise, linearly interpolated between ranks
    worst,       // m: the highest value with a fix
    shareBelow,  // of all the area's nodes: those with a fix below the threshold
};

// "mean", "median", "percentile", "worst", "below".
VELMORA_CPP_API const char* statisticName(Statistic statistic);

// The figure of merit asked for.
struct FigureRequest {
    Statistic statistic = Statistic::mean;  // how the map is reduced
    double percentile = 50;  // in [0, 100], for Statistic::percentile
    // m, > 0: for Statistic::shareBelow; NaN otherwise, or also counts
    // Figure::shareBelow for any statistic when given.
    double threshold = std::numeric_limits<double>::quiet_NaN();
};

// A figure of merit of a map over an area.
struct Figure {
    double value;        // the statistic: m, or a share in [0, 1]; NaN without any fix
    std::int64_t nodes;  // in the area
    std::int64_t noFix;  // of those, without a fix
    double shareBelow;   // with a fix below the threshold, of `nodes`; NaN without one
};

// The figure of merit of a map over the area. ArgumentError naming area
// when the mask is of another grid's shape, percentile outside [0, 100],
// threshold not > 0 (or missing for shareBelow).
VELMORA_CPP_API Figure figureOfMerit(const Map& map, const AreaMask& area,
                                     const FigureRequest& request);

// What a figure of merit over time gives, from its value at every epoch.
enum class TimeStatistic {
    mean,        // of the epochs with a value
    worst,       // the highest
    shareBelow,  // the share of the epochs with a value below the threshold
    longestGap,  // s: the longest run of epochs not below it, each worth `step`
};

// "mean", "worst", "below", "gap".
VELMORA_CPP_API const char* timeStatisticName(TimeStatistic statistic);

// A figure of merit over time.
struct TimeFigure {
    double value;  // as the figures' unit, a share, or seconds
    std::int64_t epochs;  // the epochs counted
    std::int64_t noFix;  // epochs whose figure is NaN (no fix in the whole area)
};

// figures: the figure of merit at epochs `step` seconds (> 0) apart, NaN
// where there was none; an epoch without one is never below the
// threshold. threshold as for the epoch figures (NaN unless shareBelow or
// longestGap). ArgumentError naming figures when empty, step, threshold.
VELMORA_CPP_API TimeFigure timeFigure(const std::vector<double>& figures, double step,
                                      TimeStatistic statistic,
                                      double threshold = std::numeric_limits<double>::quiet_NaN());

// The figure of merit of a scenario as a study takes it: the map of
// `metric` (of the 50% ellipse for semiMajor) over the scenario's area at
// each of its epochs, the platforms where they are then and the
// scenario's elevation mask, each reduced over the area; with more than
// one epoch, `overTime` of those at the time span's step.
struct ScenarioFigure {
    double value;              // the figure: over time when epochs > 1
    double shareBelow;         // the mean over the epochs; NaN without a threshold
    std::int64_t nodes;        // in the area
    std::int64_t noFix;        // node-epochs in the area without a fix
    std::int64_t epochs;       // maps: 1 without a time span
    std::int64_t noFixEpochs;  // epochs whose figure is NaN
};

// ArgumentError naming map when the scenario has none, else as
// figureOfMerit and timeFigure; threads in options.
VELMORA_CPP_API ScenarioFigure scenarioFigure(const Scenario& scenario, Metric metric,
                                              const AreaMask& area, const FigureRequest& request,
                                              TimeStatistic overTime, double timeThreshold,
                                              const MapOptions& options = {},
                                              const TlePropagator& propagator = {});

// The same of a general scenario: its metric map (generalMetricMap) over
// the emitter's surface at each epoch.
VELMORA_CPP_API ScenarioFigure scenarioFigure(const GeneralScenario& scenario, Metric metric,
                                              const AreaMask& area, const FigureRequest& request,
                                              TimeStatistic overTime, double timeThreshold,
                                              const MapOptions& options = {},
                                              const TlePropagator& propagator = {});

}  // namespace velmora

#endif  // VELMORA_MERIT_HPP
