// Dates of the proleptic Gregorian calendar as days since 1970-01-01.
#pragma once

#include <cstdint>

namespace velmora::internal {

struct CivilDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// Days since 1970-01-01 of a date (negative before it); month in [1, 12],
// day in [1, 31].
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

// The date `days` after 1970-01-01.
CivilDate civilFromDays(std::int64_t days);

// 28 to 31.
int daysInMonth(std::int64_t year, int month);

}  // namespace velmora::internal
