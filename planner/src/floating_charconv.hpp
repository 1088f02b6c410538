// std::to_chars and std::from_chars for a double, for a libc++ that has
// only the integer overloads (that of Debian's emscripten 3.1.6): the
// shortest scientific form, the general form to a precision (printf's
// %.*g), and reading a decimal number (strtod's, which rounds correctly,
// without the leading blanks and sign that from_chars refuses). The shortest
// digits that read back as the same double are the fewest significant
// digits at which the correctly rounded printf form reads back exactly:
// the same characters the standard overload writes. Forced into the
// library's sources by planner/CMakeLists.txt only when the libc++ lacks
// the overloads.
#pragma once

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace std {

inline to_chars_result to_chars(char* first, char* last, double value, chars_format) {
    char text[40];
    int length = 0;
    for (int digits = 1; digits <= 17; ++digits) {
        length = std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    if (length > last - first) return {last, errc::value_too_large};
    std::memcpy(first, text, static_cast<std::size_t>(length));
    return {first + length, errc{}};
}

inline to_chars_result to_chars(char* first, char* last, double value, chars_format,
                                int precision) {
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (length > last - first) return {last, errc::value_too_large};
    std::memcpy(first, text, static_cast<std::size_t>(length));
    return {first + length, errc{}};
}

inline from_chars_result from_chars(const char* first, const char* last, double& value) {
    // strtod reads hexadecimal too; from_chars's general form does not.
    char text[64];
    const std::size_t length = static_cast<std::size_t>(last - first);
    if (length == 0 || length >= sizeof text || first[0] == '+' ||
        std::isspace(static_cast<unsigned char>(first[0])) ||
        std::memchr(first, 'x', length) != nullptr || std::memchr(first, 'X', length) != nullptr) {
        return {first, errc::invalid_argument};
    }
    std::memcpy(text, first, length);
    text[length] = '\0';
    char* end = nullptr;
    errno = 0;
    const double read = std::strtod(text, &end);
    if (end == text) return {first, errc::invalid_argument};
    if (errno == ERANGE) return {first + (end - text), errc::result_out_of_range};
    value = read;
    return {first + (end - text), errc{}};
}

}  // namespace std
