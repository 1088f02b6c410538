/*
 * Cuts lines and rings of longitude and latitude where they cross the antimeridian.
 * antimeridianPieces unwraps each longitude to lie near the one before, interpolates a point at
 * each crossing and ends one piece there and starts the next on the other side. antimeridianRings
 * cuts a ring in the same way, then rejoins the part that the ring's starting point split and
 * closes each piece.
 */
#include "velmora/antimeridian.hpp"

#include <cmath>

namespace velmora {

namespace {

// The whole turns east of the turn that holds [-180, 180).
double turnOf(double longitude) { return std::floor((longitude + 180) / 360); }

bool samePoint(const EmitterPosition& a, const EmitterPosition& b) {
    return a.longitude == b.longitude && a.latitude == b.latitude;
}

}  // namespace

std::vector<Line> antimeridianPieces(const Line& line) {
    std::vector<Line> pieces;
    Line current;
    const auto add = [&](const EmitterPosition& point) {
        if (current.empty() || !samePoint(current.back(), point)) current.push_back(point);
    };
    // Drops a piece of a single point, such as the one left when a line ends exactly on 180.
    const auto finish = [&] {
        if (current.size() > 1) pieces.push_back(std::move(current));
        current.clear();
    };
    double lastLongitude = 0;
    double lastLatitude = 0;
    double lastTurn = 0;
    for (std::size_t n = 0; n < line.size(); ++n) {
        double longitude = line[n].longitude;
        const double latitude = line[n].latitude;
        if (n > 0) {
            // The short way round from the last point.
            while (longitude - lastLongitude > 180) longitude -= 360;
            while (longitude - lastLongitude < -180) longitude += 360;
        }
        const double turn = turnOf(longitude);
        if (n > 0) {
            while (lastTurn != turn) {
                const bool east = turn > lastTurn;
                // From 170 to -170 the unwrapped longitude is 190: the boundary is 180, the
                // fraction 0.5, and the crossing lies at the mean latitude.
                const double boundary = 360 * lastTurn + (east ? 180 : -180);
                const double fraction = (boundary - lastLongitude) / (longitude - lastLongitude);
                const double crossing = lastLatitude + fraction * (latitude - lastLatitude);
                add({east ? 180.0 : -180.0, crossing});
                finish();
                lastTurn += east ? 1 : -1;
                add({east ? -180.0 : 180.0, crossing});
            }
        }
        add({longitude - 360 * turn, latitude});
        // Kept unwrapped, unlike the point just added, so that the next step and its turn are
        // measured on one continuous scale.
        lastLongitude = longitude;
        lastLatitude = latitude;
        lastTurn = turn;
    }
    finish();
    return pieces;
}

std::vector<Line> antimeridianRings(const Line& ring) {
    std::vector<Line> pieces = antimeridianPieces(ring);
    if (pieces.size() < 2) return pieces;
    // A ring that starts away from the antimeridian ends where it starts:
    // its last piece and its first are one part.
    Line& last = pieces.back();
    if (samePoint(last.back(), pieces.front().front())) {
        // Skips the first point of the front piece, which the last piece already ends on.
        last.insert(last.end(), pieces.front().begin() + 1, pieces.front().end());
        pieces.front() = std::move(last);
        pieces.pop_back();
    }
    for (Line& piece : pieces) piece.push_back(piece.front());
    return pieces;
}

}  // namespace velmora
