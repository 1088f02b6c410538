/*
 * Works out how precisely a freely chosen set of time, frequency and angle measurements locates an
 * emitter, at one point or over a grid, and how much each source of error adds. A GeneralSystem
 * checks its description once and turns it into a scenario of geometry and noise. Each query
 * copies that scenario, sets the height variance of its surface and passes emitter nodes to
 * pointFix; maps do so in groups of eight, on worker threads. Budgets hook a callback into the
 * same solve, and split the noise by the same terms that form the full covariance.
 */
#include "velmora/general.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <numbers>
#include <string>
#include <tuple>

#include "api/checks.hpp"
#include "api/ellipse.hpp"
#include "api/general_data.hpp"
#include "api/parallel.hpp"
#include "api/system_data.hpp"
#include "api/visibility.hpp"

namespace velmora {

namespace {

using internal::GeneralKind;
using internal::Vector3;

// The text of the rejection in requireDescription repeats this limit, so the two have to change
// together.
constexpr int MOST_PLATFORMS = 16;

// Names an entry as the caller would write it, so that a rejection points at the faulty one:
// indexed("platforms", 3) gives "platforms[3]".
std::string indexed(const char* list, std::size_t index) {
    return std::string(list) + "[" + std::to_string(index) + "]";
}

// These kinds compare two platforms and so need `second`; the angles are taken at `first` alone
// and keep `second` at -1.
bool isDifference(MeasurementKind kind) {
    return kind == MeasurementKind::tdoa || kind == MeasurementKind::fdoa;
}

// The comparison with zero is exact, so even a tiny velocity counts as movement.
bool atRest(const PlatformState& state) {
    return state.velocity.x == 0 && state.velocity.y == 0 && state.velocity.z == 0;
}

// `what` completes the sentence of the rejection, as in "must be the index of one of the 3
// platforms". An empty list rejects every index.
void requireIndex(const std::string& field, int index, std::size_t count, const char* what) {
    if (index < 0 || static_cast<std::size_t>(index) >= count) {
        internal::reject(field, index,
                         "must be the index of one of the " + std::to_string(count) + " " + what);
    }
}

// Each named standard deviation of a record: "<record>.<name>".
void requireSigmas(const std::string& record,
                   std::initializer_list<std::pair<const char*, double>> sigmas) {
    for (const auto& [name, sigma] : sigmas) internal::requireSigma(record + "." + name, sigma);
}

// The platforms are checked before the measurements, whose indices are tested against their
// number. The rest of the code indexes both lists without checks of its own, so whatever it relies
// on has to be enforced here.
void requireDescription(const GeneralDescription& d) {
    const std::size_t platforms = d.platforms.size();
    if (platforms < 2 || platforms > MOST_PLATFORMS) {
        internal::reject("platforms", static_cast<double>(platforms),
                         "must hold 2 to 16 platforms; their number");
    }
    for (std::size_t k = 0; k < platforms; ++k) {
        const GeneralPlatform& p = d.platforms[k];
        const std::string field = indexed("platforms", k);
        internal::requireFinite(field + ".state", p.state);
        requireSigmas(field, {{"sigmaTime", p.sigmaTime},
                              {"sigmaFreq", p.sigmaFreq},
                              {"sigmaPos", p.sigmaPos},
                              {"sigmaVel", p.sigmaVel}});
    }
    for (std::size_t r = 0; r < d.references.size(); ++r) {
        const ReferenceStation& s = d.references[r];
        const std::string field = indexed("references", r);
        internal::requireSite(field + ".position", s.position);
        internal::requireFinite(field + ".frequency", s.frequency);
        requireSigmas(field, {{"sigmaTime", s.sigmaTime},
                              {"sigmaFreq", s.sigmaFreq},
                              {"sigmaAngle", s.sigmaAngle}});
    }
    internal::requireFinite("frequency", d.frequency);
    for (std::size_t a = 0; a < d.measurements.size(); ++a) {
        const Measurement& m = d.measurements[a];
        const std::string field = indexed("measurements", a);
        requireIndex(field + ".first", m.first, platforms, "platforms");
        if (isDifference(m.kind)) {
            requireIndex(field + ".second", m.second, platforms, "platforms");
            if (m.second == m.first) {
                internal::reject(field + ".second", m.second,
                                 std::string("must differ from ") + field +
                                     ".first: a difference of a platform with itself is zero");
            }
        } else if (m.second != -1) {
            internal::reject(field + ".second", m.second,
                             std::string("must be -1: an ") + kindName(m.kind) +
                                 " is measured at one platform");
        }
        internal::requireSigma(field + ".sigmaAngle", m.sigmaAngle);
        // Only -1 stands for no reference. Another negative index is rejected here, which lets
        // later code test simply for `reference >= 0`.
        if (m.reference != -1) {
            requireIndex(field + ".reference", m.reference, d.references.size(),
                         "reference stations (or -1 for none)");
        }
        // The rules below concern frequency differences alone. They come after the index checks
        // because they look up the platforms and the reference that the measurement names.
        if (m.kind != MeasurementKind::fdoa) continue;
        if (d.frequency == 0) {
            internal::reject("frequency", d.frequency,
                             "must be non-zero: " + field + " is a frequency difference");
        }
        const PlatformState& first = d.platforms[static_cast<std::size_t>(m.first)].state;
        const PlatformState& second = d.platforms[static_cast<std::size_t>(m.second)].state;
        // One moving platform is enough: the pair is rejected only if both velocities are exactly
        // zero.
        if (atRest(first) && atRest(second)) {
            internal::reject(field, 0.0,
                             "must be between platforms not both at rest (a frequency difference "
                             "between platforms at rest measures nothing); their speed");
        }
        // calibrate multiplies the reference's velocity derivatives by the station's frequency, so
        // a frequency of zero would leave them all zero and the calibration without effect.
        if (m.reference != -1 &&
            d.references[static_cast<std::size_t>(m.reference)].frequency == 0) {
            internal::reject(indexed("references", static_cast<std::size_t>(m.reference)) +
                                 ".frequency",
                             0.0, "must be non-zero to calibrate the frequency difference " + field);
        }
    }
}

// The switch has no default, so a compiler can warn when a new kind is left out. Elevation leaves
// by `break` to reach the final return, which also gives every path a value.
GeneralKind coreKind(MeasurementKind kind) {
    switch (kind) {
        case MeasurementKind::tdoa:
            return GeneralKind::tdoa;
        case MeasurementKind::fdoa:
            return GeneralKind::fdoa;
        case MeasurementKind::azimuth:
            return GeneralKind::azimuth;
        case MeasurementKind::elevation:
            break;
    }
    return GeneralKind::elevation;
}

// The reference measurement's derivatives with respect to the platforms'
// positions and velocities, as the emitter's are formed (model_general.hpp)
// with the reference station in place of the emitter.
void calibrate(internal::GeneralMeasurementModel& model, const Measurement& m,
               const ReferenceStation& station, const internal::GeneralScenario& scenario) {
    // The station's position takes the emitter's place in the line of sight to each platform. The
    // platforms must already be in `scenario`, which is why scenarioOf adds them all before the
    // first measurement.
    const Vector3 at = internal::geodeticToEcef(internal::geodetic(station.position));
    const auto& first = scenario.platforms[static_cast<std::size_t>(m.first)];
    const auto path = [&](const internal::GeneralPlatformModel& platform) {
        return internal::lineOfSight(at, platform.position);
    };
    switch (m.kind) {
        case MeasurementKind::tdoa: {
            const auto& second = scenario.platforms[static_cast<std::size_t>(m.second)];
            // Entry 0 belongs to the first platform and entry 1 to the second. Their signs are
            // opposite because the measurement is a difference of the two paths; the velocity
            // entries keep their initial zeros, as a time difference does not depend on velocity.
            model.referencePosition[0] = internal::negated(path(first).direction);
            model.referencePosition[1] = path(second).direction;
            break;
        }
        case MeasurementKind::fdoa: {
            const auto& second = scenario.platforms[static_cast<std::size_t>(m.second)];
            const double f = station.frequency;
            const auto toFirst = path(first);
            const auto toSecond = path(second);
            // A frequency difference depends on where the platforms are and on how they move, so
            // this is the one kind that fills both pairs. The second platform's entries are
            // negated as in the time difference, and `f` is the station's own frequency, not the
            // emitter's.
            model.referencePosition[0] =
                internal::fdoaGradient(f, toFirst.range, first.velocity, toFirst.direction);
            model.referencePosition[1] = internal::negated(
                internal::fdoaGradient(f, toSecond.range, second.velocity, toSecond.direction));
            model.referenceVelocity[0] =
                internal::scaled(f / internal::SPEED_OF_LIGHT, toFirst.direction);
            model.referenceVelocity[1] = internal::negated(
                internal::scaled(f / internal::SPEED_OF_LIGHT, toSecond.direction));
            break;
        }
        case MeasurementKind::azimuth:
        case MeasurementKind::elevation:
            // An angle involves one platform, so only entry 0 is set. The angle is taken in that
            // platform's local frame, from the vector that leads from the platform to the station.
            model.referencePosition[0] =
                internal::angleRows(model.kind, first.frame, internal::difference(at, first.position))
                    .byPlatform;
            break;
    }
}

// One independent noise: its variance, and the coefficient with which each
// measurement holds it.
struct NoiseTerm {
    // In the square of the noise's own unit, such as s^2 for time; the coefficients carry any
    // conversion to the unit of the measurement.
    double variance;
    // Keyed by the measurement's index. A term with two or more entries is a noise that several
    // measurements share, and this is what correlates them.
    std::map<std::size_t, double> coefficients;
};

// A noise term is identified by (what is measured: 0 time, 1 frequency, 2
// azimuth, 3 elevation; whose signal: 0 the emitter, r + 1 reference r;
// at which platform; and for the emitter's angles the measurement).
using NoiseKey = std::tuple<int, int, int, std::size_t>;

// Every independent noise of the measurements.
std::map<NoiseKey, NoiseTerm> noiseTerms(const GeneralDescription& d) {
    using Key = NoiseKey;
    std::map<Key, NoiseTerm> terms;
    const std::size_t count = d.measurements.size();
    const auto add = [&](const Key& key, double variance, std::size_t measurement,
                         double coefficient) {
        // The first use of a key creates the term with no coefficients, and later uses find the
        // same one. Writing the variance again is harmless, because equal keys draw it from the
        // same platform, station or measurement.
        NoiseTerm& term = terms[key];
        term.variance = variance;
        term.coefficients[measurement] += coefficient;
    };
    for (std::size_t a = 0; a < count; ++a) {
        const Measurement& m = d.measurements[a];
        // Shifted by one so that 0 stays free for the emitter's signal. Without a reference this
        // is 0 too, but then it is not used.
        const int signal = m.reference + 1;
        const ReferenceStation* reference =
            m.reference >= 0 ? &d.references[static_cast<std::size_t>(m.reference)] : nullptr;
        if (isDifference(m.kind)) {
            const bool time = m.kind == MeasurementKind::tdoa;
            // Time noise is turned into metres of path, so 10 ns becomes about 3 m; frequency
            // noise stays in hertz.
            const double scale = time ? internal::SPEED_OF_LIGHT : 1.0;
            const auto sigma = [&](int k) {
                const GeneralPlatform& p = d.platforms[static_cast<std::size_t>(k)];
                return time ? p.sigmaTime : p.sigmaFreq;
            };
            const int what = time ? 0 : 1;
            // Two differences through one platform meet in the same key and become correlated. For
            // tdoa(1, 0) and tdoa(2, 0) with time deviations s0, s1 and s2, platform 0 has the
            // coefficient +c in both: the covariance between them is c^2 s0^2, and the first one's
            // variance is c^2 (s1^2 + s0^2).
            add({what, 0, m.first, 0}, internal::square(sigma(m.first)), a, -scale);
            add({what, 0, m.second, 0}, internal::square(sigma(m.second)), a, scale);
            if (reference) {
                const double variance =
                    internal::square(time ? reference->sigmaTime : reference->sigmaFreq);
                // The reference's noise enters with the opposite signs because its measurement is
                // subtracted from the emitter's. The key holds the station and the platform, so
                // measurements calibrated by the same station through the same platform share this
                // noise.
                add({what, signal, m.first, 0}, variance, a, scale);
                add({what, signal, m.second, 0}, variance, a, -scale);
            }
        } else {
            const int what = m.kind == MeasurementKind::azimuth ? 2 : 3;
            // The key includes the measurement's index `a`, so two angles of the emitter taken at
            // one platform have independent noise, each with its own sigmaAngle. The reference's
            // angle below leaves the index at 0 and is therefore shared by the measurements of
            // that kind that use it there.
            add({what, 0, m.first, a}, internal::square(m.sigmaAngle), a, 1.0);
            if (reference) {
                add({what, signal, m.first, 0}, internal::square(reference->sigmaAngle), a, -1.0);
            }
        }
    }
    return terms;
}

// What term adds to the covariance of the measurements, into `covariance`
// (rows x rows, the measurements first).
void addNoise(const NoiseTerm& term, bool independentDifferences, std::size_t rows,
              std::vector<double>& covariance) {
    // Adds the outer product of the coefficients times the variance, which keeps the matrix
    // symmetric. Coefficients exist only for measurements, so when `rows` has one more for the
    // surface height, that last row and column stay zero.
    for (const auto& [a, ca] : term.coefficients) {
        for (const auto& [b, cb] : term.coefficients) {
            // With independent differences a shared noise still counts in full in each
            // measurement's variance, but the covariance between measurements is dropped.
            if (independentDifferences && a != b) continue;
            covariance[a * rows + b] += ca * cb * term.variance;
        }
    }
}

// The noise covariance of the measurements, formed term by term.
std::vector<double> noiseCovariance(const GeneralDescription& d) {
    const std::size_t count = d.measurements.size();
    std::vector<double> covariance(count * count, 0.0);
    // The terms are independent of each other, so their contributions simply add. noiseParts
    // relies on the same property when it sorts them into separate matrices.
    for (const auto& [key, term] : noiseTerms(d)) {
        addNoise(term, d.independentDifferences, count, covariance);
    }
    return covariance;
}

// Expects a description that has passed requireDescription, since the indices are used unchecked.
// Deviations are squared here once, so everything after this works with variances.
internal::GeneralScenario scenarioOf(const GeneralDescription& d) {
    internal::GeneralScenario scenario;
    for (const GeneralPlatform& p : d.platforms) {
        // The local frame is built at the platform's own geodetic position and serves the angle
        // measurements. The last field, `measured`, starts false and is set below for the
        // platforms that some measurement uses; budgetOfNode skips the others.
        scenario.platforms.push_back(
            {internal::vector(p.state.position), internal::vector(p.state.velocity),
             internal::square(p.sigmaPos), internal::square(p.sigmaVel),
             internal::stationFrame(internal::geodetic(geodeticOf(p.state.position))), p.masked,
             false});
    }
    for (const Measurement& m : d.measurements) {
        internal::GeneralMeasurementModel model{coreKind(m.kind), m.first, m.second, {}, {}};
        scenario.platforms[static_cast<std::size_t>(m.first)].measured = true;
        if (m.second >= 0) scenario.platforms[static_cast<std::size_t>(m.second)].measured = true;
        if (m.reference >= 0) {
            calibrate(model, m, d.references[static_cast<std::size_t>(m.reference)], scenario);
        }
        scenario.measurements.push_back(model);
    }
    scenario.noise = noiseCovariance(d);
    scenario.frequency = d.frequency;
    // A placeholder: the surface belongs to each query and not to the system, so onSurface sets
    // this value in its own copy.
    scenario.heightVariance = 0;
    return scenario;
}

// The scenario with the surface's height prior.
internal::GeneralScenario onSurface(const GeneralSystem& system, const EmitterSurface& surface) {
    internal::requireFinite("surface.height", surface.height);
    internal::requireSigma("surface.sigmaHeight", surface.sigmaHeight);
    // This has to be a copy, because the system's scenario is constant and serves every query,
    // possibly with other surfaces.
    internal::GeneralScenario scenario = system.data().scenario;
    scenario.heightVariance = internal::square(surface.sigmaHeight);
    return scenario;
}

double heightAt(const EmitterSurface& surface, double longitude, double latitude) {
    // A terrain function, where given, replaces the fixed height altogether. Its result is checked
    // at each call, since a value that is not finite would spread through the whole solution of
    // the node.
    if (!surface.terrain) return surface.height;
    const double height = surface.terrain(longitude, latitude);
    if (!std::isfinite(height)) {
        internal::reject("surface.terrain", height,
                         "must give a finite height at longitude " + formatNumber(longitude) +
                             ", latitude " + formatNumber(latitude));
    }
    return height;
}

// The mask checked, and each reference station seeing, at or above it,
// every platform it calibrates through.
void requireGeneralMask(const GeneralSystem& system, double elevationMask) {
    internal::requireElevationMask(elevationMask);
    // No elevation lies below -90 degrees, so such a mask hides nothing and the stations need no
    // check.
    if (elevationMask <= -90) return;
    const GeneralDescription& d = system.description();
    for (const Measurement& m : d.measurements) {
        if (m.reference < 0) continue;
        const GeodeticPoint& site = d.references[static_cast<std::size_t>(m.reference)].position;
        // For an angle `second` is -1, which the loop skips.
        for (const int k : {m.first, m.second}) {
            // A platform not masked hears by other paths, the reference's too.
            if (k < 0 || !d.platforms[static_cast<std::size_t>(k)].masked) continue;
            const double seen =
                internal::elevation(site, d.platforms[static_cast<std::size_t>(k)].state.position);
            // Written as a negation so that a NaN elevation is rejected too. The test uses the
            // full value, and only the figure in the message is rounded to hundredths of a degree:
            // 4.98765 is shown as 4.99.
            if (!(seen >= elevationMask)) {
                internal::reject(indexed("references", static_cast<std::size_t>(m.reference)),
                                 std::round(seen * 100) / 100,
                                 "must see platforms[" + std::to_string(k) + "]" +
                                     " to calibrate through it, at an elevation of at least the "
                                     "mask " +
                                     formatNumber(elevationMask) + " degrees; its elevation there");
            }
        }
    }
}

// An emitter node at a longitude (cosine, sine) of a circle of latitude.
internal::EmitterNode<double> nodeAt(const internal::ParallelCircle& circle, double cosLongitude,
                                     double sinLongitude) {
    // The position is followed by the unit vectors east, north and up at the node, in Earth-fixed
    // axes. At longitude 0 and latitude 0 they are (0, 1, 0), (0, 0, 1) and (1, 0, 0). Height
    // affects only the position, through `circle`.
    return {internal::onParallel(circle, cosLongitude, sinLongitude),
            {-sinLongitude, cosLongitude, 0.0},
            {-circle.sinLatitude * cosLongitude, -circle.sinLatitude * sinLongitude,
             circle.cosLatitude},
            {circle.cosLatitude * cosLongitude, circle.cosLatitude * sinLongitude,
             circle.sinLatitude}};
}

// The nodes a map evaluates side by side.
constexpr std::size_t MAP_LANES = 8;
using MapLanes = internal::Lanes<static_cast<int>(MAP_LANES)>::Real;

void setLane(internal::EmitterNode<MapLanes>& nodes, int lane,
             const internal::EmitterNode<double>& node) {
    // The lanes are stored axis by axis with the eight nodes side by side, so one node's
    // components are spread over the vectors. Every lane has to be set before the group is
    // evaluated.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        nodes.position[axis][lane] = node.position[axis];
        nodes.east[axis][lane] = node.east[axis];
        nodes.north[axis][lane] = node.north[axis];
        nodes.up[axis][lane] = node.up[axis];
    }
}

}  // namespace

// These names go into the messages of requireDescription, where "an" precedes the name of an
// angle.
const char* kindName(MeasurementKind kind) {
    switch (kind) {
        case MeasurementKind::tdoa:
            return "tdoa";
        case MeasurementKind::fdoa:
            return "fdoa";
        case MeasurementKind::azimuth:
            return "azimuth";
        case MeasurementKind::elevation:
            break;
    }
    return "elevation";
}

GeneralSystem::GeneralSystem(const GeneralDescription& description) {
    // This must come first: scenarioOf uses the indices and states as they are. If the description
    // is rejected, no scenario is built.
    requireDescription(description);
    data_ = std::make_shared<const Data>(Data{description, scenarioOf(description)});
}

const GeneralDescription& GeneralSystem::description() const { return data_->description; }

namespace {

// The kinds of a budget, in their order (GeneralBudgetPart::kind).
enum BudgetKind : std::size_t {
    TIME_NOISE,
    FREQUENCY_NOISE,
    ANGLE_NOISE,
    REFERENCE_NOISE,
    PLATFORM_POSITION,
    PLATFORM_VELOCITY,
    SURFACE_HEIGHT,
    // The number of kinds, which sizes the arrays below, so it has to stay last. The order above
    // is also the order in which budgets list their entries.
    BUDGET_KINDS
};
// Indexed by BudgetKind, so a change in the order of the enumerators has to be made here as well.
constexpr const char* BUDGET_KIND_NAMES[BUDGET_KINDS] = {
    "time noise",        "frequency noise",   "angle noise",   "reference noise",
    "platform position", "platform velocity", "surface height"};

BudgetKind budgetKindOf(const NoiseKey& key) {
    const auto& [what, signal, platform, measurement] = key;
    // Tested first, because a reference's time, frequency and angle noise all go under one kind,
    // whatever was measured.
    if (signal > 0) return REFERENCE_NOISE;
    return what == 0 ? TIME_NOISE : what == 1 ? FREQUENCY_NOISE : ANGLE_NOISE;
}

// Which kinds the measurements can carry at each platform.
using KindsPresent = std::array<std::vector<bool>, BUDGET_KINDS>;

KindsPresent kindsPresent(const GeneralDescription& d) {
    KindsPresent present;
    // Everything starts absent, and the surface height stays so: it belongs to no platform, and
    // listsKind decides on it from the surface instead.
    for (auto& platforms : present) platforms.assign(d.platforms.size(), false);
    for (const Measurement& m : d.measurements) {
        for (const int k : {m.first, m.second}) {
            if (k < 0) continue;
            const auto platform = static_cast<std::size_t>(k);
            const BudgetKind noise = m.kind == MeasurementKind::tdoa   ? TIME_NOISE
                                     : m.kind == MeasurementKind::fdoa ? FREQUENCY_NOISE
                                                                       : ANGLE_NOISE;
            // Presence follows from the kinds of the measurements and not from the deviations, so
            // a noise of zero is still listed, with the value 0. Only frequency differences make a
            // platform's velocity matter.
            present[noise][platform] = true;
            if (m.reference >= 0) present[REFERENCE_NOISE][platform] = true;
            present[PLATFORM_POSITION][platform] = true;
            if (m.kind == MeasurementKind::fdoa) present[PLATFORM_VELOCITY][platform] = true;
        }
    }
    return present;
}


// The noise's parts of the measurements' covariance, rows x rows: each
// kind's at each platform, or (perPlatform false) each kind's with every
// platform together (its platform 0).
struct NoisePart {
    BudgetKind kind;
    std::size_t platform;
    std::vector<double> covariance;
};

std::vector<NoisePart> noiseParts(const GeneralDescription& d, std::size_t rows, bool perPlatform) {
    std::map<std::pair<BudgetKind, std::size_t>, std::vector<double>> parts;
    for (const auto& [key, term] : noiseTerms(d)) {
        const std::size_t platform = perPlatform ? static_cast<std::size_t>(std::get<2>(key)) : 0;
        std::vector<double>& part = parts[{budgetKindOf(key), platform}];
        // Fills a new part with zeros and leaves an existing one unchanged, so terms of the same
        // kind and platform accumulate. `rows` must equal the number of rows that pointFix solves
        // with, including the one for the height if there is one.
        part.resize(rows * rows, 0.0);
        addNoise(term, d.independentDifferences, rows, part);
    }
    std::vector<NoisePart> list;
    for (auto& [key, part] : parts) list.push_back({key.first, key.second, std::move(part)});
    return list;
}

// Once pointFix has solved a node (its factors q, s, inverse), calls
// add(kind, platform, variance) with the variance, m^2, that each part of
// the budget gives the fix: the noise's parts, each measured platform's
// position and velocity errors and the height prior's (platform 0).
template <class Real, class Add>
VELMORA_INLINE void budgetOfNode(const internal::GeneralScenario& scenario,
                                 const std::vector<NoisePart>& noise,
                                 const internal::GeneralWork<Real>& work, const Real* q,
                                 const Real* s, const Real* inverse, std::size_t rows,
                                 std::size_t unknowns, Add&& add) {
    // Computed once per solution and shared by all the parts below, which differ only in the
    // covariance they project through it.
    const std::vector<Real> z = internal::budgetColumns(q, s, rows, unknowns);
    for (const NoisePart& part : noise) {
        add(part.kind, part.platform,
            internal::partVariance(z, inverse, part.covariance.data(), rows, unknowns));
    }
    for (std::size_t k = 0; k < scenario.platforms.size(); ++k) {
        // A platform that no measurement uses has no influence on the fix, so its errors add
        // nothing.
        if (!scenario.platforms[k].measured) continue;
        for (const bool velocity : {false, true}) {
            add(velocity ? PLATFORM_VELOCITY : PLATFORM_POSITION, k,
                internal::partVariance(
                    z, inverse,
                    internal::platformErrorPart(scenario, work, k, velocity, rows).data(), rows,
                    unknowns));
        }
    }
    // There are more rows than measurements only when the surface height is a row of its own,
    // which comes last. Its part is a matrix of zeros except for the last diagonal element, the
    // height variance.
    if (rows > scenario.measurements.size()) {
        std::vector<double> part(rows * rows, 0.0);
        part.back() = scenario.heightVariance;
        add(SURFACE_HEIGHT, 0, internal::partVariance(z, inverse, part.data(), rows, unknowns));
    }
}

// Whether a budget lists a kind (GeneralBudget::kinds).
bool listsKind(const KindsPresent& present, std::size_t kind, const EmitterSurface& surface) {
    // The height is listed by its deviation alone. The position of the platforms is listed
    // unconditionally, and the other kinds when at least one platform carries them.
    if (kind == SURFACE_HEIGHT) return surface.sigmaHeight > 0;
    if (kind == PLATFORM_POSITION) return true;
    return std::find(present[kind].begin(), present[kind].end(), true) != present[kind].end();
}

// A node group's fix as a map shows it.
struct PlainFix {
    internal::GeneralPointFix<MapLanes> operator()(const internal::GeneralScenario& scenario,
                                                   const internal::EmitterNode<MapLanes>& nodes,
                                                   double sinMask,
                                                   internal::GeneralWork<MapLanes>& work) const {
        return internal::pointFix(scenario, nodes, sinMask, work);
    }
};

// A map of what `value` gives of each node's fix, m: evaluate (a copy on
// each thread) fixes a node group as PlainFix does, and value(evaluate,
// fix, lane, index) gives the value of a visible node of the group (its
// index in the map).
template <class Evaluate, class Value>
GeneralMap mapOf(const GeneralSystem& system, const Grid& grid, const EmitterSurface& surface,
                 const MapOptions& options, const Evaluate& evaluating, Value&& value) {
    // Mask and surface are checked before any worker starts, so bad arguments are rejected before
    // the grid is touched.
    requireGeneralMask(system, options.elevationMask);
    const internal::GeneralScenario scenario = onSurface(system, surface);
    const double sinMask = internal::sinElevationMask(options.elevationMask);
    const std::vector<double> latitudes = grid.latitudes();
    const std::vector<double> longitudes = grid.outputLongitudes();
    // As every map computes them: from the longitudes accumulated from the
    // start, which run past 180 east of the antimeridian.
    const std::vector<double> accumulated = grid.longitudes();
    // Every row uses the same longitudes, so their cosines and sines are computed once and not at
    // each node.
    std::vector<double> cosines(longitudes.size()), sines(longitudes.size());
    for (std::size_t column = 0; column < longitudes.size(); ++column) {
        const double radians = internal::DEG_TO_RAD * accumulated[column];
        cosines[column] = std::cos(radians);
        sines[column] = std::sin(radians);
    }
    const auto nodes = static_cast<std::size_t>(grid.nodes());
    // Left uninitialised on purpose: the loop below writes both arrays at every node, hidden ones
    // included.
    std::unique_ptr<double[]> values(new double[nodes]);
    std::unique_ptr<Hidden[]> hiddenLow(new Hidden[nodes]);
    std::vector<PlatformSet> hidden(nodes);
    const auto columns = static_cast<std::size_t>(grid.columns());
    internal::parallelRows(
        grid.rows(), grid.columns(), internal::threadsFor(options.threads, grid.nodes(), grid.rows()),
        [&](std::int64_t first, std::int64_t end) {
            // Nodes a lane group at a time, each lane the bits of its node
            // alone; the last group repeats the last column.
            internal::GeneralWork<MapLanes> work(scenario);
            // Copied because an evaluator may hold results between evaluate and value, as
            // BudgetFix does with its variances.
            Evaluate evaluate = evaluating;
            for (auto row = static_cast<std::size_t>(first); row < static_cast<std::size_t>(end);
                 ++row) {
                const double latitude = latitudes[row];
                // With a fixed height the circle is the same along the whole row. It is computed
                // here once and used unless there is a terrain function, which needs a circle at
                // each node.
                const internal::ParallelCircle flat =
                    internal::parallelCircle(latitude, surface.height);
                for (std::size_t group = 0; group < columns; group += MAP_LANES) {
                    internal::EmitterNode<MapLanes> lanes;
                    for (std::size_t lane = 0; lane < MAP_LANES; ++lane) {
                        // With 10 columns the second group starts at 8 and its lanes take the
                        // columns 8, 9, 9, 9 and so on. The terrain function is called again for
                        // the repeats, and it has to bear calls from several threads at once.
                        const std::size_t column = std::min(group + lane, columns - 1);
                        const internal::ParallelCircle circle =
                            surface.terrain
                                ? internal::parallelCircle(
                                      latitude, heightAt(surface, longitudes[column], latitude))
                                : flat;
                        setLane(lanes, static_cast<int>(lane),
                                nodeAt(circle, cosines[column], sines[column]));
                    }
                    const internal::GeneralPointFix<MapLanes> fix =
                        evaluate(scenario, lanes, sinMask, work);
                    // Stops at the last column, so the repeated lanes are computed but never
                    // stored.
                    for (std::size_t lane = 0; lane < MAP_LANES && group + lane < columns; ++lane) {
                        const std::size_t index = row * columns + group + lane;
                        const auto seen = static_cast<PlatformSet>(fix.hidden[lane]);
                        hidden[index] = seen;
                        // The map itself keeps the flags of the first eight platforms only. The
                        // full set for each node goes into `hidden`, so a node hidden from
                        // platform index 9 alone shows 0 here, although its value is NaN.
                        hiddenLow[index] = static_cast<Hidden>(seen & 0xff);
                        // `value` runs right after `evaluate` on the same group and thread, and
                        // only for nodes that every masked platform sees. It may therefore read
                        // what the evaluator stored for that lane.
                        values[index] =
                            seen == 0 ? value(evaluate, fix, lane, index) : internal::NOT_A_NUMBER;
                    }
                }
            }
        },
        options.progress);
    return {Map(grid, std::move(values), std::move(hiddenLow)), std::move(hidden)};
}

}  // namespace

GeneralMap generalGdopMap(const GeneralSystem& system, const Grid& grid,
                          const EmitterSurface& surface, const MapOptions& options) {
    return mapOf(system, grid, surface, options, PlainFix{},
                 [](const PlainFix&, const internal::GeneralPointFix<MapLanes>& fix,
                    std::size_t lane, std::size_t) { return fix.gdop[lane]; });
}

GeneralMap generalMetricMap(const GeneralSystem& system, const Grid& grid, Metric metric,
                            double probability, const EmitterSurface& surface,
                            const MapOptions& options) {
    // The probability plays no part in the GDOP or the CEP50, so it is checked only for the
    // semi-major axis. That happens before the map starts, although ellipseNumbers checks it again
    // at each node.
    if (metric == Metric::gdop) return generalGdopMap(system, grid, surface, options);
    if (metric == Metric::semiMajor) internal::requireProbability("probability", probability);
    return mapOf(system, grid, surface, options, PlainFix{},
                 [&](const PlainFix&, const internal::GeneralPointFix<MapLanes>& fix,
                     std::size_t lane, std::size_t) {
                     const HorizontalCovariance horizontal{fix.eastEast[lane], fix.eastNorth[lane],
                                                           fix.northNorth[lane]};
                     return metric == Metric::cep50
                                ? cep50(horizontal)
                                : ellipseNumbers(horizontal, probability).semiMajor;
                 });
}

namespace {

// A node group's fix, and the variance, m^2, each kind of the budget gives
// it (every platform together).
struct BudgetFix {
    // Not owned: the list must outlive the map that uses it. All the copies on the threads read
    // the same one.
    const std::vector<NoisePart>* noise;  // each kind's
    // Holds the last evaluated group only, one lane per node, indexed by BudgetKind.
    std::array<MapLanes, BUDGET_KINDS> variances;

    internal::GeneralPointFix<MapLanes> operator()(const internal::GeneralScenario& scenario,
                                                   const internal::EmitterNode<MapLanes>& nodes,
                                                   double sinMask,
                                                   internal::GeneralWork<MapLanes>& work) {
        // The callback below adds to these values, so without the reset each group would also
        // carry the variances of the groups before it.
        variances.fill(internal::broadcast<MapLanes>(0.0));
        return internal::pointFix(
            scenario, nodes, sinMask, work,
            [&](const MapLanes* q, const MapLanes* s, const MapLanes* inverse, std::size_t rows,
                std::size_t unknowns) {
                budgetOfNode(scenario, *noise, work, q, s, inverse, rows, unknowns,
                             [&](BudgetKind kind, std::size_t, MapLanes variance) {
                                 // budgetOfNode reports position and velocity once per platform;
                                 // the platform index is ignored here, which sums them over all
                                 // platforms.
                                 variances[kind] = variances[kind] + variance;
                             });
            });
    }
};

}  // namespace

GeneralBudgetMap generalBudgetMap(const GeneralSystem& system, const Grid& grid,
                                  const EmitterSurface& surface, const MapOptions& options) {
    const GeneralDescription& d = system.description();
    // Tests the square, as this is what the scenario holds: a deviation of 1e-200 m squares to
    // zero and is as exact as 0. The row count passed to noiseParts depends on it and has to agree
    // with the rows of the solution.
    const bool exact = internal::square(surface.sigmaHeight) == 0;
    const std::vector<NoisePart> noise =
        noiseParts(d, d.measurements.size() + (exact ? 0 : 1), false);
    const KindsPresent present = kindsPresent(d);
    std::vector<std::size_t> kinds;
    for (std::size_t kind = 0; kind < BUDGET_KINDS; ++kind) {
        if (listsKind(present, kind, surface)) kinds.push_back(kind);
    }
    const auto nodes = static_cast<std::size_t>(grid.nodes());
    std::vector<std::unique_ptr<double[]>> layers;
    for (std::size_t n = 0; n < kinds.size(); ++n) {
        layers.emplace_back(new double[nodes]);
        // mapOf calls the function below for visible nodes only, so hidden nodes keep this NaN in
        // each layer.
        std::fill(layers.back().get(), layers.back().get() + nodes, internal::NOT_A_NUMBER);
    }
    GeneralMap total = mapOf(
        system, grid, surface, options, BudgetFix{&noise, {}},
        [&](const BudgetFix& fix, const internal::GeneralPointFix<MapLanes>& point,
            std::size_t lane, std::size_t index) {
            const double gdop = point.gdop[lane];
            for (std::size_t n = 0; n < kinds.size(); ++n) {
                // Threads write to the layers without a lock, because each node's index is written
                // by one thread alone. A node with no finite GDOP has no meaningful parts either,
                // so they are set to NaN.
                layers[n][index] = std::isfinite(gdop) ? std::sqrt(fix.variances[kinds[n]][lane])
                                                       : internal::NOT_A_NUMBER;
            }
            return gdop;
        });
    GeneralBudgetMap budget{std::move(total), {}};
    for (std::size_t n = 0; n < kinds.size(); ++n) {
        // Each Map takes ownership of its arrays, so every layer needs its own copy of the flags.
        // The layers are moved out only now that the map is complete.
        std::unique_ptr<Hidden[]> hidden(new Hidden[nodes]);
        std::copy(budget.total.gdop.hiddenValues(), budget.total.gdop.hiddenValues() + nodes,
                  hidden.get());
        budget.kinds.push_back(
            {BUDGET_KIND_NAMES[kinds[n]], Map(grid, std::move(layers[n]), std::move(hidden))});
    }
    return budget;
}

namespace {

// The node of an emitter at a height, m.
internal::EmitterNode<double> emitterNode(const EmitterPosition& emitter, double height) {
    // The same steps as for a node of a map, but from the longitude as given, with the height
    // already looked up by the caller.
    const double radians = internal::DEG_TO_RAD * emitter.longitude;
    return nodeAt(internal::parallelCircle(emitter.latitude, height), std::cos(radians),
                  std::sin(radians));
}

}  // namespace

GeneralFix generalFixAt(const GeneralSystem& system, const EmitterPosition& emitter,
                        const EmitterSurface& surface, double elevationMask) {
    // The position is checked before the terrain function is asked for its height there.
    internal::requireEmitter(emitter);
    requireGeneralMask(system, elevationMask);
    const internal::GeneralScenario scenario = onSurface(system, surface);
    const double height = heightAt(surface, emitter.longitude, emitter.latitude);
    internal::GeneralWork<double> work(scenario);
    const internal::GeneralPointFix<double> point =
        internal::pointFix(scenario, emitterNode(emitter, height),
                           internal::sinElevationMask(elevationMask), work);
    // With a hidden platform the GDOP is NaN, while the covariance is passed on as pointFix
    // returned it. Callers should go by `hidden` and `gdop` to tell whether there is a fix.
    GeneralFix fix{emitter,
                   height,
                   point.covariance,
                   {point.eastEast, point.eastNorth, point.northNorth},
                   point.hidden == 0 ? point.gdop : internal::NOT_A_NUMBER,
                   static_cast<PlatformSet>(point.hidden),
                   {}};
    for (const GeneralPlatform& platform : system.description().platforms) {
        // Elevations are given for every platform, also for those that no measurement uses or that
        // the mask does not apply to.
        fix.elevations.push_back(internal::elevation({emitter.longitude, emitter.latitude, height},
                                                     platform.state.position));
    }
    return fix;
}

namespace {

// A general fix as a defined model's Fix, with why there is none.
Fix fixOf(const GeneralFix& general, const EmitterPosition& emitter, double elevationMask) {
    std::string noFix;
    if (general.hidden != 0) {
        // Finds the lowest flag set, so only the first hidden platform is named, counted from 1:
        // flags 110 in binary give first = 1 and "platform 2". The loop ends because `hidden` is
        // not zero here.
        int first = 0;
        while (((general.hidden >> first) & 1) == 0) ++first;
        noFix = "platform " + std::to_string(first + 1) + " is below the elevation mask of " +
                formatNumber(elevationMask) + " degrees as seen from the emitter";
    } else if (!std::isfinite(general.gdop)) {
        noFix = "singular geometry: the measurements do not fix the emitter here";
    }
    return {emitter,
            general.covariance,
            general.horizontal,
            general.gdop,
            general.hidden,
            general.elevations,
            noFix};
}

}  // namespace

Ellipse generalErrorEllipse(const GeneralSystem& system, const EmitterPosition& emitter,
                            double probability, const EmitterSurface& surface,
                            double elevationMask) {
    // ellipseOf leaves this check to its caller. Done first, it rejects a bad probability before
    // the fix is computed.
    internal::requireProbability("probability", probability);
    return internal::ellipseOf(
        fixOf(generalFixAt(system, emitter, surface, elevationMask), emitter, elevationMask),
        probability);
}

GeneralBudget generalBudgetAt(const GeneralSystem& system, const EmitterPosition& emitter,
                              const EmitterSurface& surface, double elevationMask) {
    // This call also checks the emitter, the mask and the surface, so the second solution below
    // can use them directly. The budget takes its fix from here and only the variances from the
    // second solution.
    const GeneralFix general = generalFixAt(system, emitter, surface, elevationMask);
    const GeneralDescription& d = system.description();
    const internal::GeneralScenario scenario = onSurface(system, surface);
    const std::size_t platforms = d.platforms.size();
    // Each kind's variance at each platform, m^2; the surface's at 0.
    std::array<std::vector<double>, BUDGET_KINDS> variances;
    // Starts from zero because the callback adds, as several calls may fall on one kind and
    // platform.
    for (auto& kind : variances) kind.assign(platforms, 0.0);
    internal::GeneralWork<double> work(scenario);
    internal::pointFix(
        scenario,
        emitterNode(emitter, heightAt(surface, emitter.longitude, emitter.latitude)),
        internal::sinElevationMask(elevationMask), work,
        [&](const double* q, const double* s, const double* inverse, std::size_t rows,
            std::size_t unknowns) {
            // The noise is split here because only the callback knows `rows`. Unlike in the map,
            // it is kept apart for each platform.
            budgetOfNode(scenario, noiseParts(d, rows, true), work, q, s, inverse, rows, unknowns,
                         [&](BudgetKind kind, std::size_t platform, double variance) {
                             variances[kind][platform] += variance;
                         });
        });
    GeneralBudget budget{fixOf(general, emitter, elevationMask), {}, {}};
    const bool exists = budget.fix.exists();
    const KindsPresent present = kindsPresent(d);
    for (std::size_t kind = 0; kind < BUDGET_KINDS; ++kind) {
        if (!listsKind(present, kind, surface)) continue;
        // Variances are summed before the root is taken: platforms that add 3 m and 4 m give 5 m
        // for the kind, not 7 m.
        double total = 0;
        for (std::size_t k = 0; k < platforms; ++k) {
            total += variances[kind][k];
            // The surface height belongs to no platform, so its variance, stored at index 0,
            // appears only in the total. Platforms that cannot carry the kind are left out of the
            // list.
            if (kind == SURFACE_HEIGHT || !present[kind][k]) continue;
            budget.platforms.push_back({BUDGET_KIND_NAMES[kind], static_cast<int>(k),
                                        exists ? std::sqrt(variances[kind][k])
                                               : internal::NOT_A_NUMBER});
        }
        // The -1 marks the entry for all platforms together, as opposed to the platform indices
        // above.
        budget.kinds.push_back(
            {BUDGET_KIND_NAMES[kind], -1, exists ? std::sqrt(total) : internal::NOT_A_NUMBER});
    }
    return budget;
}

GeneralDescription describedGenerally(const System& system) {
    const Quantities& q = system.quantities();
    GeneralDescription d;
    // Noise shared by two differences through platform 0 then counts in each variance but not in
    // the covariance between them; see addNoise.
    d.independentDifferences = true;
    d.frequency = q.frequency;
    for (int k = 0; k < system.platformCount(); ++k) {
        d.platforms.push_back(
            {system.platform(k), q.sigmaTime, q.sigmaFreq, q.sigmaPos, q.sigmaVel, true});
    }
    // The zeros are the station's own deviations. It can calibrate a measurement without adding
    // any noise to it.
    if (system.hasReference()) d.references.push_back({system.reference(), q.refFrequency, 0, 0, 0});
    switch (system.model()) {
        case Model::pathDifferences: {
            // Both differences are the path through platform 1 against
            // another: platform 2's, and the ground station's direct path.
            d.platforms.push_back({{ecefOf(system.station()), {0, 0, 0}}, q.sigmaTime, 0, 0, 0, false});
            // Index 2 is the ground station just added, so this relies on the loop above having
            // added exactly two platforms. The station is unmasked and has no position or velocity
            // error, only time noise.
            d.measurements = {Measurement::tdoa(1, 0, 0), Measurement::tdoa(2, 0, 0)};
            break;
        }
        case Model::timeAndFrequency:
            d.measurements = {Measurement::tdoa(0, 1, 0), Measurement::fdoa(0, 1, 0)};
            break;
        case Model::frequencyDifferences:
        case Model::general:  // no System is general
            // Both differences are taken against platform 0, so it is the one whose noise they
            // share.
            d.measurements = {Measurement::fdoa(0, 1), Measurement::fdoa(0, 2)};
            break;
    }
    return d;
}

namespace {

// pi / sqrt(3): the rms radian bandwidth of a flat spectrum per hertz of
// width (2 pi B / sqrt(12)), and likewise the rms radian duration of a
// constant envelope per second.
const double FLAT_RMS_FACTOR = std::numbers::pi / std::sqrt(3.0);

void requireSignal(const SignalParameters& signal) {
    // Written as !(x > 0) so that NaN is rejected as well; infinity needs the separate test.
    if (!(signal.bandwidth > 0) || !std::isfinite(signal.bandwidth)) {
        internal::reject("signal.bandwidth", signal.bandwidth, "must be a finite number > 0 Hz");
    }
    if (!(signal.integrationTime > 0) || !std::isfinite(signal.integrationTime)) {
        internal::reject("signal.integrationTime", signal.integrationTime,
                         "must be a finite number > 0 s");
    }
}

void requireSnr(const std::string& field, double snr) {
    // The ratio is linear: 20 dB has to be given as 100. Zero is excluded because the callers
    // divide by it.
    if (!(snr > 0) || !std::isfinite(snr)) {
        internal::reject(field, snr, "must be a finite power ratio > 0 (linear, not dB)");
    }
}

// sigmaTime and sigmaFreq at the output SNR product B T gamma.
DifferenceSigmas boundAt(const SignalParameters& signal, double inverseGamma) {
    // A tenfold bandwidth improves sigmaTime by 10^1.5, once through the factor itself and once
    // through its root here; the integration time does the same for sigmaFreq. With 1 MHz, 1 s and
    // inverseGamma 1.5 the output is about 816, sigmaTime about 0.68 ns and sigmaFreq about 0.68
    // mHz.
    const double output = std::sqrt(signal.bandwidth * signal.integrationTime / inverseGamma);
    return {1.0 / (FLAT_RMS_FACTOR * signal.bandwidth * output),
            1.0 / (FLAT_RMS_FACTOR * signal.integrationTime * output)};
}

}  // namespace

DifferenceSigmas differenceSigmas(const SignalParameters& signal, double snr1, double snr2) {
    requireSignal(signal);
    requireSnr("snr1", snr1);
    requireSnr("snr2", snr2);
    // The last term, noise against noise, matters at low SNR only. Two ratios of 1 give 0.5 (1 + 1
    // + 1) = 1.5, of which it is a third; two ratios of 100 give 0.01005, of which it is 0.00005.
    return boundAt(signal, 0.5 * (1.0 / snr1 + 1.0 / snr2 + 1.0 / (snr1 * snr2)));
}

DifferenceSigmas receiverSigmas(const SignalParameters& signal, double snr) {
    requireSignal(signal);
    requireSnr("snr", snr);
    // One receiver's share of the difference. Variances are proportional to inverseGamma, so
    // adding those of two receivers, as noiseTerms does, gives 0.5 / snr1 + 0.5 / snr2: the result
    // of differenceSigmas without its product term. At ratios of 100 that is 0.01 against 0.01005.
    return boundAt(signal, 0.5 / snr);
}

}  // namespace velmora
