#include "models/grid.hpp"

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
    return count < 1e15 ? std::to_string(static_cast<long long>(count))
                        : internal::approximately(count, 3);
}

}  // namespace

Grid::Grid(const MapArea& area, double step, std::int64_t maxNodes)
    : area_(area),
      step_(step),
      crossesAntimeridian_(area.lonEnd < area.lonStart),
      rows_(0),
      columns_(0) {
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
    rows_ = static_cast<std::int64_t>(rows);
    columns_ = static_cast<std::int64_t>(columns);
}

std::vector<double> Grid::latitudes() const {
    std::vector<double> latitudes(static_cast<std::size_t>(rows_));
    internal::accumulateAxis(area_.latStart, step_, rows_, latitudes.data());
    return latitudes;
}

std::vector<double> Grid::longitudes() const {
    std::vector<double> longitudes(static_cast<std::size_t>(columns_));
    internal::accumulateAxis(area_.lonStart, step_, columns_, longitudes.data());
    return longitudes;
}

std::vector<double> Grid::outputLongitudes() const {
    std::vector<double> longitudes = this->longitudes();
    for (double& longitude : longitudes) longitude = wrapped(longitude);
    return longitudes;
}

}  // namespace velmora
