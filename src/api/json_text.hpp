// Pieces of JSON text the library writes: strings quoted and escaped,
// numbers in the shortest digits that give the same double.
#ifndef VELMORA_API_JSON_TEXT_HPP
#define VELMORA_API_JSON_TEXT_HPP

#include <cmath>
#include <cstdio>
#include <string>

#include "velmora.hpp"

namespace velmora::json_text {

// text as a JSON string: quotes, backslashes and control characters escaped.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A number as formatNumber writes it; null for NaN and the infinities,
// which JSON cannot hold.
inline std::string number(double value) {
    return std::isfinite(value) ? formatNumber(value) : "null";
}

}  // namespace velmora::json_text

#endif  // VELMORA_API_JSON_TEXT_HPP
