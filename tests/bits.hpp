// The same double, bit for bit (NaN payloads aside: any NaN is a NaN).
#pragma once

#include <cmath>
#include <cstring>

namespace velmora::testing {

inline bool sameBits(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace velmora::testing
