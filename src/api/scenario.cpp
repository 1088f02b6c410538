// Scenario documents: every field checked and named as the file names it.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "api/checks.hpp"
#include "api/visibility.hpp"
#include "kernels/constants.hpp"
#include "velmora.hpp"
#include "velmora/registry.hpp"

namespace velmora {

namespace {

[[noreturn]] void fieldError(const std::string& field, const std::string& message) {
    throw FieldError(field, message);
}

// Runs a check of the C++ API under a file's field name.
template <class Check>
void asField(Check&& check) {
    try {
        check();
    } catch (const ArgumentError& error) {
        throw FieldError(error.argument(), error.what());
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

const Document& tableOf(const std::string& name, const Document& value) {
    if (value.kind() != Document::Kind::table) {
        fieldError(name, name + " must be a table of fields, got " + value.describe());
    }
    return value;
}

// The table's fields, requiring some and refusing any not known.
const Document& fieldsOf(const std::string& name, const Document& value,
                         const std::vector<std::string>& required,
                         const std::vector<std::string>& optional = {}) {
    const Document& table = tableOf(name, value);
    std::vector<std::string> known = required;
    known.insert(known.end(), optional.begin(), optional.end());
    for (const Document::Field& field : table.fields()) {
        if (std::find(known.begin(), known.end(), field.first) == known.end()) {
            fieldError(
                name + "." + field.first,
                name + "." + field.first + " is not a known field (known: " + joined(known) + ")");
        }
    }
    for (const std::string& field : required) {
        if (table.find(field) == nullptr) {
            fieldError(name + "." + field, name + "." + field + " is missing");
        }
    }
    return table;
}

double numberOf(const std::string& name, const Document& value) {
    if (!value.isNumber()) fieldError(name, name + " must be a number, got " + value.describe());
    asField([&] { internal::requireFinite(name, value.asNumber()); });
    return value.asNumber();
}

const std::vector<Document>& listOf(const std::string& name, const Document& value) {
    if (value.kind() != Document::Kind::list) {
        fieldError(name, name + " must be a list, got " + value.describe());
    }
    return value.items();
}

// `length` finite numbers.
std::vector<double> vectorOf(const std::string& name, const Document& value, std::size_t length) {
    if (value.kind() != Document::Kind::list) {
        fieldError(name, name + " must be a list of " + std::to_string(length) + " numbers, got " +
                             value.describe());
    }
    if (value.items().size() != length) {
        fieldError(name, name + " must hold " + std::to_string(length) + " numbers, got " +
                             std::to_string(value.items().size()) + ": " + value.describe());
    }
    std::vector<double> numbers;
    for (std::size_t n = 0; n < length; ++n) {
        numbers.push_back(numberOf(name + "[" + std::to_string(n) + "]", value.items()[n]));
    }
    return numbers;
}

std::string textOf(const std::string& name, const Document& value) {
    if (value.kind() != Document::Kind::text) {
        fieldError(name, name + " must be text, got " + value.describe());
    }
    return value.asText();
}

std::string nameOf(const std::string& path, const Document& table, const std::string& fallback) {
    const Document* name = table.find("name");
    return name == nullptr ? fallback : textOf(path + ".name", *name);
}

// A longitude as the files give them: degrees in [-180, 360].
void checkLongitude(const std::string& name, double value) {
    asField([&] { internal::requireLongitude(name, value); });
}

void checkLatitude(const std::string& name, double value) {
    asField([&] { internal::requireLatitude(name, value); });
}

// The longitude, latitude and height of a table whose fields are checked.
GeodeticPoint geodeticIn(const std::string& name, const Document& table) {
    const GeodeticPoint point{numberOf(name + ".longitude", *table.find("longitude")),
                              numberOf(name + ".latitude", *table.find("latitude")),
                              numberOf(name + ".height", *table.find("height"))};
    checkLongitude(name + ".longitude", point.longitude);
    checkLatitude(name + ".latitude", point.latitude);
    return point;
}

// A [station] or [reference] table.
GeodeticPoint siteOf(const std::string& name, const Document& value, std::string* siteName) {
    const Document& table = fieldsOf(name, value, {"longitude", "latitude", "height"}, {"name"});
    *siteName = nameOf(name, table, name);
    return geodeticIn(name, table);
}

// A number in [lowest, highest]; `unit` and why follow the range in the
// message: "degrees", "degrees a day (...)".
double numberWithin(const std::string& name, const Document& value, double lowest, double highest,
                    const std::string& unit) {
    const double number = numberOf(name, value);
    if (number < lowest || number > highest) {
        fieldError(name, name + " must lie in [" + internal::approximately(lowest) + ", " +
                             internal::approximately(highest) + "] " + unit + ", got " +
                             formatNumber(number));
    }
    return number;
}

// An instant: ISO 8601 UTC text, or a TOML date-time (which arrives so).
double instantOf(const std::string& name, const Document& value) {
    if (value.kind() != Document::Kind::text) {
        fieldError(name, name +
                             " must be ISO 8601 UTC time such as \"2024-03-21T18:00:00Z\", got " +
                             value.describe());
    }
    return utcSeconds(value.asText(), name);
}

// The fields any model's scenario may hold at the top level: its sites and
// carriers among them, as the registry lists them.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Whether a quantity lives in the [errors] table; a carrier's field is
// at the top level.
bool isError(const QuantityDescription& quantity) {
    return quantity.field.rfind("errors.", 0) == 0;
}

const std::vector<std::string> SITES = [] {
    std::vector<std::string> names;
    for (const ModelDescription& model : models()) {
        for (const SiteDescription& site : model.sites) names.push_back(site.name);
    }
    return sorted(names);
}();

const std::vector<std::string> CARRIERS = [] {
    std::vector<std::string> names;
    for (const ModelDescription& model : models()) {
        for (const QuantityDescription& quantity : model.quantities) {
            if (!isError(quantity)) names.push_back(quantity.field);
        }
    }
    return sorted(names);
}();

const std::vector<std::string> TOP_LEVEL = [] {
    std::vector<std::string> names{"model",    "title",         "errors", "platforms", "map",
                                   "emitters", "elevationMask", "epoch",  "time"};
    names.insert(names.end(), SITES.begin(), SITES.end());
    names.insert(names.end(), CARRIERS.begin(), CARRIERS.end());
    return sorted(names);
}();

// The forms a platform is described in, each by its field.
const std::vector<std::string> FORMS = {"position", "geodetic", "geostationary", "tle", "kepler"};

// Heights of platforms, m: below 0 a platform is inside the Earth; below
// this it is no satellite.
constexpr double LOWEST_ORBIT = 100e3;
// A speed no aircraft flies at: that of a circular orbit at the surface,
// m/s.
constexpr double ORBITAL_SPEED = 7900;
// An aircraft this fast this low has its height in kilometres, surely:
// m/s and m.
constexpr double FAST = 100, LOW = 100;
// The largest drift of the geostationary model, degrees a day: beyond, the
// satellite is no longer near the geostationary radius (78 km from it for
// each degree a day).
constexpr double LARGEST_DRIFT = 10;
// Beyond this many seconds from its epoch a TLE's SGP4 state is no longer
// a forecast worth mapping.
constexpr double TLE_SPAN = 30 * internal::SECONDS_PER_DAY;
// The most epochs a time span may have: a day at 10 s steps.
constexpr int MOST_EPOCHS = 10000;
// A snapshot's velocity may carry it this far over the time span before it
// is worth a warning, m.
constexpr double SNAPSHOT_DRIFT = 1000;

double radiusOf(const EcefPoint& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

std::string kilometres(double metres) { return internal::approximately(metres / 1000); }

// A [[platforms]] entry's `geodetic` and `velocityEnu`.
GeodeticPlatform geodeticPlatformOf(const std::string& name, const Document& table,
                                    std::vector<std::string>* warnings, const std::string& label) {
    const std::string field = name + ".geodetic";
    const GeodeticPoint point = geodeticIn(
        field, fieldsOf(field, *table.find("geodetic"), {"longitude", "latitude", "height"}));
    if (point.height < internal::LOWEST_LAND) {
        fieldError(field + ".height",
                   field +
                       ".height must be >= " + internal::approximately(internal::LOWEST_LAND) +
                       " m above the ellipsoid (the lowest land lies about 430 m below sea level), "
                       "got " +
                       formatNumber(point.height));
    }
    EnuVelocity velocity;
    if (const Document* enu = table.find("velocityEnu")) {
        const std::vector<double> v = vectorOf(name + ".velocityEnu", *enu, 3);
        velocity = {v[0], v[1], v[2]};
        const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (speed >= ORBITAL_SPEED) {
            fieldError(name + ".velocityEnu",
                       name + ".velocityEnu must be slower than " +
                           internal::approximately(ORBITAL_SPEED) +
                           " m/s, which no aircraft flies (describe an orbit by tle or kepler), "
                           "got " +
                           enu->describe());
        }
        if (speed > FAST && point.height < LOW) {
            warnings->push_back(name + " (" + label + ") flies at " +
                                internal::approximately(speed) + " m/s only " +
                                internal::approximately(point.height) +
                                " m above the ellipsoid: heights are metres: is it in kilometres?");
        }
    }
    return {point, velocity};
}

GeostationaryPlatform geostationaryOf(const std::string& name, const Document& value) {
    const Document& table = fieldsOf(name, value, {"longitude"}, {"inclination", "drift"});
    GeostationaryPlatform orbit{numberOf(name + ".longitude", *table.find("longitude"))};
    checkLongitude(name + ".longitude", orbit.longitude);
    if (const Document* inclination = table.find("inclination")) {
        orbit.inclination = numberWithin(name + ".inclination", *inclination, 0, 90, "degrees");
    }
    if (const Document* drift = table.find("drift")) {
        orbit.drift = numberWithin(name + ".drift", *drift, -LARGEST_DRIFT, LARGEST_DRIFT,
                                   "degrees a day (beyond, the satellite is no longer near the "
                                   "geostationary radius)");
    }
    return orbit;
}

TwoLineElements tleOf(const std::string& name, const Document& value) {
    const bool twoTexts = value.kind() == Document::Kind::list && value.items().size() == 2 &&
                          value.items()[0].kind() == Document::Kind::text &&
                          value.items()[1].kind() == Document::Kind::text;
    if (!twoTexts) {
        fieldError(name, name + " must be a list of its 2 lines of text, got " + value.describe());
    }
    return readTwoLineElements(value.items()[0].asText(), value.items()[1].asText(), name);
}

KeplerPlatform keplerOf(const std::string& name, const Document& value, const std::string& label) {
    const Document& table = fieldsOf(name, value,
                                     {"semiMajorAxis", "eccentricity", "inclination", "raan",
                                      "argumentOfPerigee", "meanAnomaly"});
    const auto angle = [&](const std::string& field) {
        return numberWithin(name + "." + field, *table.find(field), -360, 360, "degrees");
    };
    const KeplerPlatform orbit{
        numberOf(name + ".semiMajorAxis", *table.find("semiMajorAxis")),
        numberOf(name + ".eccentricity", *table.find("eccentricity")),
        numberWithin(name + ".inclination", *table.find("inclination"), 0, 180, "degrees"),
        angle("raan"),
        angle("argumentOfPerigee"),
        angle("meanAnomaly")};
    if (!(orbit.eccentricity >= 0 && orbit.eccentricity < 1)) {
        fieldError(name + ".eccentricity", name +
                                               ".eccentricity must lie in [0, 1) (a closed "
                                               "orbit), got " +
                                               formatNumber(orbit.eccentricity));
    }
    // Nowhere is the Earth's surface nearer its centre than at the poles.
    const double polarRadius = internal::EARTH_A * std::sqrt(internal::ONE_MINUS_E2);
    const double perigee = orbit.semiMajorAxis * (1 - orbit.eccentricity);
    if (perigee < polarRadius) {
        // An axis inside the Earth is at fault, most likely in kilometres;
        // an axis above it is not, and the eccentricity is too large for it.
        const bool axisInside = orbit.semiMajorAxis < polarRadius;
        const std::string field = name + (axisInside ? ".semiMajorAxis" : ".eccentricity");
        const std::string hint =
            !axisInside ? "; the eccentricity must be below " +
                              internal::approximately(1 - polarRadius / orbit.semiMajorAxis) +
                              " for a semiMajorAxis of " + kilometres(orbit.semiMajorAxis) +
                              " km: is it right?"
            : internal::looksLikeKilometres(orbit.semiMajorAxis)
                ? "; semiMajorAxis is metres: is it in kilometres?"
                : "";
        fieldError(field, field + " puts the perigee inside the Earth (" + label +
                              "): a (1 - e) is " + kilometres(perigee) +
                              " km from the centre, less than the polar radius of " +
                              kilometres(polarRadius) + " km" + hint);
    }
    return orbit;
}

// A [[platforms]] entry: its one form, and with position its velocity (of
// the moving models), with geodetic its optional velocityEnu.
PlatformDescription platformOf(const std::string& name, const Document& value, bool moving,
                               const std::string& label, std::vector<std::string>* warnings) {
    std::vector<std::string> known{"name", "position"};
    if (moving) known.push_back("velocity");
    known.insert(known.end(), {"geodetic", "velocityEnu", "geostationary", "tle", "kepler"});
    const Document& table = fieldsOf(name, value, {}, known);
    std::vector<std::string> given;
    for (const std::string& form : FORMS) {
        if (table.find(form) != nullptr) given.push_back(form);
    }
    if (given.empty()) {
        fieldError(name, name + " must give the platform by one of " + joined(FORMS));
    }
    if (given.size() > 1) {
        fieldError(name + "." + given[1], name + " gives both " + given[0] + " and " + given[1] +
                                              ": a platform is given by one of " + joined(FORMS));
    }
    const std::string& form = given[0];
    for (const auto& [companion, partner] :
         {std::pair{"velocity", "position"}, std::pair{"velocityEnu", "geodetic"}}) {
        if (table.find(companion) != nullptr && form != partner) {
            fieldError(name + "." + companion,
                       name + "." + companion + " goes with " + partner + ", not with " + form);
        }
    }
    if (form == "geodetic") return geodeticPlatformOf(name, table, warnings, label);
    if (form == "geostationary") return geostationaryOf(name + ".geostationary", *table.find(form));
    if (form == "tle") return tleOf(name + ".tle", *table.find(form));
    if (form == "kepler") return keplerOf(name + ".kepler", *table.find(form), label);
    if (moving && table.find("velocity") == nullptr) {
        fieldError(name + ".velocity", name + ".velocity is missing");
    }
    const std::vector<double> p = vectorOf(name + ".position", *table.find("position"), 3);
    std::vector<double> v{0, 0, 0};
    if (moving) v = vectorOf(name + ".velocity", *table.find("velocity"), 3);
    return EcefPlatform{{{p[0], p[1], p[2]}, {v[0], v[1], v[2]}}};
}

// The state of platform `name` at `at`, every failure to have it a
// FieldError naming the platform's field.
PlatformState stateOf(const std::string& name, const PlatformDescription& platform, double epoch,
                      double at, const TlePropagator& propagator) {
    const std::string field = name + "." + formName(platform);
    if (std::holds_alternative<TwoLineElements>(platform) && !propagator) {
        fieldError(field, field +
                              " needs an SGP4 propagator, and this caller has none (the Python "
                              "package brings one)");
    }
    PlatformState state;
    try {
        state = platformState(platform, epoch, at, propagator);
    } catch (const ArgumentError& error) {
        // Only an aircraft's track fails so.
        fieldError(name + ".velocityEnu", name + ".velocityEnu cannot carry the aircraft to " +
                                              utcText(at) + ": the instant " + error.requirement());
    } catch (const std::runtime_error& error) {
        fieldError(field, field + " cannot be propagated to " + utcText(at) + ": " + error.what());
    }
    try {
        internal::requireFinite(field, state);
    } catch (const ArgumentError&) {
        fieldError(field, field + " gives no finite state at " + utcText(at));
    }
    return state;
}

// A platform as the checks name it.
struct PlatformCheck {
    std::string name;   // "platforms[0]"
    std::string label;  // the platform's name
    const PlatformDescription* platform;
};

// A platform inside the Earth is impossible; one below any orbit is a
// warning, but not for a receiver given geodetically, nor for a
// geostationary one (which cannot be). An ECEF position is refused as the
// System factories refuse it; an orbit says when it dips inside: `when`
// is " at <instant>" for a platform that moves, else "".
void checkHeight(const PlatformCheck& check, const EcefPoint& position, const std::string& when,
                 std::vector<std::string>* warnings) {
    const PlatformDescription& platform = *check.platform;
    if (std::holds_alternative<GeodeticPlatform>(platform) ||
        std::holds_alternative<GeostationaryPlatform>(platform)) {
        return;
    }
    const GeodeticPoint where = geodeticOf(position);
    const std::string field = check.name + "." + formName(platform);
    if (std::holds_alternative<EcefPlatform>(platform)) {
        asField([&] { checkPlatformPosition(field, position); });
    } else if (where.height < 0) {
        fieldError(field, field + " lies inside the Earth" + when + ", " +
                              kilometres(-where.height) + " km below the surface (" + check.label +
                              ")");
    }
    if (where.height < LOWEST_ORBIT) {
        warnings->push_back(check.name + " (" + check.label + ") is " + kilometres(where.height) +
                            " km above the surface" + when +
                            ", below any orbit: right for an aircraft, a mistake for a satellite");
    }
}

// The reference station calibrates through every platform; `when` as for
// checkHeight.
void checkReferenceSees(const std::string& referenceName, const GeodeticPoint& reference,
                        const std::vector<PlatformCheck>& checks,
                        const std::vector<PlatformState>& states, double elevationMask,
                        const std::string& when) {
    for (std::size_t k = 0; k < states.size(); ++k) {
        const double seen = internal::elevation(reference, states[k].position);
        if (!(seen >= elevationMask)) {
            fieldError("reference",
                       "reference (" + referenceName + ") cannot see " + checks[k].name + " (" +
                           checks[k].label + ")" + when + ": its elevation there is " +
                           internal::approximately(seen) +
                           " degrees, below the elevation mask of " + formatNumber(elevationMask) +
                           " degrees, so the calibration through it is impossible");
        }
    }
}

// What a time span makes doubtful: a TLE far from its epoch, a snapshot
// whose velocity would carry it far.
void warnOverTime(const PlatformCheck& check, const PlatformState& atEpoch, double first,
                  double last, std::vector<std::string>* warnings) {
    if (const auto* tle = std::get_if<TwoLineElements>(check.platform)) {
        const double fromFirst = std::fabs(first - tle->epoch);
        const double fromLast = std::fabs(last - tle->epoch);
        if (std::max(fromFirst, fromLast) > TLE_SPAN) {
            warnings->push_back(check.name + " (" + check.label + ") is propagated to " +
                                utcText(fromFirst > fromLast ? first : last) + ", " +
                                internal::approximately(
                                    std::max(fromFirst, fromLast) / internal::SECONDS_PER_DAY, 3) +
                                " days from its TLE's epoch " + utcText(tle->epoch) +
                                ": SGP4 is no forecast that far (more than 30 days)");
        }
    }
    if (std::holds_alternative<EcefPlatform>(*check.platform)) {
        const double carried = radiusOf(atEpoch.velocity) * (last - first);
        if (carried > SNAPSHOT_DRIFT) {
            warnings->push_back(check.name + " (" + check.label +
                                ") is an ECEF snapshot: it stays where it is given at every "
                                "epoch, though its velocity would carry it " +
                                kilometres(carried) +
                                " km over the time span (give an orbit by tle or kepler)");
        }
    }
}

// The number of epochs of a span: to its stop, within a millionth of a
// step.
double epochCount(const TimeSpan& span) {
    return std::floor((span.stop - span.start) / span.step + 1e-6) + 1;
}

// The time span of a `time` table.
TimeSpan timeSpanOf(const Document& value) {
    const Document& table = fieldsOf("time", value, {"start", "stop", "step"});
    const TimeSpan span{instantOf("time.start", *table.find("start")),
                        instantOf("time.stop", *table.find("stop")),
                        numberOf("time.step", *table.find("step"))};
    if (!(span.step > 0)) {
        fieldError("time.step", "time.step must be > 0 seconds, got " + formatNumber(span.step));
    }
    if (span.stop < span.start) {
        fieldError("time.stop", "time.stop must be >= time.start " + utcText(span.start) +
                                    ", got " + table.find("stop")->describe());
    }
    const double epochs = epochCount(span);
    if (epochs > MOST_EPOCHS) {
        fieldError("time.step", "time.step of " + formatNumber(span.step) + " s gives " +
                                    internal::approximately(epochs, 15) +
                                    " epochs from time.start to time.stop, more than " +
                                    std::to_string(MOST_EPOCHS) +
                                    ": make the step longer or the span shorter");
    }
    return span;
}

// start, start + step, ... up to stop.
std::vector<double> epochsOf(const TimeSpan& span) {
    std::vector<double> epochs;
    for (std::size_t k = 0; k < static_cast<std::size_t>(epochCount(span)); ++k) {
        epochs.push_back(span.start + static_cast<double>(k) * span.step);
    }
    return epochs;
}

std::vector<PlatformState> statesAt(const std::vector<PlatformDescription>& platforms, double epoch,
                                    double at, const TlePropagator& propagator) {
    std::vector<PlatformState> states;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        states.push_back(
            stateOf("platforms[" + std::to_string(k) + "]", platforms[k], epoch, at, propagator));
    }
    return states;
}

}  // namespace

Scenario parseScenario(const Document& document, const TlePropagator& propagator) {
    const Document& top = tableOf("scenario", document);
    for (const Document::Field& field : top.fields()) {
        if (std::find(TOP_LEVEL.begin(), TOP_LEVEL.end(), field.first) == TOP_LEVEL.end()) {
            fieldError(field.first,
                       field.first + " is not a known field (known: " + joined(TOP_LEVEL) + ")");
        }
    }
    const Document* modelField = top.find("model");
    if (modelField == nullptr) fieldError("model", "model is missing (one of " + modelTags() + ")");
    const ModelDescription* spec =
        modelField->kind() == Document::Kind::text ? findModel(modelField->asText()) : nullptr;
    if (spec == nullptr) {
        fieldError("model",
                   "model must be one of " + modelTags() + ", got " + modelField->describe());
    }
    const std::string& tag = spec->tag;

    std::string title;
    if (const Document* field = top.find("title")) title = textOf("title", *field);

    double elevationMask = 0;
    if (const Document* field = top.find("elevationMask")) {
        elevationMask = numberOf("elevationMask", *field);
        asField([&] { internal::requireElevationMask(elevationMask); });
    }

    std::optional<double> epoch;
    if (const Document* field = top.find("epoch")) epoch = instantOf("epoch", *field);
    std::optional<TimeSpan> time;
    if (const Document* field = top.find("time")) time = timeSpanOf(*field);
    if (!epoch && time) epoch = time->start;

    std::vector<std::string> warnings;
    static const Document NONE = Document::list({});
    const Document* platformsField = top.find("platforms");
    const std::vector<Document>& platforms =
        listOf("platforms", platformsField != nullptr ? *platformsField : NONE);
    if (static_cast<int>(platforms.size()) != spec->platformCount) {
        fieldError("platforms", "platforms must list " + std::to_string(spec->platformCount) +
                                    " platforms for model " + tag + ", got " +
                                    std::to_string(platforms.size()));
    }
    std::vector<PlatformDescription> descriptions;
    std::vector<std::string> platformNames;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        const std::string name = "platforms[" + std::to_string(k) + "]";
        platformNames.push_back(
            nameOf(name, tableOf(name, platforms[k]), "platform " + std::to_string(k + 1)));
        descriptions.push_back(
            platformOf(name, platforms[k], spec->moving, platformNames.back(), &warnings));
    }
    // Every site any model has: those of this model read, the others refused.
    std::vector<GeodeticPoint> sites;
    std::vector<std::string> siteNames;
    for (const SiteDescription& site : spec->sites) {
        const Document* field = top.find(site.name);
        if (field == nullptr) {
            fieldError(site.name, site.name + " is missing (model " + tag + " needs it)");
        }
        siteNames.emplace_back();
        sites.push_back(siteOf(site.name, *field, &siteNames.back()));
        const std::string warning =
            siteHeightWarning(site.name, siteNames.back(), sites.back().height);
        if (!warning.empty()) warnings.push_back(warning);
    }
    const auto uses = [&](const std::string& name) {
        return std::any_of(spec->sites.begin(), spec->sites.end(),
                           [&](const SiteDescription& site) { return site.name == name; }) ||
               std::any_of(spec->quantities.begin(), spec->quantities.end(),
                           [&](const QuantityDescription& q) { return q.field == name; });
    };
    for (const std::vector<std::string>* names : {&SITES, &CARRIERS}) {
        for (const std::string& name : *names) {
            if (!uses(name) && top.find(name) != nullptr) {
                fieldError(name, name + " is not used by model " + tag);
            }
        }
    }
    const auto siteNamed = [&](const std::string& name) -> std::pair<GeodeticPoint, std::string> {
        for (std::size_t k = 0; k < spec->sites.size(); ++k) {
            if (spec->sites[k].name == name) return {sites[k], siteNames[k]};
        }
        return {};
    };
    const auto [reference, referenceName] = siteNamed("reference");
    const std::string stationName = siteNamed("station").second;

    static const Document EMPTY = Document::table({});
    const Document* errorsField = top.find("errors");
    std::vector<std::string> errorFields;
    for (const QuantityDescription& quantity : spec->quantities) {
        if (isError(quantity)) errorFields.push_back(quantity.name);
    }
    const Document& errors =
        fieldsOf("errors", errorsField != nullptr ? *errorsField : EMPTY, errorFields);
    Quantities q;
    for (const QuantityDescription& quantity : spec->quantities) {
        const Document* field =
            isError(quantity) ? errors.find(quantity.name) : top.find(quantity.field);
        if (field == nullptr) {
            fieldError(quantity.field, quantity.field + " is missing (model " + tag + " needs it)");
        }
        const double value = numberOf(quantity.field, *field);
        asField([&] { checkQuantity(quantity, quantity.field, value); });
        const std::string warning = plausibilityWarning(quantity, quantity.field, value);
        if (!warning.empty()) warnings.push_back(warning);
        q.*quantity.member = value;
    }

    std::vector<PlatformCheck> checks;
    for (std::size_t k = 0; k < descriptions.size(); ++k) {
        checks.push_back(
            {"platforms[" + std::to_string(k) + "]", platformNames[k], &descriptions[k]});
        if (!epoch && movesOverTime(descriptions[k])) {
            fieldError("epoch", "epoch is missing: " + checks[k].name + " (" + platformNames[k] +
                                    "), given by " + formName(descriptions[k]) +
                                    ", moves, so the scenario must say when (epoch, or time)");
        }
    }
    const std::vector<double> epochs = time    ? epochsOf(*time)
                                       : epoch ? std::vector<double>{*epoch}
                                               : std::vector<double>{};

    // Every check at every epoch, and at the epoch itself; a warning once
    // for each platform.
    std::vector<double> instants = epochs;
    if (epoch && std::find(instants.begin(), instants.end(), *epoch) == instants.end()) {
        instants.push_back(*epoch);
    }
    if (instants.empty()) instants.push_back(0);
    std::vector<std::vector<std::string>> heightWarnings(checks.size());
    const bool moving = std::any_of(descriptions.begin(), descriptions.end(),
                                    [](const auto& platform) { return movesOverTime(platform); });
    std::optional<std::vector<PlatformState>> statesAtEpoch;
    for (const double at : instants) {
        // When the instant matters, the messages say which.
        const std::string when = " at " + utcText(at);
        const std::vector<PlatformState> states =
            statesAt(descriptions, epoch.value_or(0), at, propagator);
        if (at == epoch.value_or(0)) statesAtEpoch = states;
        for (std::size_t k = 0; k < checks.size(); ++k) {
            checkHeight(checks[k], states[k].position, movesOverTime(descriptions[k]) ? when : "",
                        &heightWarnings[k]);
        }
        if (uses("reference") && elevationMask > -90) {
            checkReferenceSees(referenceName, reference, checks, states, elevationMask,
                               moving ? when : "");
        }
    }
    const std::vector<PlatformState> states =
        statesAtEpoch ? *statesAtEpoch
                      : statesAt(descriptions, epoch.value_or(0), epoch.value_or(0), propagator);
    const auto [first, last] = std::minmax_element(instants.begin(), instants.end());
    for (std::size_t k = 0; k < checks.size(); ++k) {
        if (!heightWarnings[k].empty()) warnings.push_back(heightWarnings[k].front());
        warnOverTime(checks[k], states[k], *first, *last, &warnings);
    }
    const System system = System::make(spec->model, states, sites, q);

    Scenario scenario{
        title, system, platformNames, stationName, referenceName, siteNames, std::nullopt,
        0,     {},     elevationMask, warnings,    descriptions,  epoch,     time,
        epochs};

    if (const Document* mapField = top.find("map")) {
        const Document& map =
            fieldsOf("map", *mapField, {"latStart", "latEnd", "lonStart", "lonEnd", "step"});
        const std::vector<double> area = {numberOf("map.latStart", *map.find("latStart")),
                                          numberOf("map.latEnd", *map.find("latEnd")),
                                          numberOf("map.lonStart", *map.find("lonStart")),
                                          numberOf("map.lonEnd", *map.find("lonEnd"))};
        const double step = numberOf("map.step", *map.find("step"));
        checkLatitude("map.latStart", area[0]);
        checkLatitude("map.latEnd", area[1]);
        checkLongitude("map.lonStart", area[2]);
        checkLongitude("map.lonEnd", area[3]);
        if (area[1] < area[0]) {
            fieldError("map.latEnd", "map.latEnd must be >= latStart " + formatNumber(area[0]) +
                                         ", got " + formatNumber(area[1]));
        }
        const MapArea mapArea{area[0], area[1], area[2], area[3]};
        try {
            // Only the shape is checked here; whether the map fits is for
            // whoever computes it to say.
            const Grid grid(mapArea, step, INT64_MAX);
        } catch (const ArgumentError& error) {
            const std::string field = error.argument() == "step" ? "map.step" : "map.lonEnd";
            throw FieldError(
                field, field + " " + error.requirement() + ", got " + formatNumber(error.value()));
        }
        scenario.area = mapArea;
        scenario.step = step;
    }

    static const Document NO_EMITTERS = Document::list({});
    const Document* emittersField = top.find("emitters");
    const std::vector<Document>& emitters =
        listOf("emitters", emittersField != nullptr ? *emittersField : NO_EMITTERS);
    std::set<std::string> emitterNames;
    for (std::size_t n = 0; n < emitters.size(); ++n) {
        const std::string name = "emitters[" + std::to_string(n) + "]";
        const Document& table =
            fieldsOf(name, emitters[n], {"longitude", "latitude", "probabilities"}, {"name"});
        const std::vector<double> position = {
            numberOf(name + ".longitude", *table.find("longitude")),
            numberOf(name + ".latitude", *table.find("latitude"))};
        checkLongitude(name + ".longitude", position[0]);
        checkLatitude(name + ".latitude", position[1]);
        std::vector<double> probabilities;
        const std::vector<Document>& listed =
            listOf(name + ".probabilities", *table.find("probabilities"));
        for (std::size_t p = 0; p < listed.size(); ++p) {
            const std::string field = name + ".probabilities[" + std::to_string(p) + "]";
            const double probability = numberOf(field, listed[p]);
            asField([&] { internal::requireProbability(field, probability); });
            probabilities.push_back(probability);
        }
        if (probabilities.empty()) {
            fieldError(name + ".probabilities",
                       name + ".probabilities must list at least one probability");
        }
        const std::string emitterName = nameOf(name, table, "emitter " + std::to_string(n + 1));
        if (!emitterNames.insert(emitterName).second) {
            fieldError(name + ".name", name + ".name must differ from every other emitter's, got " +
                                           Document::text(emitterName).describe());
        }
        scenario.emitters.push_back({emitterName, {position[0], position[1]}, probabilities});
    }
    return scenario;
}

std::vector<PlatformState> Scenario::platformStatesAt(double at,
                                                      const TlePropagator& propagator) const {
    return statesAt(platforms, epoch.value_or(0), at, propagator);
}

System Scenario::systemAt(double at, const TlePropagator& propagator) const {
    return System::make(system.model(), platformStatesAt(at, propagator), system.sites(),
                        system.quantities());
}

}  // namespace velmora
