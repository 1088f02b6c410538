// Files of element sets: 3LE text and OMM JSON, each satellite checked as
// readTwoLineElements checks a TLE.
#include "velmora/element_sets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "api/calendar.hpp"
#include "kernels/constants.hpp"

namespace velmora {

namespace {

// Blank text gives an empty string. '\r' is among the characters removed, so a name line from a
// file with CRLF endings comes out without it.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The two lines through readTwoLineElements, a failure named by the
// line's number in the file: "<field> line 5: columns 9-16 ...".
TwoLineElements checkedLines(const std::string& line1, const std::string& line2,
                             const std::string& field, std::size_t fileLine1,
                             std::size_t fileLine2) {
    // The lines are read under an empty field name, so the error's field is the bare index: "[0]"
    // for the first line, and anything else is taken as the second. The prefix up to ") " is then
    // replaced by the caller's field and the file's line number; a message without that mark is
    // kept whole.
    try {
        return readTwoLineElements(line1, line2, "");
    } catch (const FieldError& error) {
        // The message begins "[k] (line n) ": which of the two lines.
        const std::string message = error.what();
        const std::size_t cut = message.find(") ");
        const std::size_t at = error.field() == "[0]" ? fileLine1 : fileLine2;
        throw FieldError(field, field + " line " + std::to_string(at) + ": " +
                                    message.substr(cut == std::string::npos ? 0 : cut + 2));
    }
}

std::vector<NamedElements> threeLineElements(const std::string& text, const std::string& field) {
    std::vector<std::pair<std::size_t, std::string>> lines;  // number in the file, text
    std::istringstream in(text);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        // Stored untrimmed, because the element lines are read by column; trimming here would
        // shift a line with leading blanks.
        if (!trimmed(line).empty()) lines.emplace_back(number, line);
    }
    std::vector<NamedElements> sets;
    for (std::size_t k = 0; k < lines.size(); k += 3) {
        const auto& [nameLine, nameText] = lines[k];
        // Catches an incomplete last group before its lines are indexed. With 7 lines, k = 6 fails
        // here and the message says the file ends after 1 of them.
        if (k + 2 >= lines.size()) {
            throw FieldError(field, field + " line " + std::to_string(nameLine) +
                                        ": a satellite needs a name line and its two lines; the "
                                        "file ends after " +
                                        std::to_string(lines.size() - k) + " of them");
        }
        std::string name = trimmed(nameText);
        // A name line may carry the line number 0: "0 SAT A" and "SAT A" both give the name "SAT
        // A".
        if (name.rfind("0 ", 0) == 0) name = trimmed(name.substr(2));
        // Recognises a file of bare two-line sets, or one that lost a name line, where the
        // grouping by three would be out of step. The price is that a satellite whose name begins
        // with "1 " or "2 " is refused.
        if (name.size() >= 2 && (name[0] == '1' || name[0] == '2') && name[1] == ' ') {
            throw FieldError(field, field + " line " + std::to_string(nameLine) +
                                        " must be a satellite's name line, got a TLE line: " +
                                        Document::text(name).describe() +
                                        " (3LE: a name line before each satellite's two lines)");
        }
        sets.push_back({name, checkedLines(lines[k + 1].second, lines[k + 2].second, field,
                                           lines[k + 1].first, lines[k + 2].first)});
    }
    return sets;
}

// ---- OMM JSON

// The UTC seconds of the first instant of a year.
double yearStart(std::int64_t year) {
    return static_cast<double>(internal::daysFromCivil(year, 1, 1)) * internal::SECONDS_PER_DAY;
}

// An OMM object's fields as a TLE's two lines hold them.
struct OmmObject {
    // A reference, so the Document must outlive this object.
    const Document& table;
    std::string field;  // "platforms[0].tleFile[2]"

    // Being noreturn lets at() dereference its pointer after the null test and number() end
    // without a return.
    [[noreturn]] void fail(const std::string& name, const std::string& message) const {
        throw FieldError(field, field + "." + name + " " + message);
    }

    // For required fields; those that may be absent go through optional() or text(), which supply
    // a default.
    const Document& at(const std::string& name) const {
        const Document* value = table.find(name);
        if (value == nullptr) fail(name, "is missing (an OMM object's mean elements)");
        return *value;
    }

    // A number, or text that is one (as some catalogues write them).
    double number(const std::string& name) const {
        const Document& value = at(name);
        if (value.isNumber()) return value.asNumber();
        if (value.kind() == Document::Kind::text) {
            try {
                std::size_t end = 0;
                const double parsed = std::stod(value.asText(), &end);
                // stod stops at the first character it cannot use, so comparing end with the size
                // rejects "1.5x"; isfinite rejects "nan" and "inf", which stod accepts. These
                // cases and stod's exceptions all fall through to the one message below.
                if (end == value.asText().size() && std::isfinite(parsed)) return parsed;
            } catch (const std::exception&) {
            }
        }
        fail(name, "must be a number, got " + value.describe());
    }

    double within(const std::string& name, double lowest, double highest) const {
        const double value = number(name);
        // Written as a negated range so that NaN, which parseJson admits as a number, fails too.
        if (!(value >= lowest && value <= highest)) {
            fail(name, "must lie in [" + formatNumber(lowest) + ", " + formatNumber(highest) +
                           "], got " + formatNumber(value));
        }
        return value;
    }

    // An optional whole number within [lowest, highest], else `otherwise`.
    double optional(const std::string& name, double otherwise, double lowest,
                    double highest) const {
        // The default is returned as given, without the range or whole-number check.
        if (table.find(name) == nullptr) return otherwise;
        const double value = within(name, lowest, highest);
        if (value != std::floor(value)) {
            fail(name, "must be a whole number, got " + formatNumber(value));
        }
        return value;
    }

    std::string text(const std::string& name, const std::string& otherwise) const {
        const Document* value = table.find(name);
        if (value == nullptr) return otherwise;
        if (value->kind() != Document::Kind::text) fail(name, "must be text, got " + value->describe());
        return value->asText();
    }

    // A TLE's "sign, five digits, signed exponent" field: " 12345-4" for
    // 0.12345e-4.
    std::string exponential(const std::string& name) const {
        const double value = number(name);
        // Zero has no logarithm, so it cannot go through the steps below.
        if (value == 0) return " 00000+0";
        // The exponent is chosen so that the mantissa lies in [0.1, 1). For 0.000012345 the
        // logarithm is about -4.91, its floor -5 and the exponent -4; the mantissa 0.12345 times
        // 1e5 gives 12345, written " 12345-4".
        int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
        long mantissa = std::lround(std::fabs(value) / std::pow(10.0, exponent) * 1e5);
        // Rounding can reach six digits: 0.9999999 gives 100000 with exponent 0, which becomes
        // 10000 with exponent 1, the same value in five digits.
        if (mantissa >= 100000) {
            mantissa /= 10;
            ++exponent;
        }
        // Tested after the rounding step, which may have raised the exponent. The column has room
        // for a single digit.
        if (exponent < -9 || exponent > 9) {
            fail(name, "must be 0 or of a magnitude from 1e-10 to 1e9 (a TLE's 1 digit of "
                       "exponent), got " + formatNumber(value));
        }
        return fmt::format("{}{:05d}{}{}", value < 0 ? '-' : ' ', mantissa,
                           exponent < 0 ? '-' : '+', std::abs(exponent));
    }
};

// The checksum of a line's 68 columns, appended.
std::string withChecksum(const std::string& line) {
    // Digits count their value, a minus sign counts 1 and other characters nothing; the last digit
    // of the sum is the checksum. "1 25544U" sums to 21 and would get '1'.
    int sum = 0;
    for (const char c : line) {
        if (c >= '0' && c <= '9') sum += c - '0';
        if (c == '-') sum += 1;
    }
    return line + static_cast<char>('0' + sum % 10);
}

// "1998-067A" as a TLE's international designator, "98067A".
std::string designator(const std::string& objectId) {
    // Keeps the year's last two digits and what follows the hyphen. Text of another shape, the
    // empty default included, passes through unchanged.
    if (objectId.size() >= 6 && objectId[4] == '-') return objectId.substr(2, 2) + objectId.substr(5);
    return objectId;
}

// Writes the object's values out as the two lines of a TLE and hands them to readTwoLineElements,
// so both file formats end in the same checks and the same type. The values are therefore rounded
// to the digits a TLE's columns hold. The range checks before that keep numbers within their
// columns and let messages name the OMM field instead of a column.
NamedElements ommElements(const Document& value, const std::string& field) {
    if (value.kind() != Document::Kind::table) {
        throw FieldError(field, field + " must be an OMM object, got " + value.describe());
    }
    const OmmObject omm{value, field};
    const Document& nameValue = omm.at("OBJECT_NAME");
    if (nameValue.kind() != Document::Kind::text) {
        omm.fail("OBJECT_NAME", "must be text, got " + nameValue.describe());
    }
    // The catalogue number has five columns in both lines.
    const double catalogue = omm.within("NORAD_CAT_ID", 1, 99999);
    if (catalogue != std::floor(catalogue)) {
        omm.fail("NORAD_CAT_ID", "must be a whole number, got " + formatNumber(catalogue));
    }
    const auto catalogueNumber = static_cast<int>(catalogue);
    const Document& epochValue = omm.at("EPOCH");
    if (epochValue.kind() != Document::Kind::text) {
        omm.fail("EPOCH", "must be ISO 8601 UTC text, got " + epochValue.describe());
    }
    std::string epochText = epochValue.asText();
    // Text without a zone is taken as UTC: "2024-03-01T12:00:00" gets a "Z". The search for '+'
    // starts at 10, just past a date written YYYY-MM-DD.
    if (!epochText.empty() && epochText.back() != 'Z' && epochText.find('+', 10) == std::string::npos) {
        epochText += "Z";
    }
    const double epoch = utcSeconds(epochText, field + ".EPOCH");
    // A first guess from the mean length of a year, corrected by the loops until yearStart(year)
    // <= epoch < yearStart(year + 1). The first instant of 2024, 1704067200 s, is 53.9997 mean
    // years, so the guess is 2023 and the second loop raises it to 2024.
    std::int64_t year = 1970 + static_cast<std::int64_t>(std::floor(epoch / (365.2425 * 86400)));
    while (yearStart(year) > epoch) --year;
    while (yearStart(year + 1) <= epoch) ++year;
    if (year < 1957 || year > 2056) {
        omm.fail("EPOCH", "must lie in the years 1957 to 2056 (a TLE's two digits), got " +
                              Document::text(epochValue.asText()).describe());
    }
    // Days count from 1, fraction included: noon on 1 January is 1.5.
    const double day = (epoch - yearStart(year)) / internal::SECONDS_PER_DAY + 1;
    const double motionRate = omm.number("MEAN_MOTION_DOT");
    // The column holds decimals but no digit before the point, hence the bound; the negated form
    // also refuses NaN.
    if (!(std::fabs(motionRate) < 1)) {
        omm.fail("MEAN_MOTION_DOT", "must be below 1 in magnitude (revolutions a day squared, "
                                    "over 2), got " + formatNumber(motionRate));
    }
    // Drops the leading zero: 0.00001234 becomes ".00001234". The sign is written apart, in line1.
    const std::string rate = fmt::format("{:.8f}", std::fabs(motionRate)).substr(1);
    // The column holds seven digits after an implied point, so 0.9999999 is the largest value it
    // can show; 0.0006703 is written 0006703.
    const double eccentricity = omm.within("ECCENTRICITY", 0, 0.9999999);
    const double motion = omm.number("MEAN_MOTION");
    if (!(motion > 0 && motion < 100)) {
        omm.fail("MEAN_MOTION", "must lie in (0, 100) revolutions a day, got " +
                                    formatNumber(motion));
    }
    const double inclination = omm.within("INCLINATION", 0, 180);
    const double node = omm.within("RA_OF_ASC_NODE", 0, 360);
    const double perigee = omm.within("ARG_OF_PERICENTER", 0, 360);
    const double anomaly = omm.within("MEAN_ANOMALY", 0, 360);
    const std::string motionSecond = omm.exponential("MEAN_MOTION_DDOT");
    const std::string drag = omm.exponential("BSTAR");
    // The defaults here and below stand in for fields the object leaves out, and each upper bound
    // is the largest number its column can hold.
    const double elementSet = omm.optional("ELEMENT_SET_NO", 999, 0, 9999);
    const double revolutions = omm.optional("REV_AT_EPOCH", 0, 0, 99999);
    const std::string classification = omm.text("CLASSIFICATION_TYPE", "U");
    const double ephemeris = omm.optional("EPHEMERIS_TYPE", 0, 0, 9);
    // The widths add up to the 68 columns that come before the checksum, so changing one shifts
    // the fields after it. Precisions cut text that is too long: {:1.1} keeps one character and
    // {:<8.8} pads or cuts to eight. Day 60.5 is written 060.50000000.
    const std::string line1 = fmt::format(
        "1 {:05d}{:1.1} {:<8.8} {:02d}{:012.8f} {}{} {} {} {:1d} {:4d}", catalogueNumber,
        classification.empty() ? std::string("U") : classification,
        designator(omm.text("OBJECT_ID", "")), year % 100, day, motionRate < 0 ? '-' : ' ', rate,
        motionSecond, drag, static_cast<int>(ephemeris), static_cast<int>(elementSet));
    // Also 68 columns. The mean motion and the revolution number stand side by side without a
    // space, so their widths alone separate them.
    const std::string line2 =
        fmt::format("2 {:05d} {:8.4f} {:8.4f} {:07d} {:8.4f} {:8.4f} {:11.8f}{:5d}",
                    catalogueNumber, inclination, node, std::lround(eccentricity * 1e7), perigee,
                    anomaly, motion, static_cast<int>(revolutions));
    try {
        return {trimmed(nameValue.asText()),
                readTwoLineElements(withChecksum(line1), withChecksum(line2), field)};
    } catch (const FieldError& error) {
        // Keeps the message but replaces the field with the object's path, since the generated
        // lines are nowhere in the user's file.
        throw FieldError(field, error.what());
    }
}

std::vector<NamedElements> ommList(const std::string& text, const std::string& field) {
    Document document;
    try {
        document = parseJson(text);
    } catch (const FieldError& error) {
        throw FieldError(field, field + " is not valid OMM JSON: " + error.what());
    }
    // A single object stands for a list of one.
    const std::vector<Document> single{document};
    // Refers to either document or single, so both must stay alive through the loop. A lone object
    // is therefore reported as "[0]" as well.
    const std::vector<Document>& objects =
        document.kind() == Document::Kind::list ? document.items() : single;
    std::vector<NamedElements> sets;
    for (std::size_t k = 0; k < objects.size(); ++k) {
        sets.push_back(ommElements(objects[k], field + "[" + std::to_string(k) + "]"));
    }
    return sets;
}

}  // namespace

// The first character that is not blank picks the format: a bracket or brace means JSON, anything
// else 3LE. Blank text goes the 3LE way, yields no sets and is refused below, as an empty JSON
// list is.
std::vector<NamedElements> readElementSets(const std::string& text, const std::string& field) {
    const std::string start = trimmed(text).substr(0, 1);
    std::vector<NamedElements> sets =
        start == "[" || start == "{" ? ommList(text, field) : threeLineElements(text, field);
    if (sets.empty()) throw FieldError(field, field + " holds no satellite");
    if (sets.size() > static_cast<std::size_t>(MOST_ELEMENT_SETS)) {
        throw FieldError(field, field + " holds " + std::to_string(sets.size()) +
                                    " satellites, more than the " +
                                    std::to_string(MOST_ELEMENT_SETS) +
                                    " platforms a scenario takes");
    }
    // Compares each name with those before it, which is quadratic; the limit above, checked first,
    // bounds the work. Names were trimmed when read and must match exactly, case included, to
    // count as equal.
    for (std::size_t k = 0; k < sets.size(); ++k) {
        for (std::size_t other = 0; other < k; ++other) {
            if (sets[other].name == sets[k].name) {
                throw FieldError(field, field + " names two satellites " +
                                            Document::text(sets[k].name).describe() +
                                            ": each must have a name of its own");
            }
        }
    }
    return sets;
}

std::vector<NamedElements> readElementSetFile(const std::string& path, const std::string& field) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw FieldError(field, field + " cannot be read: " + Document::text(path).describe() +
                                    " does not exist or is not readable");
    }
    std::ostringstream text;
    // For an empty file this sets the fail state of text, not of in, so the empty string goes on
    // to readElementSets and is reported as holding no satellite.
    text << in.rdbuf();
    if (in.bad()) {
        throw FieldError(field, field + " cannot be read: " + Document::text(path).describe());
    }
    return readElementSets(text.str(), field);
}

}  // namespace velmora
