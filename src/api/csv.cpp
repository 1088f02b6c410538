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

// A value as printf's %.9g writes it, "nan" for NaN, into a line with room
// for it. The format is compiled: this is most of the CSV's time.
char* valueText(char* out, double value) {
    if (std::isnan(value)) {
        for (const char c : {'n', 'a', 'n'}) *out++ = c;
        return out;
    }
    return fmt::format_to(out, FMT_COMPILE("{:.9g}"), value);
}

// A coordinate as printf's %.12g writes it, for the many lines that share it.
std::string coordinateText(double value) { return fmt::format(FMT_COMPILE("{:.12g}"), value); }

// Longest line: two coordinates and a value of up to 25 characters each,
// the hidden code, separators.
constexpr std::size_t LINE = 96;

}  // namespace

std::string mapCsvRows(const Map& map, std::int64_t firstRow, std::int64_t endRow,
                       unsigned threads, const PlatformSet* hidden) {
    if (firstRow < 0 || endRow > map.rows() || firstRow > endRow) {
        throw std::out_of_range("velmora: rows [" + std::to_string(firstRow) + ", " +
                                std::to_string(endRow) + ") outside a map of " +
                                std::to_string(map.rows()) + " rows");
    }
    const std::vector<double> latitudes = map.grid().latitudes();
    // Every column's longitude is written once per row: formatted once.
    std::vector<std::string> longitudes;
    for (const double longitude : map.grid().outputLongitudes()) {
        longitudes.push_back(coordinateText(longitude));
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
                    coordinateText(latitudes[static_cast<std::size_t>(firstRow + row)]);
                for (std::int64_t column = 0; column < columns; ++column) {
                    const std::string& longitude = longitudes[static_cast<std::size_t>(column)];
                    out = std::copy(longitude.begin(), longitude.end(), out);
                    *out++ = ',';
                    out = std::copy(latitude.begin(), latitude.end(), out);
                    *out++ = ',';
                    out = valueText(out, map.values()[at + column]);
                    *out++ = ',';
                    const std::int64_t node = at + column;
                    out = std::to_chars(out, stop,
                                        hidden != nullptr ? hidden[node] : map.hiddenValues()[node])
                              .ptr;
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
