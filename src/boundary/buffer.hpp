// Storage of the library: result buffers handed to the caller and the
// working arrays of a call. All of it comes from calloc and goes back to
// free, which is what freeBuff calls, so the caller can release a result
// whichever part of the library made it. Nothing here throws: a failure to
// obtain storage is a null pointer that the exports pass on.
#pragma once

#include <cstdint>
#include <cstdlib>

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

}  // namespace velmora::internal
