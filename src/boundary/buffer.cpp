#include "boundary/buffer.hpp"

#include <sys/mman.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "models/grid.hpp"

namespace velmora::internal {

namespace {

// A large buffer is fresh memory from the kernel, every page of it first
// touched by the walk. Backed by 2 MiB pages where the system allows, it
// takes a fraction of the page faults. Only advice: nothing changes if the
// kernel declines, and free() releases the memory as usual.
void adviseHugePages(void* buffer, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    if (buffer == nullptr || bytes < 4 * HUGE_PAGE) {
        return;
    }
    const auto start =
        (reinterpret_cast<std::uintptr_t>(buffer) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + bytes) & ~(HUGE_PAGE - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

}  // namespace

double* allocateDoubles(std::int64_t count) {
    constexpr auto largest =
        static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double));
    if (count < 0 || count > largest) {
        return nullptr;
    }
    // calloc(0, ...) may return NULL; one element keeps an empty result
    // distinguishable from a failure.
    const auto elements = static_cast<std::size_t>(count == 0 ? 1 : count);
    auto* buffer = static_cast<double*>(std::calloc(elements, sizeof(double)));
    adviseHugePages(buffer, elements * sizeof(double));
    return buffer;
}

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
