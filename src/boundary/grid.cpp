/*
 * Turns an area and a step into the storage and coordinates of a map. The constructor counts the
 * nodes of both axes, obtains the arrays one after another, and fills the axes only if all were
 * obtained. Callers test valid() first, write the rows, and call handOver last.
 */
#include "boundary/grid.hpp"

#include <climits>
#include <cmath>

#include "kernels/constants.hpp"
#include "models/walk.hpp"

namespace velmora::internal {

int nodeCount(double start, double end, double step) {
    // From 0 to 1 at step 0.3 this is 4.33, cut to 4 nodes: 0, 0.3, 0.6 and 0.9. A negative step
    // works when end lies below start.
    const double nodes = (end - start) / step + 1.0;
    // Truncation toward zero is defined for (INT_MIN - 1, INT_MAX + 1);
    // NaN fails both comparisons.
    if (!(nodes > static_cast<double>(INT_MIN) - 1.0 &&
          nodes < static_cast<double>(INT_MAX) + 1.0)) {
        return INT_MIN;
    }
    return static_cast<int>(nodes);
}

void accumulateAxis(double start, double step, std::int64_t count, double* values) {
    double value = start;
    for (std::int64_t k = 0; k < count; ++k) {
        values[k] = value;
        value += step;
    }
}

std::int64_t paddedColumns(std::int64_t count) {
    if (count <= 0) return count;
    // If the widest group had 8 lanes, 10 columns would become 16 and 16 would stay 16.
    return (count + WIDEST_LANES - 1) / WIDEST_LANES * WIDEST_LANES;
}

void longitudeTrigonometry(double start, double step, std::int64_t count, double* cosines,
                           double* sines) {
    accumulateAxis(start, step, count, cosines);
    for (std::int64_t column = 0; column < count; ++column) {
        // Reads the degrees before the next line overwrites them; the sine needs them too.
        const double longitude = DEG_TO_RAD * cosines[column];
        cosines[column] = std::cos(longitude);
        sines[column] = std::sin(longitude);
    }
    const std::int64_t padded = paddedColumns(count);
    for (std::int64_t column = count; column < padded; ++column) {
        cosines[column] = cosines[0];
        sines[column] = sines[0];
    }
}

// Members initialise in declaration order, and each count depends on an earlier member, so that
// order must hold. The product is formed in 64 bits: 50000 by 50000 nodes exceed an int.
MapGrid::MapGrid(const MapArea& area, double step)
    : rows_(nodeCount(area.latStart, area.latEnd, step)),
      columns_(nodeCount(area.lonStart, area.lonEnd, step)),
      // A negative count on either axis makes the product negative or
      // leaves the other count negative; allocateDoubles refuses both.
      map_(rows_ < 0 || columns_ < 0 ? -1 : std::int64_t{rows_} * columns_),
      // The working arrays are only sought once the map is held.
      latitudes_(map_.obtained() ? rows_ : -1),
      cosLongitudes_(latitudes_.obtained() ? paddedColumns(columns_) : -1),
      sinLongitudes_(cosLongitudes_.obtained() ? paddedColumns(columns_) : -1),
      valid_(sinLongitudes_.obtained()) {
    if (!valid_) {
        return;
    }
    accumulateAxis(area.latStart, step, rows_, latitudes_.get());
    longitudeTrigonometry(area.lonStart, step, columns_, cosLongitudes_.get(),
                          sinLongitudes_.get());
}

double* MapGrid::handOver(int* gridSize) {
    gridSize[0] = rows_;
    gridSize[1] = columns_;
    return map_.release();
}

}  // namespace velmora::internal
