/*
 * Builds the axis coordinates and the column cosines and sines of a map, padding the trigonometry
 * to whole groups of the widest lanes.
 */
#include "models/grid.hpp"

#include <cmath>

#include "kernels/constants.hpp"
#include "models/walk.hpp"

namespace velmora::internal {

void accumulateAxis(double start, double step, std::int64_t count, double* values) {
    double value = start;
    for (std::int64_t k = 0; k < count; ++k) {
        values[k] = value;
        value += step;
    }
}

std::int64_t paddedColumns(std::int64_t count) {
    if (count <= 0) return count;
    // If WIDEST_LANES were 4, a count of 5 would give (5 + 3) / 4 * 4 = 8, and 8 would stay 8.
    return (count + WIDEST_LANES - 1) / WIDEST_LANES * WIDEST_LANES;
}

void longitudeTrigonometry(double start, double step, std::int64_t count, double* cosines,
                           double* sines) {
    accumulateAxis(start, step, count, cosines);
    for (std::int64_t column = 0; column < count; ++column) {
        const double longitude = DEG_TO_RAD * cosines[column];
        cosines[column] = std::cos(longitude);
        sines[column] = std::sin(longitude);
    }
    // For a count of 0 or below, padded equals count, so column 0, never written, is not read.
    const std::int64_t padded = paddedColumns(count);
    for (std::int64_t column = count; column < padded; ++column) {
        cosines[column] = cosines[0];
        sines[column] = sines[0];
    }
}

}  // namespace velmora::internal
