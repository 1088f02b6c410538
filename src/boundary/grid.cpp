#include "boundary/grid.hpp"

#include <climits>
#include <cmath>

#include "kernels/constants.hpp"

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

namespace {

// n rounded up to a multiple of width; negative stays negative.
std::int64_t paddedCount(int n, int width) {
    return n < 0 ? -1 : (std::int64_t{n} + width - 1) / width * width;
}

}  // namespace

MapGrid::MapGrid(const MapArea& area, double step)
    : rows_(nodeCount(area.latStart, area.latEnd, step)),
      columns_(nodeCount(area.lonStart, area.lonEnd, step)),
      // A negative count on either axis makes the product negative or
      // leaves the other count negative; allocateDoubles refuses both.
      map_(rows_ < 0 || columns_ < 0 ? -1 : std::int64_t{rows_} * columns_),
      // The working arrays are only sought once the map is held.
      latitudes_(map_.obtained() ? rows_ : -1),
      cosLongitudes_(latitudes_.obtained() ? paddedCount(columns_, WIDEST_LANES) : -1),
      sinLongitudes_(cosLongitudes_.obtained() ? paddedCount(columns_, WIDEST_LANES) : -1),
      valid_(sinLongitudes_.obtained()) {
    if (!valid_) {
        return;
    }
    accumulateAxis(area.latStart, step, rows_, latitudes_.get());
    // The longitudes themselves are needed only for their trigonometry:
    // accumulate them in place, then replace each by its cosine and sine.
    double* cosines = cosLongitudes_.get();
    double* sines = sinLongitudes_.get();
    accumulateAxis(area.lonStart, step, columns_, cosines);
    for (int column = 0; column < columns_; ++column) {
        const double longitude = DEG_TO_RAD * cosines[column];
        cosines[column] = std::cos(longitude);
        sines[column] = std::sin(longitude);
    }
    const std::int64_t padded = paddedCount(columns_, WIDEST_LANES);
    for (std::int64_t column = columns_; column < padded && columns_ > 0; ++column) {
        cosines[column] = cosines[0];
        sines[column] = sines[0];
    }
}

double* MapGrid::handOver(int* gridSize) {
    gridSize[0] = rows_;
    gridSize[1] = columns_;
    return map_.release();
}

}  // namespace velmora
