// Two-line element sets: the layout of each line checked column by column.
#include <fast_float/fast_float.h>

#include <cmath>

#include "api/calendar.hpp"
#include "kernels/constants.hpp"
#include "velmora.hpp"

namespace velmora {

namespace {

constexpr std::size_t LINE_LENGTH = 69;
constexpr std::size_t CHECKSUM_COLUMN = 69;

// Columns of a field, counted from 1 as the format counts them.
struct Columns {
    // Both ends are included.
    std::size_t first, last;
    const char* name;
};

// Where each line must be blank, between its fields.
const std::size_t BLANKS[2][8] = {{2, 9, 18, 33, 44, 53, 62, 64}, {2, 8, 17, 26, 34, 43, 52, 0}};

const Columns SATELLITE{3, 7, "satellite number"};
const Columns EPOCH_YEAR{19, 20, "epoch year"};
const Columns EPOCH_DAY{21, 32, "epoch day of the year"};
const Columns MEAN_MOTION_RATE{34, 43, "first derivative of the mean motion"};
const Columns EXPONENT_FIELDS[] = {{45, 52, "second derivative of the mean motion"},
                                   {54, 61, "drag term BSTAR"}};

// A number field of line 2 and the range it must lie in.
struct Element {
    // Both bounds are allowed values.
    Columns columns;
    double lowest, highest;
};
const Element ANGLES[] = {{{9, 16, "inclination"}, 0, 180},
                          {{18, 25, "right ascension of the node"}, 0, 360},
                          {{35, 42, "argument of perigee"}, 0, 360},
                          {{44, 51, "mean anomaly"}, 0, 360}};
const Columns ECCENTRICITY{27, 33, "eccentricity"};
const Columns MEAN_MOTION{53, 63, "mean motion"};

// One line of a TLE and the field name that points at it.
struct Line {
    // Only a reference: the string must outlive the Line, as the locals of readTwoLineElements do.
    const std::string& text;
    std::string field;  // "platforms[0].tle[1]"
    int number;         // 1 or 2

    [[noreturn]] void fail(const std::string& message) const {
        throw FieldError(field, field + " (line " + std::to_string(number) + ") " + message);
    }

    // Turns inclusive columns from 1 into an offset and a length: 3-7 becomes substr(2, 5). The
    // line's length must have been checked first, or the field may come out short or substr may
    // throw.
    std::string at(const Columns& columns) const {
        return text.substr(columns.first - 1, columns.last - columns.first + 1);
    }

    [[noreturn]] void failAt(const Columns& columns, const std::string& requirement) const {
        fail("columns " + std::to_string(columns.first) + "-" + std::to_string(columns.last) +
             " (" + columns.name + ") must be " + requirement + ", got " +
             Document::text(at(columns)).describe());
    }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Lets lines with padding or CRLF endings meet the exact length check. Leading blanks stay, and so
// fail the layout.
std::string withoutTrailingBlanks(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n')) {
        --end;
    }
    return text.substr(0, end);
}

// The digits of columns 1-68 and 1 for every minus sign, modulo 10.
int checksumOf(const std::string& text) {
    int sum = 0;
    // Stops at index 67, column 68, leaving out the checksum itself. It reads without a bounds
    // check, so the length must be checked before. The characters \"12-3\" would add 1 + 2 + 1 + 3
    // = 7.
    for (std::size_t k = 0; k + 1 < CHECKSUM_COLUMN; ++k) {
        if (isDigit(text[k])) sum += text[k] - '0';
        if (text[k] == '-') sum += 1;
    }
    return sum % 10;
}

// The decimal number of a field, blanks around it allowed; NaN when it is
// none.
double numberIn(const std::string& field) {
    std::size_t first = field.find_first_not_of(' ');
    const std::size_t last = field.find_last_not_of(' ');
    // An all-blank field has no first or last character to parse from.
    if (first == std::string::npos) return NAN;
    // The parser does not take a leading plus sign, so it is stepped over.
    if (field[first] == '+') ++first;
    double value = NAN;
    const auto [end, error] =
        fast_float::from_chars(field.data() + first, field.data() + last + 1, value);
    // The number must reach the last nonblank character: \"12 3\" parses as 12 but stops early and
    // gives NaN.
    return error == std::errc() && end == field.data() + last + 1 ? value : NAN;
}

bool allDigits(const std::string& text) {
    for (const char c : text) {
        if (!isDigit(c)) return false;
    }
    // An empty string has no digits to fail on and is refused here.
    return !text.empty();
}

// The length check comes first because the later ones index fixed columns. The checksum follows
// the line number, so swapped lines are reported as such rather than as a mistyped character.
void checkLayout(const Line& line) {
    if (line.text.size() != LINE_LENGTH) {
        line.fail("must be " + std::to_string(LINE_LENGTH) + " characters long, got " +
                  std::to_string(line.text.size()) + ": " + Document::text(line.text).describe());
    }
    if (line.text[0] != static_cast<char>('0' + line.number)) {
        line.fail("must begin with its line number " + std::to_string(line.number) + ", got " +
                  Document::text(line.text.substr(0, 1)).describe());
    }
    const char given = line.text[CHECKSUM_COLUMN - 1];
    const int computed = checksumOf(line.text);
    if (given != static_cast<char>('0' + computed)) {
        line.fail("fails its checksum: column 69 holds " +
                  Document::text(std::string(1, given)).describe() +
                  ", but the digits and minus signs of columns 1-68 give " +
                  std::to_string(computed) + " (a mistyped or shifted character?)");
    }
    for (const std::size_t column : BLANKS[line.number - 1]) {
        if (column != 0 && line.text[column - 1] != ' ') {
            line.fail("must be blank in column " + std::to_string(column) + ", got " +
                      Document::text(line.text.substr(column - 1, 1)).describe() +
                      " (a field shifted?)");
        }
    }
    // A letter may lead the satellite number (the Alpha-5 numbers above 99999).
    const std::string satellite = line.at(SATELLITE);
    const bool leading = isDigit(satellite[0]) || (satellite[0] >= 'A' && satellite[0] <= 'Z');
    // Blanks are not accepted, so a short number needs its leading zeros, as in 00005.
    if (!leading || !allDigits(satellite.substr(1))) {
        line.failAt(SATELLITE, "five digits");
    }
}

// Line 1's epoch, UTC seconds: two digits of the year (57 to 99 for 1957
// to 1999, 00 to 56 for 2000 to 2056) and the day of the year from 1.0 at
// its first midnight.
double epochOf(const Line& line) {
    const std::string yearDigits = line.at(EPOCH_YEAR);
    if (!allDigits(yearDigits)) line.failAt(EPOCH_YEAR, "two digits");
    // The digits are checked above, so stoi cannot throw.
    const int twoDigits = std::stoi(yearDigits);
    const int year = twoDigits < 57 ? 2000 + twoDigits : 1900 + twoDigits;
    const double day = numberIn(line.at(EPOCH_DAY));
    // The distance between two New Year's days gives 365 or 366 without a separate leap year rule.
    const auto daysInYear =
        internal::daysFromCivil(year + 1, 1, 1) - internal::daysFromCivil(year, 1, 1);
    // The last day runs up to the next midnight: in a year of 365 days 365.99 passes and 366.0
    // does not. The negation also refuses the NaN of an unreadable field.
    if (!(day >= 1 && day < static_cast<double>(daysInYear + 1))) {
        line.failAt(EPOCH_DAY, "a day of the year from 1 to its last");
    }
    // Day 1.0 is the first midnight, hence the minus 1: day 1.5 of 2024 is noon on 1 January,
    // 1704110400 s.
    return static_cast<double>(internal::daysFromCivil(year, 1, 1)) * internal::SECONDS_PER_DAY +
           (day - 1) * internal::SECONDS_PER_DAY;
}

// Parses the fields only to validate them; the values are dropped, and the result keeps the line's
// text.
void checkLine1(const Line& line) {
    if (std::isnan(numberIn(line.at(MEAN_MOTION_RATE)))) {
        line.failAt(MEAN_MOTION_RATE, "a number of revolutions a day squared, over 2");
    }
    // A sign, five digits of a mantissa after its assumed decimal point, and
    // a signed exponent of ten: " 12345-4".
    for (const Columns& columns : EXPONENT_FIELDS) {
        // Eight characters, so indices up to 7 exist: \" 12345-4\" has its sign at 0, mantissa at
        // 1-5, exponent sign at 6 and exponent at 7, and means 0.12345e-4.
        const std::string text = line.at(columns);
        const bool sign = text[0] == ' ' || text[0] == '+' || text[0] == '-';
        const bool exponentSign = text[6] == '+' || text[6] == '-';
        if (!sign || !allDigits(text.substr(1, 5)) || !exponentSign || !isDigit(text[7])) {
            line.failAt(columns, "a mantissa and an exponent such as \" 12345-4\"");
        }
    }
}

void checkLine2(const Line& line) {
    for (const Element& element : ANGLES) {
        const double value = numberIn(line.at(element.columns));
        // NaN from an unreadable field fails the comparison and is reported like a value out of
        // range.
        if (!(value >= element.lowest && value <= element.highest)) {
            line.failAt(element.columns, "degrees in [" + formatNumber(element.lowest) + ", " +
                                             formatNumber(element.highest) + "]");
        }
    }
    // The digits are the fraction alone, 0006703 for 0.0006703, so a written point or sign is
    // refused and the value stays below 1.
    if (!allDigits(line.at(ECCENTRICITY))) {
        line.failAt(ECCENTRICITY, "seven digits after an assumed decimal point");
    }
    if (!(numberIn(line.at(MEAN_MOTION)) > 0)) {
        line.failAt(MEAN_MOTION, "a number of revolutions a day, > 0");
    }
}

}  // namespace

TwoLineElements readTwoLineElements(const std::string& line1, const std::string& line2,
                                    const std::string& field) {
    const std::string text1 = withoutTrailingBlanks(line1), text2 = withoutTrailingBlanks(line2);
    const Line first{text1, field + "[0]", 1}, second{text2, field + "[1]", 2};
    checkLayout(first);
    checkLayout(second);
    checkLine1(first);
    checkLine2(second);
    // Compared as text, after the layout checks have fixed the form of both numbers.
    if (second.at(SATELLITE) != first.at(SATELLITE)) {
        second.failAt(SATELLITE, "line 1's satellite number " +
                                     Document::text(first.at(SATELLITE)).describe());
    }
    return {text1, text2, epochOf(first)};
}

}  // namespace velmora
