// Copies a buffer returned by the C interface and releases it, so that a
// test never leaks one whatever it asserts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kernels/contour.hpp"
#include "velmora.h"

namespace velmora::testing {

using internal::CONTOUR_DOUBLES;
using internal::errorEllipseContour;
using internal::Matrix3;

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

// The outline an ellipse export returned is exactly the contour of the
// covariance its model gives at the emitter.
inline ::testing::AssertionResult isContourOf(const std::vector<double>& outline,
                                              const Matrix3& covariance, double longitude,
                                              double latitude, double probability) {
    std::array<double, CONTOUR_DOUBLES> expected{};
    errorEllipseContour(covariance, longitude, latitude, probability, expected);
    if (outline.size() == expected.size() &&
        std::equal(expected.begin(), expected.end(), outline.begin())) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the outline is not the contour of the covariance";
}

}  // namespace velmora::testing
