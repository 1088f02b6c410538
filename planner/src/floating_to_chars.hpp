// std::to_chars for a double in scientific form, for a libc++ that has only
// the integer overloads (that of Debian's emscripten 3.1.6). The shortest
// digits that read back as the same double are the fewest significant
// digits at which the correctly rounded printf form reads back exactly:
// the same characters the standard overload writes. Forced into the
// library's sources by planner/CMakeLists.txt only when the libc++ lacks
// the overload.
#pragma once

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

}  // namespace std
