#include "boundary/grid.hpp"

#include <climits>
#include <cmath>

namespace velmora {

int nodeCount(double start, double end, double step) {
    const double nodes = (end - start) / step + 1.0;
    // Truncation toward zero is defined for (INT_MIN - 1, INT_MAX + 1);
    // NaN fails both comparisons.
    if (!(nodes > static_cast<double>(INT_MIN) - 1.0 &&
          nodes < static_cast<double>(INT_MAX) + 1.0)) {
        return INT_MIN;
    }
    return static_cast<int>(nodes);
}

void accumulateAxis(double start, double step, int count, double* values) {
    double value = start;
    for (int k = 0; k < count; ++k) {
        values[k] = value;
        value += step;
    }
}

MapGrid::MapGrid(const MapArea& area, double step)
    : rows_(nodeCount(area.latStart, area.latEnd, step)),
      columns_(nodeCount(area.lonStart, area.lonEnd, step)),
      // A negative count on either axis makes the product negative or
      // leaves the other count negative; allocateDoubles refuses both.
      map_(rows_ < 0 || columns_ < 0 ? -1 : std::int64_t{rows_} * columns_),
      // The coordinates are only sought once the map is held.
      latitudes_(map_.obtained() ? rows_ : -1),
      longitudes_(latitudes_.obtained() ? columns_ : -1),
      valid_(map_.obtained() && latitudes_.obtained() && longitudes_.obtained()) {
    if (valid_) {
        accumulateAxis(area.latStart, step, rows_, latitudes_.get());
        accumulateAxis(area.lonStart, step, columns_, longitudes_.get());
    }
}

double* MapGrid::handOver(int* gridSize) {
    gridSize[0] = rows_;
    gridSize[1] = columns_;
    return map_.release();
}

}  // namespace velmora
