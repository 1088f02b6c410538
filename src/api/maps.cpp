/*
 * Evaluates a system at the nodes of a grid and returns the values as maps. A map function checks
 * its options, obtains storage for all nodes, and lets eachRow hand out rows to threads, each row
 * writing its own slice. GDOP and budget rows go through mapRow, while the other metrics are
 * worked out node by node. The filled arrays are then moved into the Map, so no row pointer may be
 * taken after that.
 */
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "api/checks.hpp"
#include "api/fixes.hpp"
#include "api/parallel.hpp"
#include "api/system_data.hpp"
#include "api/visibility.hpp"
#include "kernels/contour.hpp"
#include "kernels/geodesy.hpp"
#include "models/grid.hpp"
#include "models/walk.hpp"

namespace velmora {

Map::Map(Grid grid, std::unique_ptr<double[]> values, std::unique_ptr<Hidden[]> hidden)
    : grid_(std::move(grid)), values_(std::move(values)), hidden_(std::move(hidden)) {}

// Nodes are stored row by row: in a map of 10 columns, row 2, column 3 is element 23. Both
// accessors go through this check, so a bad node throws before an array is read.
std::size_t Map::index(std::int64_t row, std::int64_t column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= columns()) {
        throw std::out_of_range("velmora: node (" + std::to_string(row) + ", " +
                                std::to_string(column) + ") outside a map of " +
                                std::to_string(rows()) + " x " + std::to_string(columns()));
    }
    return static_cast<std::size_t>(row * columns() + column);
}

double Map::at(std::int64_t row, std::int64_t column) const { return values_[index(row, column)]; }

Hidden Map::hidden(std::int64_t row, std::int64_t column) const {
    return hidden_[index(row, column)];
}

namespace {

// The cosine and sine of every column's longitude, padded to whole lane
// groups, computed once per map.
struct ColumnTrigonometry {
    explicit ColumnTrigonometry(const Grid& grid)
        : padded(static_cast<std::size_t>(internal::paddedColumns(grid.columns()))),
          cosines(new double[padded]),
          sines(new double[padded]) {
        internal::longitudeTrigonometry(grid.area().lonStart, grid.step(), grid.columns(),
                                        cosines.get(), sines.get());
    }
    // Must stay declared before the two arrays: members are initialized in declaration order, and
    // both allocations read this size.
    std::size_t padded;
    std::unique_ptr<double[]> cosines;
    std::unique_ptr<double[]> sines;
};

// `count` values, not yet written; std::bad_alloc when they cannot be had.
template <class T>
std::unique_ptr<T[]> obtained(std::int64_t count) {
    // No initializer follows the brackets, so the doubles are indeterminate until a row function
    // writes them; a row function must therefore write every column. The non-throwing form returns
    // null on failure, which the next line turns into the exception.
    std::unique_ptr<T[]> storage(new (std::nothrow) T[static_cast<std::size_t>(count)]);
    if (!storage) throw std::bad_alloc();
    return storage;
}

// Storage for one map's values, first touched by the threads that fill it.
struct MapStorage {
    explicit MapStorage(const Grid& grid)
        : values(obtained<double>(grid.nodes())), hidden(obtained<Hidden>(grid.nodes())) {}
    double* row(const Grid& grid, std::int64_t index) const {
        return values.get() + index * grid.columns();
    }
    Hidden* hiddenRow(const Grid& grid, std::int64_t index) const {
        return hidden.get() + index * grid.columns();
    }
    std::unique_ptr<double[]> values;
    std::unique_ptr<Hidden[]> hidden;
};

// Runs rowOf(scenario, rowNodes, index) for every row of the grid on the
// options' threads (the options checked by the caller first).
template <class RowOf>
void eachRow(const System& system, const Grid& grid, const MapOptions& options, RowOf&& rowOf) {
    // The cosines, sines and latitudes are shared by reference with the threads and only read
    // there. They live in this call, so parallelRows has to finish its rows before it returns.
    const ColumnTrigonometry trigonometry(grid);
    const std::vector<double> latitudes = grid.latitudes();
    const unsigned threads = internal::threadsFor(options.threads, grid.nodes(), grid.rows());
    internal::withScenario(system, [&](const auto& scenario) {
        internal::parallelRows(
            grid.rows(), grid.columns(), threads,
            [&](std::int64_t first, std::int64_t end) {
                // The range is half open: end belongs to the next block. Rows write to separate
                // slices of the storage, so the callers' row functions need no lock.
                for (std::int64_t row = first; row < end; ++row) {
                    rowOf(
                        scenario,
                        internal::RowNodes{
                            internal::parallelCircle(latitudes[static_cast<std::size_t>(row)], 0.0),
                            trigonometry.cosines.get(), trigonometry.sines.get(), grid.columns()},
                        row);
                }
            },
            options.progress);
    });
}

}  // namespace

Map gdopMap(const System& system, const Grid& grid, const MapOptions& options) {
    // Checked before any storage is obtained or thread started, so a bad mask costs nothing.
    internal::requireMask(system, options.elevationMask);
    MapStorage storage(grid);
    const double sinMask = internal::sinElevationMask(options.elevationMask);
    const internal::InstructionSet set = internal::fastestInstructionSet();
    eachRow(system, grid, options,
            [&](const auto& scenario, const internal::RowNodes& nodes, std::int64_t row) {
                internal::mapRow(set, scenario, nodes,
                                 internal::VisibleGdopRow{storage.row(grid, row),
                                                          storage.hiddenRow(grid, row), sinMask});
            });
    return Map(grid, std::move(storage.values), std::move(storage.hidden));
}

Budget budgetMap(const System& system, const Grid& grid, const MapOptions& options) {
    internal::requireMask(system, options.elevationMask);
    MapStorage total(grid);
    MapStorage noise(grid);
    MapStorage position(grid);
    MapStorage velocity(grid);
    const double sinMask = internal::sinElevationMask(options.elevationMask);
    const internal::InstructionSet set = internal::fastestInstructionSet();
    eachRow(system, grid, options,
            [&](const auto& scenario, const internal::RowNodes& nodes, std::int64_t row) {
                // The total's row also receives the hidden states; the three parts get values
                // alone, and their hidden states are filled in after all rows are done.
                internal::mapRow(
                    set, scenario, nodes,
                    internal::BudgetRow{{total.row(grid, row), total.hiddenRow(grid, row), sinMask},
                                        noise.row(grid, row),
                                        position.row(grid, row),
                                        velocity.row(grid, row)});
            });
    // Every part shares the visibility of the whole.
    MapStorage* storages[] = {&noise, &position, &velocity};
    std::vector<BudgetPart> parts;
    // The index picks both the storage and the name, so the two orders must agree, and the count
    // must not exceed the three storages. Storage of a part the model does not have is released on
    // return.
    for (int k = 0; k < internal::budgetPartCount(system.model()); ++k) {
        MapStorage& storage = *storages[k];
        // Each Map owns its hidden array, so the states are copied for each part. This has to come
        // before the total's own array is moved away in the return statement.
        std::copy(total.hidden.get(), total.hidden.get() + grid.nodes(), storage.hidden.get());
        parts.push_back({internal::BUDGET_PART_NAMES[k],
                         Map(grid, std::move(storage.values), std::move(storage.hidden))});
    }
    return {Map(grid, std::move(total.values), std::move(total.hidden)), std::move(parts)};
}

Map metricMap(const System& system, const Grid& grid, Metric metric, double probability,
              const MapOptions& options) {
    if (metric == Metric::gdop) return gdopMap(system, grid, options);
    // The probability matters to the semi-major axis alone: it is neither checked nor used for
    // cep50, and the GDOP branch above ignores it.
    if (metric == Metric::semiMajor) internal::requireProbability("probability", probability);
    internal::requireMask(system, options.elevationMask);
    MapStorage storage(grid);
    const double sinMask = internal::sinElevationMask(options.elevationMask);
    const std::vector<double> latitudes = grid.latitudes();
    // The east-north-up frame of every node from its column's and row's
    // angles, each computed once.
    std::vector<internal::SineCosine> longitudes;
    for (const double longitude : grid.longitudes()) {
        longitudes.push_back(internal::sineCosine(internal::contourRadians(longitude)));
    }
    eachRow(
        system, grid, options,
        [&](const auto& scenario, const internal::RowNodes& nodes, std::int64_t row) {
            double* values = storage.row(grid, row);
            Hidden* hidden = storage.hiddenRow(grid, row);
            const internal::SineCosine latitude = internal::sineCosine(
                internal::contourRadians(latitudes[static_cast<std::size_t>(row)]));
            for (std::int64_t column = 0; column < nodes.columns; ++column) {
                const internal::PointFix fix =
                    internal::pointFix(scenario, nodes.circle, nodes.cosLongitudes[column],
                                       nodes.sinLongitudes[column], sinMask);
                // Turns the covariance into the node's local axes and keeps its east and north
                // terms, from which both metrics are computed.
                const internal::HorizontalCovariance horizontal = internal::horizontalCovariance(
                    fix.covariance,
                    internal::enuRotation(longitudes[static_cast<std::size_t>(column)], latitude));
                const HorizontalCovariance local{horizontal.eastEast, horizontal.eastNorth,
                                                 horizontal.northNorth};
                const double value = metric == Metric::cep50
                                         ? cep50(local)
                                         : internal::ellipseAxes(horizontal, probability).semiMajor;
                hidden[column] = static_cast<Hidden>(fix.hidden);
                // The value is computed first and dropped for NaN where the fix does not exist.
                // The hidden state is stored in either case, so a caller can still ask about a
                // node without a value.
                values[column] = internal::fixExists(fix) ? value : internal::NOT_A_NUMBER;
            }
        });
    return Map(grid, std::move(storage.values), std::move(storage.hidden));
}

// The three functions from here on build the system and the grid from plain arguments and pass
// them to gdopMap. C++ leaves the order of evaluating arguments open, so when both the system and
// the area are invalid, either error may be the one reported. The temporaries last until the map
// is returned.
Map gdopMap2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                const GeodeticPoint& station, const GeodeticPoint& reference, const MapArea& area,
                double step, const Errors2X1D& errors, const MapOptions& options) {
    return gdopMap(System::pathDifferences(platform1, platform2, station, reference, errors),
                   Grid(area, step), options);
}

Map gdopMapDTFO(const PlatformState& platform1, const PlatformState& platform2,
                const GeodeticPoint& reference, const MapArea& area, double step,
                const ErrorsDTFO& errors, double frequency, double refFrequency,
                const MapOptions& options) {
    return gdopMap(
        System::timeAndFrequency(platform1, platform2, reference, errors, frequency, refFrequency),
        Grid(area, step), options);
}

Map gdopMap2DFO(const PlatformState& platform1, const PlatformState& platform2,
                const PlatformState& platform3, const MapArea& area, double step,
                const Errors2DFO& errors, double frequency, const MapOptions& options) {
    return gdopMap(System::frequencyDifferences(platform1, platform2, platform3, errors, frequency),
                   Grid(area, step), options);
}

}  // namespace velmora
