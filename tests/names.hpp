// Readable, deterministic names for parameterised cases: every case struct
// has a `name`, and its characters other than letters and digits become
// underscores (GoogleTest accepts nothing else).
#pragma once

#include <cctype>
#include <string>

namespace velmora::testing {

inline std::string readableName(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// The name generator of every INSTANTIATE_TEST_SUITE_P.
inline constexpr auto caseName = [](const auto& info) { return readableName(info.param.name); };

}  // namespace velmora::testing
