#include "boundary/grid.hpp"

#include <cmath>

#include "api/checks.hpp"

namespace velmora {

namespace {

// Nodes of an axis from start to end (end >= start) at `step`: the whole
// steps that fit, plus the end node when the extent is a whole number of
// steps within a millionth of a step. A double, so that any extent can be
// compared with a limit before it is made a count.
double axisNodes(double start, double end, double step) {
    const double steps = (end - start) / step;
    const double whole = std::round(steps);
    return (std::fabs(steps - whole) <= 1e-6 ? whole : std::floor(steps)) + 1;
}

// A longitude in [-180, 180]: whole turns taken off, each subtraction
// exact for longitudes up to 720.
double wrapped(double longitude) {
    while (longitude > 180) longitude -= 360;
    while (longitude < -180) longitude += 360;
    return longitude;
}

// A node count as a message writes it: whole, or in exponent form when it
// is beyond counting.
std::string countText(double count) {
    return count < 1e15 ? std::to_string(static_cast<long long>(count)) : formatNumber(count);
}

}  // namespace

Grid::Grid(const MapArea& area, double step, std::int64_t maxNodes)
    : area_(area), step_(step), crossesAntimeridian_(area.lonEnd < area.lonStart) {
    internal::requireLatitude("area.latStart", area.latStart);
    internal::requireLatitude("area.latEnd", area.latEnd);
    internal::requireLongitude("area.lonStart", area.lonStart);
    internal::requireLongitude("area.lonEnd", area.lonEnd);
    internal::requireFinite("step", step);
    if (!(step > 0)) internal::reject("step", step, "must be > 0 degrees");
    if (area.latEnd < area.latStart) {
        internal::reject("area.latEnd", area.latEnd,
                         "must be >= latStart " + formatNumber(area.latStart));
    }
    // East across the antimeridian, the end lies a turn further on.
    const double lonEnd = crossesAntimeridian_ ? area.lonEnd + 360 : area.lonEnd;
    if (lonEnd - area.lonStart > 360) {
        internal::reject(
            "area.lonEnd", area.lonEnd,
            "must lie within 360 degrees east of lonStart " + formatNumber(area.lonStart));
    }
    if (maxNodes < 1) {
        internal::reject("maxNodes", static_cast<double>(maxNodes), "must be at least 1");
    }
    const double rows = axisNodes(area.latStart, area.latEnd, step);
    const double columns = axisNodes(area.lonStart, lonEnd, step);
    if (!(rows * columns <= static_cast<double>(maxNodes))) {
        internal::reject("step", step,
                         "must give at most " + std::to_string(maxNodes) + " nodes (it gives " +
                             countText(rows) + " x " + countText(columns) + ")");
    }
    latitudes_.resize(static_cast<std::size_t>(rows));
    longitudes_.resize(static_cast<std::size_t>(columns));
    internal::accumulateAxis(area.latStart, step, static_cast<std::int64_t>(rows),
                             latitudes_.data());
    internal::accumulateAxis(area.lonStart, step, static_cast<std::int64_t>(columns),
                             longitudes_.data());
}

std::vector<double> Grid::outputLongitudes() const {
    std::vector<double> longitudes = longitudes_;
    for (double& longitude : longitudes) longitude = wrapped(longitude);
    return longitudes;
}

}  // namespace velmora
