// Copies a buffer returned by the C interface and releases it, so that a
// test never leaks one whatever it asserts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "velmora.h"

namespace velmora::testing {

inline std::vector<double> takeBuffer(double* buffer, int count) {
    EXPECT_NE(buffer, nullptr);
    if (buffer == nullptr) {
        return {};
    }
    std::vector<double> values(buffer, buffer + count);
    freeBuff(buffer);
    return values;
}

inline bool allNaN(const std::vector<double>& values) {
    return !values.empty() &&
           std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

// Element-wise |a - b| <= relative * |b|.
inline ::testing::AssertionResult closeRelative(const std::vector<double>& a,
                                                const std::vector<double>& b, double relative) {
    if (a.size() != b.size()) {
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    }
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (!(std::fabs(a[n] - b[n]) <= relative * std::fabs(b[n]))) {
            return ::testing::AssertionFailure()
                   << "node " << n << ": " << a[n] << " against " << b[n];
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace velmora::testing
