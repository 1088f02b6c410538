// The latitude/longitude grid that every GDOP map walks.
#pragma once

#include <cstdint>

#include "boundary/buffer.hpp"
#include "boundary/records.hpp"

namespace velmora {

// Number of nodes of an axis from start towards end at spacing step:
// trunc((end - start)/step + 1). 0 when end lies below start by less than
// two steps, negative from two steps on. A value that is not finite (zero
// step, infinite or NaN bounds) or beyond the int range gives INT_MIN.
int nodeCount(double start, double end, double step);

// values[k] = start + step + ... + step (k additions): the coordinates the
// walk evaluates, accumulated as a sum rather than formed as start + k*step.
void accumulateAxis(double start, double step, int count, double* values);

// A map call's storage: the zero-filled result and the two coordinate
// sequences. Either all of it is obtained or none (valid() is false).
class MapGrid {
public:
    MapGrid(const MapArea& area, double step);

    [[nodiscard]] bool valid() const { return valid_; }
    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int columns() const { return columns_; }
    [[nodiscard]] const double* latitudes() const { return latitudes_.get(); }
    [[nodiscard]] const double* longitudes() const { return longitudes_.get(); }
    [[nodiscard]] double* map() const { return map_.get(); }

    // Writes rows and columns to the caller and gives up the map to it.
    double* handOver(int* gridSize);

private:
    int rows_;
    int columns_;
    ScopedDoubles map_;
    ScopedDoubles latitudes_;
    ScopedDoubles longitudes_;
    bool valid_;
};

// The shape of every map export: grid, walk, hand-over. nodeValue(longitude,
// latitude), both in degrees, gives the map value of one node. Returns NULL,
// with nothing written to gridSize, when the storage cannot be obtained.
template <class NodeValue>
double* walkMap(const double* area, double step, int* gridSize, NodeValue&& nodeValue) {
    MapGrid grid(readMapArea(area), step);
    if (!grid.valid()) {
        return nullptr;
    }
    double* node = grid.map();
    for (int row = 0; row < grid.rows(); ++row) {
        for (int column = 0; column < grid.columns(); ++column) {
            *node++ = nodeValue(grid.longitudes()[column], grid.latitudes()[row]);
        }
    }
    return grid.handOver(gridSize);
}

}  // namespace velmora
