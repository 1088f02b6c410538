// The coordinates of the latitude/longitude grid that every GDOP map walks:
// the axes as the walk accumulates them and the trigonometry of the
// columns, padded for the widest lane group.
#pragma once

#include <cstdint>

namespace velmora::internal {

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

}  // namespace velmora::internal
