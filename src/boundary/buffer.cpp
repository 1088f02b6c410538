#include "boundary/buffer.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>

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

}  // namespace velmora::internal
