// Instants: ISO 8601 UTC text to POSIX seconds and back.
#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "api/calendar.hpp"
#include "kernels/constants.hpp"
#include "velmora.hpp"

namespace velmora {

namespace internal {

// Days from 1970-01-01, negative before it. For that date itself the year becomes 1969, era 4 and
// year 369 of it, day of year 306, and the sum 719468 cancels to 0.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // The proleptic Gregorian calendar counted in eras of 400 years from
    // 0000-03-01, so that a leap day ends each year.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 falls
    // in era -1 as its year 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Months count from March as 0. Five months from March hold 153 days, and the integer formula
    // reproduces their lengths: July, month 4, starts at 614 / 5 = 122 = 31 + 30 + 31 + 30.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, through the same March-based years and eras of 146097 days.
CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year. On the era's last day,
    // 146096, this is 146096 - 100 + 4 - 1 = 145999, so year 399 and not 400.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month =
        static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February belong to the year that began the previous March, so the civil year is
    // one more.
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// month must be 1 to 12, as it indexes the table unchecked.
int daysInMonth(std::int64_t year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leapYear ? 29 : DAYS[month - 1];
}

}  // namespace internal

namespace {

// Both years are included; they limit the text utcSeconds reads, not what utcText writes.
constexpr int FIRST_YEAR = 1900;
constexpr int LAST_YEAR = 2100;
// Instants written as dates, s from 1970: about three million years.
constexpr double LARGEST_INSTANT = 1e14;

[[noreturn]] void badInstant(const std::string& field, const std::string& text,
                             const std::string& requirement) {
    throw FieldError(
        field, field + " must be " + requirement + ", got " + Document::text(text).describe());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number written by the digits text[from, from + count), or -1 when
// one of them is no digit.
int digitsAt(const std::string& text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t k = from; k < from + count; ++k) {
        if (k >= text.size() || !isDigit(text[k])) return -1;
        value = value * 10 + (text[k] - '0');
    }
    return value;
}

// Whether text has the shape YYYY-MM-DDTHH:MM:SS in its first 19
// characters.
bool hasDateAndTime(const std::string& text) {
    static const char SHAPE[] = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < 19) return false;
    for (std::size_t k = 0; k < 19; ++k) {
        // A d in the shape accepts any digit; every other character must match exactly, the
        // capital T included.
        if (SHAPE[k] == 'd' ? !isDigit(text[k]) : text[k] != SHAPE[k]) return false;
    }
    return true;
}

}  // namespace

double utcSeconds(const std::string& text, const std::string& field) {
    const std::string form = "ISO 8601 UTC time such as \"2024-03-21T18:00:00Z\"";
    if (!hasDateAndTime(text)) badInstant(field, text, form);
    std::size_t end = 19;
    double fraction = 0;  // of the second
    if (end < text.size() && text[end] == '.') {
        // point stays on the dot so that the parser reads \".25\" as 0.25; a dot with no digit
        // after it is refused.
        const std::size_t point = end++;
        while (end < text.size() && isDigit(text[end])) ++end;
        if (end == point + 1) badInstant(field, text, form);
        fast_float::from_chars(text.data() + point, text.data() + end, fraction);
    }
    const std::string zone = text.substr(end);
    // A time without a zone is refused rather than taken as UTC.
    if (zone.empty()) badInstant(field, text, "UTC, ending in Z (not a local time)");
    if (zone != "Z" && zone != "+00:00") {
        badInstant(field, text,
                   zone[0] == '+' || zone[0] == '-' ? "UTC, ending in Z or +00:00" : form);
    }
    // The shape is already checked, so none of these can be -1.
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < FIRST_YEAR || year > LAST_YEAR) {
        badInstant(field, text,
                   "a time in the years " + std::to_string(FIRST_YEAR) + " to " +
                       std::to_string(LAST_YEAR));
    }
    // The month is tested first, and the short circuit keeps a bad one from reaching daysInMonth.
    if (month < 1 || month > 12 || day < 1 || day > internal::daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        badInstant(field, text,
                   "a date and a time of day that exist (a leap second :60 has no instant here)");
    }
    // 2024-03-21T18:00:00Z is day 19803 plus 64800 s, which gives 1711044000.
    const double days = static_cast<double>(internal::daysFromCivil(year, month, day));
    return days * internal::SECONDS_PER_DAY + (hour * 3600 + minute * 60 + second) + fraction;
}

std::string utcText(double seconds) {
    // NaN and infinity fail this too and are written as plain numbers, before any cast to an
    // integer.
    if (!(std::fabs(seconds) < LARGEST_INSTANT)) return formatNumber(seconds);
    // Rounding comes before the split into fields, so that 59.9996 s carries into the next minute
    // instead of showing 1000 milliseconds.
    const double milliseconds = std::round(seconds * 1000);
    // Floor, not truncation, keeps the parts nonnegative before 1970: -0.25 s becomes second -1
    // and 750 ms, written 1969-12-31T23:59:59.750Z.
    const double whole = std::floor(milliseconds / 1000);
    const auto millisecond = static_cast<int>(milliseconds - whole * 1000);
    const double day = std::floor(whole / internal::SECONDS_PER_DAY);
    const auto second = static_cast<int>(whole - day * internal::SECONDS_PER_DAY);
    const internal::CivilDate date = internal::civilFromDays(static_cast<std::int64_t>(day));
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d",
                  static_cast<long long>(date.year), date.month, date.day, second / 3600,
                  second / 60 % 60, second % 60);
    std::string result = text;
    // Whole seconds are written without a fraction.
    if (millisecond != 0) {
        std::snprintf(text, sizeof text, ".%03d", millisecond);
        result += text;
    }
    return result + "Z";
}

}  // namespace velmora
