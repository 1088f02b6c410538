// The latitude/longitude grid that every GDOP map walks.
#pragma once

#include <cstdint>

#include "boundary/buffer.hpp"
#include "boundary/records.hpp"

namespace velmora::internal {

// Number of nodes of an axis from start towards end at spacing step:
// trunc((end - start)/step + 1). 0 when end lies below start by less than
// two steps, negative from two steps on. A value that is not finite (zero
// step, infinite or NaN bounds) or beyond the int range gives INT_MIN.
int nodeCount(double start, double end, double step);

// values[k] = start + step + ... + step (k additions): the coordinates the
// walk evaluates, accumulated as a sum rather than formed as start + k*step.
void accumulateAxis(double start, double step, std::int64_t count, double* values);

// count rounded up to a whole number of the widest lane groups; a count
// of 0 or below is left as it is.
std::int64_t paddedColumns(std::int64_t count);

// The cosine and sine of each of `count` longitudes (degrees), in arrays of
// paddedColumns(count) values: the longitudes are accumulated from `start`
// in the cosine array and replaced there by their cosines; the padding
// repeats column 0.
void longitudeTrigonometry(double start, double step, std::int64_t count, double* cosines,
                           double* sines);

// A map call's storage: the zero-filled result, the latitude of every row,
// and the cosine and sine of every column's longitude, computed once for
// the whole map. Either all of it is obtained or none (valid() is false).
class MapGrid {
public:
    MapGrid(const MapArea& area, double step);

    [[nodiscard]] bool valid() const { return valid_; }
    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int columns() const { return columns_; }
    [[nodiscard]] const double* latitudes() const { return latitudes_.get(); }
    [[nodiscard]] const double* cosLongitudes() const { return cosLongitudes_.get(); }
    [[nodiscard]] const double* sinLongitudes() const { return sinLongitudes_.get(); }
    [[nodiscard]] double* row(int index) const {
        return map_.get() + std::int64_t{index} * columns_;
    }

    // Writes rows and columns to the caller and gives up the map to it.
    double* handOver(int* gridSize);

private:
    int rows_;
    int columns_;
    ScopedDoubles map_;
    ScopedDoubles latitudes_;
    ScopedDoubles cosLongitudes_;
    ScopedDoubles sinLongitudes_;
    bool valid_;
};

}  // namespace velmora::internal
