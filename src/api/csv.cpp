#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/parallel.hpp"
#include "velmora.hpp"

namespace velmora {

namespace {

// printf's %.*g of a double, "nan" for NaN.
char* general(char* out, char* end, double value, int digits) {
    if (std::isnan(value)) {
        for (const char c : {'n', 'a', 'n'}) *out++ = c;
        return out;
    }
    return fmt::format_to_n(out, static_cast<std::size_t>(end - out), FMT_COMPILE("{:.{}g}"), value,
                            digits)
        .out;
}

// The same as text, for a coordinate written on many lines.
std::string generalText(double value, int digits) {
    char text[32];
    return {text, general(text, text + sizeof text, value, digits)};
}

// Longest line: two coordinates and a value of up to 25 characters each,
// the hidden code, separators.
constexpr std::size_t LINE = 96;

}  // namespace

std::string mapCsvRows(const Map& map, std::int64_t firstRow, std::int64_t endRow,
                       unsigned threads) {
    if (firstRow < 0 || endRow > map.rows() || firstRow > endRow) {
        throw std::out_of_range("velmora: rows [" + std::to_string(firstRow) + ", " +
                                std::to_string(endRow) + ") outside a map of " +
                                std::to_string(map.rows()) + " rows");
    }
    const std::vector<double> latitudes = map.grid().latitudes();
    // Every column's longitude is written once per row: formatted once.
    std::vector<std::string> longitudes;
    for (const double longitude : map.grid().outputLongitudes()) {
        longitudes.push_back(generalText(longitude, 12));
    }
    const std::int64_t columns = map.columns();
    const std::int64_t rows = endRow - firstRow;
    // Each row is formatted on its own, then the rows are joined in order.
    std::vector<std::string> text(static_cast<std::size_t>(rows));
    internal::parallelRows(
        rows, columns, internal::threadsFor(threads, rows * columns, rows),
        [&](std::int64_t first, std::int64_t end) {
            std::vector<char> buffer(static_cast<std::size_t>(columns) * LINE);
            for (std::int64_t row = first; row < end; ++row) {
                const std::int64_t at = (firstRow + row) * columns;
                char* out = buffer.data();
                char* const stop = buffer.data() + buffer.size();
                const std::string latitude =
                    generalText(latitudes[static_cast<std::size_t>(firstRow + row)], 12);
                for (std::int64_t column = 0; column < columns; ++column) {
                    const std::string& longitude = longitudes[static_cast<std::size_t>(column)];
                    out = std::copy(longitude.begin(), longitude.end(), out);
                    *out++ = ',';
                    out = std::copy(latitude.begin(), latitude.end(), out);
                    *out++ = ',';
                    out = general(out, stop, map.values()[at + column], 9);
                    *out++ = ',';
                    out = std::to_chars(out, stop, map.hiddenValues()[at + column]).ptr;
                    *out++ = '\n';
                }
                text[static_cast<std::size_t>(row)].assign(buffer.data(), out);
            }
        },
        {});
    std::size_t size = 0;
    for (const std::string& line : text) size += line.size();
    std::string joined;
    joined.reserve(size);
    for (const std::string& line : text) joined += line;
    return joined;
}

}  // namespace velmora
