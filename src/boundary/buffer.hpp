// Storage of the C exports: result buffers handed to the caller and the
// working arrays of a call. All of it comes from calloc and goes back to
// free, which is what freeBuff calls, so the caller can release a result
// whichever part of the library made it. Nothing here throws: a failure to
// obtain storage is a null pointer that the exports pass on.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "boundary/records.hpp"

namespace velmora::internal {

// count zero-filled doubles, or nullptr when count is negative, its byte
// size is not representable, or the allocator fails. A count of 0 still
// gives a distinct non-null buffer, so an empty map can be told apart from a
// failed one.
double* allocateDoubles(std::int64_t count);

// Working array owned by one call, released when the call leaves its scope.
class ScopedDoubles {
public:
    explicit ScopedDoubles(std::int64_t count) : data_(allocateDoubles(count)) {}
    ScopedDoubles(const ScopedDoubles&) = delete;
    ScopedDoubles& operator=(const ScopedDoubles&) = delete;
    ~ScopedDoubles() { std::free(data_); }

    [[nodiscard]] bool obtained() const { return data_ != nullptr; }
    [[nodiscard]] double* get() const { return data_; }
    // Hands the array over to the caller, who then owns it.
    [[nodiscard]] double* release() {
        double* data = data_;
        data_ = nullptr;
        return data;
    }

private:
    double* data_;
};

// Number of nodes of an axis from start towards end at spacing step:
// trunc((end - start)/step + 1). 0 when end lies below start by less than
// two steps, negative from two steps on. A value that is not finite (zero
// step, infinite or NaN bounds) or beyond the int range gives INT_MIN.
int nodeCount(double start, double end, double step);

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
