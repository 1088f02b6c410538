// libFuzzer harness: every export driven with arbitrary doubles (NaN, +-inf,
// +-0, subnormals, huge and tiny values, negative steps and errors).
//
// Input: one byte choosing the export, then up to 24 doubles for its
// arguments in order (missing ones are 0). Only the grid size is capped,
// here in the harness, so that a run stays fast.
//
// Invariants checked on every input, besides the sanitizers' own:
//   - a map that is returned holds exactly rows x columns doubles (all
//     read here) and its counts were written, as the grid formula says;
//   - a map that is not returned wrote no count;
//   - every outline is returned, holds 1258 doubles and wrote a count of 1258.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velmora.h"

namespace {

constexpr int ARGUMENTS = 24;
constexpr long long MAX_NODES = 4096;
constexpr int UNWRITTEN = -123456;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The node count the library documents, computed independently.
long long expectedCount(double start, double end, double step) {
    const double nodes = (end - start) / step + 1.0;
    if (!(nodes > -2147483649.0 && nodes < 2147483648.0)) return INT_MIN;
    return static_cast<long long>(nodes);
}

// Reads every double of a buffer, so a short one is an out-of-bounds read.
volatile double sink;
void touch(const double* buffer, long long count) {
    double sum = 0;
    for (long long n = 0; n < count; ++n) sum += buffer[n];
    sink = sum;
}

bool gridTooLarge(const double* area, double step) {
    const long long rows = expectedCount(area[0], area[1], step);
    const long long columns = expectedCount(area[2], area[3], step);
    return rows > MAX_NODES || columns > MAX_NODES ||
           (rows > 0 && columns > 0 && rows * columns > MAX_NODES);
}

void checkMap(double* map, const int* gridSize, const double* area, double step) {
    const long long rows = expectedCount(area[0], area[1], step);
    const long long columns = expectedCount(area[2], area[3], step);
    if (map == nullptr) {
        require(gridSize[0] == UNWRITTEN && gridSize[1] == UNWRITTEN);
        require(rows < 0 || columns < 0);
        return;
    }
    require(rows >= 0 && columns >= 0);
    require(gridSize[0] == rows && gridSize[1] == columns);
    touch(map, rows * columns);
    freeBuff(map);
}

void checkOutline(double* outline, int count) {
    require(outline != nullptr && count == 1258);
    touch(outline, 1258);
    freeBuff(outline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    double a[ARGUMENTS] = {};
    std::memcpy(a, data + 1, std::min(size - 1, sizeof a));
    int gridSize[2] = {UNWRITTEN, UNWRITTEN};
    int count = UNWRITTEN;
    switch (data[0] % 6) {
        case 0:  // platform1, platform2, station, reference, area, step, sigmaTime, sigmaPos
            if (gridTooLarge(a + 12, a[16])) return 0;
            checkMap(
                GDOP_Matrix_2X1D(a, a + 3, a + 6, a + 9, a + 12, a[16], a[17], a[18], gridSize),
                gridSize, a + 12, a[16]);
            break;
        case 1:  // ... emitter, sigmaTime, sigmaPos, probability
            checkOutline(
                Error_Ellipse_2X1D(a, a + 3, a + 6, a + 9, a + 12, a[14], a[15], a[16], &count),
                count);
            break;
        case 2:  // platform1, platform2, reference, area, step, 4 sigmas, frequency, refFrequency
            if (gridTooLarge(a + 15, a[19])) return 0;
            checkMap(GDOP_Matrix_DTFO(a, a + 6, a + 12, a + 15, a[19], a[20], a[21], a[22], a[23],
                                      a[0], a[3], gridSize),
                     gridSize, a + 15, a[19]);
            break;
        case 3:
            checkOutline(Error_Ellipse_DTFO(a, a + 6, a + 12, a + 15, a[17], a[18], a[19], a[20],
                                            a[21], a[22], a[23], &count),
                         count);
            break;
        case 4:  // three platforms share 18 doubles; the rest overlap on purpose
            if (gridTooLarge(a + 18, a[22])) return 0;
            checkMap(GDOP_Matrix_2DFO(a, a + 6, a + 12, a + 18, a[22], a[23], a[1], a[2], a[4],
                                      gridSize),
                     gridSize, a + 18, a[22]);
            break;
        default:
            checkOutline(Error_Ellipse_2DFO(a, a + 6, a + 12, a + 18, a[20], a[21], a[22], a[23],
                                            a[5], &count),
                         count);
            break;
    }
    return 0;
}
