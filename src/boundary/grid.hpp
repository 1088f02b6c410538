// The latitude/longitude grid that every GDOP map walks.
#pragma once

#include <cstdint>

#include "boundary/buffer.hpp"
#include "boundary/records.hpp"
#include "kernels/geodesy.hpp"
#include "kernels/instruction_set.hpp"

namespace velmora {

// Number of nodes of an axis from start towards end at spacing step:
// trunc((end - start)/step + 1). 0 when end lies below start by less than
// two steps, negative from two steps on. A value that is not finite (zero
// step, infinite or NaN bounds) or beyond the int range gives INT_MIN.
int nodeCount(double start, double end, double step);

// values[k] = start + step + ... + step (k additions): the coordinates the
// walk evaluates, accumulated as a sum rather than formed as start + k*step.
void accumulateAxis(double start, double step, int count, double* values);

// A map call's storage: the zero-filled result, the latitude of every row,
// and the cosine and sine of every column's longitude, computed once for
// the whole map. The trigonometric arrays are padded with copies of column
// 0 to a whole number of lane groups. Either all of it is obtained or none
// (valid() is false).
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

// The shape of every map export: grid, walk, hand-over. mapRow(scenario,
// row, instructionSet) fills the map values of one row, on the widest
// instruction set this processor has. Returns NULL, with nothing written to
// gridSize, when the storage cannot be obtained.
template <class Scenario>
double* walkMap(const double* area, double step, int* gridSize, const Scenario& scenario,
                void (*mapRow)(const Scenario&, const MapRow&, InstructionSet)) {
    MapGrid grid(readMapArea(area), step);
    if (!grid.valid()) {
        return nullptr;
    }
    const InstructionSet instructionSet = fastestInstructionSet();
    for (int row = 0; row < grid.rows(); ++row) {
        mapRow(scenario,
               MapRow{parallelCircle(grid.latitudes()[row], 0.0), grid.cosLongitudes(),
                      grid.sinLongitudes(), grid.columns(), grid.row(row)},
               instructionSet);
    }
    return grid.handOver(gridSize);
}

}  // namespace velmora
