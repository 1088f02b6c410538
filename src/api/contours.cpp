#include "velmora/contours.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "api/checks.hpp"

namespace velmora {

namespace {

// Corner k of a cell at (row, column) offsets; corners run (i, j),
// (i, j+1), (i+1, j+1), (i+1, j), and edge k joins corner k and corner
// k + 1.
constexpr std::array<int, 4> CORNER_ROW{0, 0, 1, 1};
constexpr std::array<int, 4> CORNER_COLUMN{0, 1, 1, 0};
// Each edge's crossing is computed from its west or south node to the
// other, whichever cell computes it.
constexpr std::array<std::array<int, 2>, 4> EDGE_FROM_TO{{{0, 1}, {1, 2}, {3, 2}, {0, 3}}};

using EdgePairs = std::array<std::array<int, 2>, 2>;
struct CellCase {
    int count;  // pairs of edges joined
    EdgePairs pairs;
};
// For each case of corners above the level (bit k for corner k), the
// pairs of edges joined; the saddles 5 and 10 with their centre below.
constexpr std::array<CellCase, 16> CASES{{
    {0, {}},
    {1, {{{3, 0}}}},
    {1, {{{0, 1}}}},
    {1, {{{3, 1}}}},
    {1, {{{1, 2}}}},
    {2, {{{3, 0}, {1, 2}}}},
    {1, {{{0, 2}}}},
    {1, {{{3, 2}}}},
    {1, {{{2, 3}}}},
    {1, {{{0, 2}}}},
    {2, {{{0, 1}, {2, 3}}}},
    {1, {{{1, 2}}}},
    {1, {{{1, 3}}}},
    {1, {{{0, 1}}}},
    {1, {{{3, 0}}}},
    {0, {}},
}};
// The saddles with their centre above the level: the corners above joined.
constexpr CellCase SADDLE_5_ABOVE{2, {{{3, 2}, {1, 0}}}};
constexpr CellCase SADDLE_10_ABOVE{2, {{{0, 3}, {2, 1}}}};

// The pieces of one level: two ends each, end 2p and 2p + 1 of piece p,
// each on an edge and at a point.
struct Pieces {
    std::vector<std::int64_t> edges;
    Line points;
};

// The pieces joined where they meet on an edge (an edge borders two
// cells, so at most two ends lie on it).
std::vector<Line> joined(const Pieces& pieces) {
    const std::size_t ends = pieces.edges.size();
    std::unordered_map<std::int64_t, std::array<std::size_t, 2>> endsOn;
    endsOn.reserve(ends);
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    for (std::size_t end = 0; end < ends; ++end) {
        auto [at, added] = endsOn.try_emplace(pieces.edges[end], std::array<std::size_t, 2>{end, NONE});
        if (!added) at->second[1] = end;
    }
    const auto partner = [&](std::size_t end) {
        const auto& pair = endsOn.at(pieces.edges[end]);
        return pair[0] == end ? pair[1] : pair[0];
    };
    std::vector<char> used(ends / 2, 0);
    // The points after `end`, piece by piece, until the line ends or comes
    // back to the piece `first`; whether it came back.
    const auto follow = [&](std::size_t end, std::size_t first, Line& after) {
        std::size_t other = partner(end);
        while (other != NONE && !used[other / 2]) {
            used[other / 2] = 1;
            end = other ^ 1;
            after.push_back(pieces.points[end]);
            other = partner(end);
        }
        return other != NONE && other / 2 == first;
    };
    std::vector<Line> lines;
    for (std::size_t piece = 0; piece < used.size(); ++piece) {
        if (used[piece]) continue;
        used[piece] = 1;
        Line forward;
        Line line;
        if (follow(2 * piece + 1, piece, forward)) {
            // Round to the piece it started from: closed on its first point.
            line.push_back(pieces.points[2 * piece]);
            line.push_back(pieces.points[2 * piece + 1]);
            line.insert(line.end(), forward.begin(), forward.end() - 1);
            line.push_back(pieces.points[2 * piece]);
        } else {
            Line backward;
            follow(2 * piece, piece, backward);
            line.assign(backward.rbegin(), backward.rend());
            line.push_back(pieces.points[2 * piece]);
            line.push_back(pieces.points[2 * piece + 1]);
            line.insert(line.end(), forward.begin(), forward.end());
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::vector<ContourLevel> contourLines(const double* values, const std::vector<double>& latitudes,
                                       const std::vector<double>& longitudes,
                                       const std::vector<double>& levels) {
    for (std::size_t k = 0; k < levels.size(); ++k) {
        internal::requireFinite("levels[" + std::to_string(k) + "]", levels[k]);
    }
    const auto fullRows = static_cast<std::int64_t>(latitudes.size());
    const auto fullColumns = static_cast<std::int64_t>(longitudes.size());
    const std::int64_t largest = std::max(fullRows, fullColumns);
    const std::int64_t every = std::max<std::int64_t>(1, (largest + LARGEST_TRACED_SIDE - 1) /
                                                             LARGEST_TRACED_SIDE);
    const std::int64_t rows = fullRows == 0 ? 0 : (fullRows - 1) / every + 1;
    const std::int64_t columns = fullColumns == 0 ? 0 : (fullColumns - 1) / every + 1;
    const auto value = [&](std::int64_t i, std::int64_t j) {
        return values[(i * every) * fullColumns + j * every];
    };
    const auto latitude = [&](std::int64_t i) { return latitudes[static_cast<std::size_t>(i * every)]; };
    const auto longitude = [&](std::int64_t j) {
        return longitudes[static_cast<std::size_t>(j * every)];
    };

    std::vector<Pieces> pieces(levels.size());
    std::array<double, 4> corner{};
    std::array<std::int64_t, 4> edgeName{};
    for (std::int64_t i = 0; i + 1 < rows; ++i) {
        for (std::int64_t j = 0; j + 1 < columns; ++j) {
            corner = {value(i, j), value(i, j + 1), value(i + 1, j + 1), value(i + 1, j)};
            if (std::isnan(corner[0]) || std::isnan(corner[1]) || std::isnan(corner[2]) ||
                std::isnan(corner[3])) {
                continue;
            }
            const double low = std::min(std::min(corner[0], corner[1]), std::min(corner[2], corner[3]));
            const double high = std::max(std::max(corner[0], corner[1]), std::max(corner[2], corner[3]));
            // An edge's name, which the two cells that share it agree on:
            // 2 (r columns + c) along row r from column c, that plus 1 up
            // column c from row r.
            edgeName = {2 * (i * columns + j), 2 * (i * columns + j + 1) + 1,
                        2 * ((i + 1) * columns + j), 2 * (i * columns + j) + 1};
            for (std::size_t n = 0; n < levels.size(); ++n) {
                const double level = levels[n];
                if (!(low <= level && level < high)) continue;
                unsigned above = 0;
                for (unsigned k = 0; k < 4; ++k) {
                    if (corner[k] > level) above |= 1u << k;
                }
                const CellCase* cell = &CASES[above];
                if (above == 5 || above == 10) {
                    const double centre = (corner[0] + corner[1] + corner[2] + corner[3]) / 4;
                    if (centre > level) cell = above == 5 ? &SADDLE_5_ABOVE : &SADDLE_10_ABOVE;
                }
                for (int p = 0; p < cell->count; ++p) {
                    for (const int edge : cell->pairs[static_cast<std::size_t>(p)]) {
                        const auto [from, to] = EDGE_FROM_TO[static_cast<std::size_t>(edge)];
                        const auto a = static_cast<std::size_t>(from);
                        const auto b = static_cast<std::size_t>(to);
                        const double t = (level - corner[a]) / (corner[b] - corner[a]);
                        const double lonA = longitude(j + CORNER_COLUMN[a]);
                        const double lonB = longitude(j + CORNER_COLUMN[b]);
                        const double latA = latitude(i + CORNER_ROW[a]);
                        const double latB = latitude(i + CORNER_ROW[b]);
                        pieces[n].edges.push_back(edgeName[static_cast<std::size_t>(edge)]);
                        pieces[n].points.push_back({lonA + t * (lonB - lonA), latA + t * (latB - latA)});
                    }
                }
            }
        }
    }
    std::vector<ContourLevel> result;
    result.reserve(levels.size());
    for (std::size_t n = 0; n < levels.size(); ++n) result.push_back({levels[n], joined(pieces[n])});
    return result;
}

std::vector<ContourLevel> contourLines(const Map& map, const std::vector<double>& levels) {
    return contourLines(map.values(), map.grid().latitudes(), map.grid().longitudes(), levels);
}

}  // namespace velmora
