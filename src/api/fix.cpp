#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "api/ellipse.hpp"
#include "api/checks.hpp"
#include "api/fixes.hpp"
#include "api/system_data.hpp"
#include "api/visibility.hpp"
#include "kernels/contour.hpp"
#include "velmora/antimeridian.hpp"

namespace velmora {

namespace {

// For sigma1 = 1 and the other axis k (0 <= k <= 1), the probability that
// the fix lies within r of the emitter is P(r) = 1 - I(r), where
//   I(r) = (2/pi) * integral over t in (0, pi/2) of exp(-r^2 / (2 d(t))),
//   d(t) = cos^2 t + k^2 sin^2 t,
// the bivariate normal integrated over the disc in polar form after the
// substitution tan(theta) = k tan(t), which takes out the peak of a narrow
// ellipse. The integrand is smooth and even in t; the midpoint rule with
// 96 nodes has converged to the last few bits for every k.
constexpr int CEP_NODES = 96;

// d(t) at every node of the rule, for one k. The cosines and sines of the
// nodes are the same in every call, so they are computed once, by the same
// calls each evaluation made.
using NodeSpreads = std::array<double, CEP_NODES>;

NodeSpreads nodeSpreads(double k) {
    struct Trigonometry {
        std::array<double, CEP_NODES> cosines;
        std::array<double, CEP_NODES> sines;
    };
    static const Trigonometry nodes = [] {
        Trigonometry values{};
        for (int n = 0; n < CEP_NODES; ++n) {
            const double t = (n + 0.5) * (std::numbers::pi / 2 / CEP_NODES);
            values.cosines[static_cast<std::size_t>(n)] = std::cos(t);
            values.sines[static_cast<std::size_t>(n)] = std::sin(t);
        }
        return values;
    }();
    NodeSpreads spreads{};
    for (std::size_t n = 0; n < spreads.size(); ++n) {
        const double c = nodes.cosines[n];
        const double s = nodes.sines[n];
        spreads[n] = c * c + k * k * s * s;
    }
    return spreads;
}

struct Circle50 {
    double excess;      // P(r) - 1/2
    double derivative;  // dP/dr
};

Circle50 halfCircle(double r, const NodeSpreads& spreads) {
    double outside = 0;
    double slope = 0;
    for (const double d : spreads) {
        const double density = std::exp(-r * r / (2 * d));
        outside += density;
        slope += density * r / d;
    }
    return {0.5 - outside / CEP_NODES, slope / CEP_NODES};
}

// The CEP50 of sigma1 = 1, sigma2 = k: Newton's method from the quadratic
// between the two ends, the line (k = 0: the quartile of |N(0, 1)|) and
// the circle (k = 1: sqrt(2 ln 2)); four steps converge for every k.
double unitCep50(double k) {
    constexpr double LINE = 0.6744897501960817;
    constexpr double CIRCLE = 1.1774100225154747;
    const NodeSpreads spreads = nodeSpreads(k);
    double r = LINE + (CIRCLE - LINE) * k * k;
    for (int step = 0; step < 4; ++step) {
        const Circle50 here = halfCircle(r, spreads);
        r -= here.excess / here.derivative;
    }
    return r;
}

internal::HorizontalCovariance internalOf(const HorizontalCovariance& horizontal) {
    return {horizontal.eastEast, horizontal.eastNorth, horizontal.northNorth};
}

// Degrees clockwise from north, in [0, 180), of an axis at `radians` from
// east towards north.
double bearingOfAxis(double radians) {
    double bearing = 90 - radians * internal::RAD_TO_DEG;
    bearing = std::fmod(bearing, 180.0);
    return bearing < 0 ? bearing + 180 : bearing;
}

// "platform 2", "platforms 1 and 2", "platforms 1, 2 and 3".
std::string platformList(Hidden hidden) {
    std::vector<std::string> numbers;
    for (int k = 0; k < 3; ++k) {
        if (hidden & (1 << k)) numbers.push_back(std::to_string(k + 1));
    }
    std::string list = numbers.size() > 1 ? "platforms " : "platform ";
    for (std::size_t n = 0; n < numbers.size(); ++n) {
        list += (n == 0 ? "" : n + 1 == numbers.size() ? " and " : ", ") + numbers[n];
    }
    return list;
}

// Why a point has no fix; empty where it has one.
std::string noFixAt(const System& system, const internal::PointFix& point, double elevationMask) {
    if (point.hidden != 0) {
        const Hidden hidden = static_cast<Hidden>(point.hidden);
        return platformList(hidden) + ((hidden & (hidden - 1)) != 0 ? " are" : " is") +
               " below the elevation mask of " + formatNumber(elevationMask) +
               " degrees as seen from the emitter";
    }
    if (internal::fixExists(point)) return {};
    const std::string cause = singularCause(system);
    return "singular geometry: " +
           (cause.empty() ? "the measurements do not fix the position here" : cause);
}

// evaluate(scenario, circle, cosLongitude, sinLongitude, sinElevationMask)
// at the emitter, the arguments checked first.
template <class Evaluate>
auto evaluatedAt(const System& system, const EmitterPosition& emitter, double elevationMask,
                 Evaluate&& evaluate) {
    internal::requireEmitter(emitter);
    internal::requireMask(system, elevationMask);
    const double longitude = internal::DEG_TO_RAD * emitter.longitude;
    return internal::withScenario(system, [&](const auto& scenario) {
        return evaluate(scenario, internal::parallelCircle(emitter.latitude, 0.0),
                        std::cos(longitude), std::sin(longitude),
                        internal::sinElevationMask(elevationMask));
    });
}

// The Fix of a point's covariance and hidden platforms.
Fix fixOf(const System& system, const EmitterPosition& emitter, double elevationMask,
          const internal::PointFix& point) {
    const internal::HorizontalCovariance horizontal = internal::horizontalCovariance(
        point.covariance, internal::contourRadians(emitter.longitude),
        internal::contourRadians(emitter.latitude));
    Fix fix{emitter,
            point.covariance,
            {horizontal.eastEast, horizontal.eastNorth, horizontal.northNorth},
            internal::NOT_A_NUMBER,
            static_cast<Hidden>(point.hidden),
            {},
            noFixAt(system, point, elevationMask)};
    if (fix.exists()) fix.gdop = internal::gdopOf(point.covariance);
    for (int k = 0; k < system.platformCount(); ++k) {
        fix.elevations.push_back(internal::elevation({emitter.longitude, emitter.latitude, 0.0},
                                                     system.platform(k).position));
    }
    return fix;
}

}  // namespace

double cep50(const HorizontalCovariance& horizontal) {
    const double mean = 0.5 * (horizontal.eastEast + horizontal.northNorth);
    const double half = 0.5 * (horizontal.eastEast - horizontal.northNorth);
    const double spread = std::sqrt(half * half + horizontal.eastNorth * horizontal.eastNorth);
    const double larger = mean + spread;
    const double smaller = std::max(mean - spread, 0.0);
    if (std::isnan(larger)) return internal::NOT_A_NUMBER;
    if (!(larger > 0)) return 0.0;
    const double sigma = std::sqrt(larger);
    return sigma * unitCep50(std::sqrt(smaller) / sigma);
}

EllipseNumbers ellipseNumbers(const HorizontalCovariance& horizontal, double probability) {
    internal::requireProbability("probability", probability);
    const internal::EllipseAxes axes = internal::ellipseAxes(internalOf(horizontal), probability);
    return {probability, axes.semiMajor, axes.semiMinor, bearingOfAxis(axes.orientation),
            cep50(horizontal)};
}

Fix fixAt(const System& system, const EmitterPosition& emitter, double elevationMask) {
    const internal::PointFix point =
        evaluatedAt(system, emitter, elevationMask,
                    [](const auto&... arguments) { return internal::pointFix(arguments...); });
    return fixOf(system, emitter, elevationMask, point);
}

PointBudget budgetAt(const System& system, const EmitterPosition& emitter, double elevationMask) {
    const internal::PointBudgetFix point = evaluatedAt(
        system, emitter, elevationMask,
        [](const auto&... arguments) { return internal::pointBudgetFix(arguments...); });
    PointBudget budget{fixOf(system, emitter, elevationMask, point.fix), {}};
    const internal::Matrix3* parts[] = {&point.noise, &point.position, &point.velocity};
    for (int k = 0; k < internal::budgetPartCount(system.model()); ++k) {
        const double gdop =
            budget.fix.exists() ? internal::gdopOf(*parts[k]) : internal::NOT_A_NUMBER;
        budget.parts.push_back({internal::BUDGET_PART_NAMES[k], gdop});
    }
    return budget;
}

Ellipse::Ellipse(Fix fix, EllipseNumbers numbers, std::vector<EmitterPosition> outline,
                 std::string problem)
    : fix_(std::move(fix)),
      numbers_(numbers),
      outline_(std::move(outline)),
      problem_(std::move(problem)) {}

Ellipse errorEllipse(const System& system, const EmitterPosition& emitter, double probability,
                     double elevationMask) {
    internal::requireProbability("probability", probability);
    return internal::ellipseOf(fixAt(system, emitter, elevationMask), probability);
}

Ellipse internal::ellipseOf(const Fix& fix, double probability) {
    const EmitterPosition& emitter = fix.emitter;
    if (!fix.exists()) {
        const double none = internal::NOT_A_NUMBER;
        return Ellipse(fix, {probability, none, none, none, none}, {}, "no fix: " + fix.noFix);
    }
    EllipseNumbers numbers = ellipseNumbers(fix.horizontal, probability);
    std::array<double, internal::CONTOUR_DOUBLES> points{};
    internal::Matrix3 covariance;
    std::copy(fix.covariance.begin(), fix.covariance.end(), covariance.begin());
    internal::errorEllipseContour(covariance, emitter.longitude, emitter.latitude, probability,
                                  points);
    std::vector<EmitterPosition> outline(internal::CONTOUR_POINTS);
    double northmost = -INFINITY;
    double southmost = INFINITY;
    double widest = 0;
    for (std::size_t n = 0; n < internal::CONTOUR_POINTS; ++n) {
        outline[n] = {points[2 * n], points[2 * n + 1]};
        northmost = std::max(northmost, outline[n].latitude);
        southmost = std::min(southmost, outline[n].latitude);
        widest = std::max(widest, std::fabs(outline[n].longitude - emitter.longitude));
    }
    std::string problem;
    if (!(numbers.semiMajor > 0)) {
        problem = "the ellipse is a single point: every error is zero";
    } else if (!(numbers.semiMinor > SMALLEST_AXIS_RATIO * numbers.semiMajor)) {
        // The smaller eigenvalue of the covariance is lost in the rounding
        // of the larger: no figure of the semi-minor axis is worth giving.
        problem = "the semi-minor axis is lost in rounding: below " +
                  internal::approximately(SMALLEST_AXIS_RATIO) +
                  " of the semi-major axis of " + internal::approximately(numbers.semiMajor) +
                  " m, doubles cannot tell it from zero";
        numbers.semiMinor = internal::NOT_A_NUMBER;
    } else if (numbers.semiMajor > LARGEST_FLAT_SEMI_MAJOR) {
        problem = "the semi-major axis of " + internal::approximately(numbers.semiMajor) +
                  " m is beyond the " + internal::approximately(LARGEST_FLAT_SEMI_MAJOR) +
                  " m that an outline on a flat tangent plane can stand for";
    } else if (northmost > 90 || southmost < -90) {
        problem = "the outline reaches latitude " +
                  internal::approximately(northmost > 90 ? northmost : southmost) +
                  ", beyond the pole: it is not a set of coordinates";
    } else if (widest >= 90) {
        problem = "the outline spans " + internal::approximately(2 * widest) +
                  " degrees of longitude this close to the pole: it is not a set of coordinates";
    }
    return Ellipse(fix, numbers, std::move(outline), problem);
}

std::vector<std::vector<EmitterPosition>> Ellipse::rings() const {
    if (!hasOutline()) return {};
    // The first lap, closed. The outline runs clockwise (from the minor
    // axis's north end towards east); a polygon's exterior runs
    // counter-clockwise.
    Line ring(outline_.begin(), outline_.begin() + (outline_.size() + 1) / 2);
    std::reverse(ring.begin(), ring.end());
    ring.push_back(ring.front());
    return antimeridianRings(ring);
}

}  // namespace velmora
