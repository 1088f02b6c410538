#include "boundary/buffer.hpp"

#include <cstddef>
#include <limits>

#include "velmora.h"

namespace velmora {

double* allocateDoubles(std::int64_t count) {
    constexpr auto largest =
        static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double));
    if (count < 0 || count > largest) {
        return nullptr;
    }
    // calloc(0, ...) may return NULL; one element keeps an empty result
    // distinguishable from a failure.
    const auto elements = static_cast<std::size_t>(count == 0 ? 1 : count);
    return static_cast<double*>(std::calloc(elements, sizeof(double)));
}

}  // namespace velmora

extern "C" VELMORA_API void freeBuff(double* buffer) { std::free(buffer); }
