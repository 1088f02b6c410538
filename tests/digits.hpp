// Comparison of a computed double with a value quoted to a number of
// significant digits: the quoted text fixes both the value and how many of
// its digits must agree.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <string>

namespace velmora::testing {

// Half a unit in the last quoted digit of `quoted` ("219.819236",
// "-97719638.2", "1.24511654e9").
inline double halfUnitInLastDigit(const std::string& quoted) {
    const std::size_t exponentAt = quoted.find_first_of("eE");
    const std::string mantissa = quoted.substr(0, exponentAt);
    const int exponent =
        exponentAt == std::string::npos ? 0 : std::stoi(quoted.substr(exponentAt + 1));
    const std::size_t point = mantissa.find('.');
    const int decimals =
        point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
    return 0.5 * std::pow(10.0, exponent - decimals);
}

inline ::testing::AssertionResult agreesToQuotedDigits(const char* valueText, const char*,
                                                       double value, const std::string& quoted) {
    const double expected = std::stod(quoted);
    // A hair of slack for the decimal rounding of the bound itself.
    const double tolerance = halfUnitInLastDigit(quoted) * (1 + 1e-9);
    if (std::fabs(value - expected) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.17g", value);
    return ::testing::AssertionFailure()
           << valueText << " = " << printed << ", expected " << quoted << " to the digits quoted";
}

}  // namespace velmora::testing

#define EXPECT_DIGITS(value, quoted) \
    EXPECT_PRED_FORMAT2(::velmora::testing::agreesToQuotedDigits, value, std::string(quoted))

namespace velmora::testing {

// A symmetric 3x3 matrix (row-major) against its quoted upper triangle
// P00, P01, P02, P11, P12, P22; both copies of each off-diagonal entry.
inline void expectSymmetricDigits(const std::array<double, 9>& matrix,
                                  const std::array<const char*, 6>& upper) {
    const int rows[6] = {0, 0, 0, 1, 1, 2};
    const int columns[6] = {0, 1, 2, 1, 2, 2};
    for (int n = 0; n < 6; ++n) {
        EXPECT_DIGITS(matrix[static_cast<std::size_t>(3 * rows[n] + columns[n])], upper[n])
            << "entry " << rows[n] << columns[n];
        EXPECT_DIGITS(matrix[static_cast<std::size_t>(3 * columns[n] + rows[n])], upper[n])
            << "entry " << columns[n] << rows[n];
    }
}

}  // namespace velmora::testing
