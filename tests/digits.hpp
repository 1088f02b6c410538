// Comparison of a computed double with a value quoted to a number of
// significant digits: the quoted text fixes both the value and how many of
// its digits must agree.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

namespace velmora::testing {

// Half a unit in the last quoted digit of `quoted` ("219.819236",
// "-97719638.2", "1.24511654e9").
inline double halfUnitInLastDigit(const std::string& quoted) {
    const std::size_t exponentAt = quoted.find_first_of("eE");
    const std::string mantissa = quoted.substr(0, exponentAt);
    const int exponent = exponentAt == std::string::npos ? 0 : std::stoi(quoted.substr(exponentAt + 1));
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
    return ::testing::AssertionFailure() << valueText << " = " << printed << ", expected "
                                         << quoted << " to the digits quoted";
}

}  // namespace velmora::testing

#define EXPECT_DIGITS(value, quoted) \
    EXPECT_PRED_FORMAT2(::velmora::testing::agreesToQuotedDigits, value, std::string(quoted))
