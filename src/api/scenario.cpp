// Scenario documents: every field checked and named as the file names it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

#include "api/checks.hpp"
#include "api/visibility.hpp"
#include "kernels/constants.hpp"
#include "velmora.hpp"
#include "velmora/element_sets.hpp"
#include "velmora/general.hpp"
#include "velmora/registry.hpp"

namespace velmora {

namespace {

// Throws without returning, which [[noreturn]] tells the compiler: helpers such as tleInFile can
// end in this call with no return after it, and callers may use a pointer right after an `if (...
// == nullptr) fieldError(...)`. The field is passed on its own as well as inside the message, so a
// caller can locate the fault without parsing the text.
[[noreturn]] void fieldError(const std::string& field, const std::string& message) {
    throw FieldError(field, message);
}

// Runs a check of the C++ API under a file's field name.
template <class Check>
void asField(Check&& check) {
    // The checks in `internal` report an argument name, and the callers here pass the file's field
    // path as that name, so it can be handed on unchanged as the field. Only ArgumentError is
    // translated; any other exception passes through as it is.
    try {
        check();
    } catch (const ArgumentError& error) {
        throw FieldError(error.argument(), error.what());
    }
}

// The separator goes before each name but the first, so {"tle", "kepler"} gives "tle, kepler" and
// an empty list gives empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Hands back the same document it was given, not a copy, so that the kind check can be written
// inline around a use. The result lives only as long as `value` does.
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
    // Unknown fields are looked for before missing ones. A misspelt required field, say `hieght`
    // for `height`, is therefore reported as not known, with the list of known names beside it,
    // rather than as a missing `height`, which would hide the typing error.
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
    // Once this loop has passed, find() on a required field cannot give null. The callers rely on
    // that when they dereference `*table.find(...)` without a test, so a field must not be dropped
    // from a `required` list while such a dereference remains.
    for (const std::string& field : required) {
        if (table.find(field) == nullptr) {
            fieldError(name + "." + field, name + "." + field + " is missing");
        }
    }
    return table;
}

// The kind is tested first because asNumber is meant for numbers, and finiteness second because
// TOML can write inf and nan as numbers. Later range checks can then compare plainly, without a
// NaN slipping through a `<` or `>`.
double numberOf(const std::string& name, const Document& value) {
    if (!value.isNumber()) fieldError(name, name + " must be a number, got " + value.describe());
    asField([&] { internal::requireFinite(name, value.asNumber()); });
    return value.asNumber();
}

// The reference points into `value`, so the document passed in must outlive the result. An empty
// list is accepted here; callers that need entries check the count themselves.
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
    // The length is settled before any element is read, so the loop below can index items() up to
    // `length`. Each element is checked under its own name: a text in the second place of a
    // position is reported as `platforms[0].position[1]`, not as a fault of the whole list.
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

// The name is optional, but one that is given must be text; a number there is an error and does
// not fall back. `table` must already be known to be a table, since find() is called on it at
// once.
std::string nameOf(const std::string& path, const Document& table, const std::string& fallback) {
    const Document* name = table.find("name");
    return name == nullptr ? fallback : textOf(path + ".name", *name);
}

// A longitude as the files give them: degrees in [-180, 360].
void checkLongitude(const std::string& name, double value) {
    // `name` does double duty: it is the argument name the check reports and, through asField, the
    // field of the FieldError.
    asField([&] { internal::requireLongitude(name, value); });
}

void checkLatitude(const std::string& name, double value) {
    asField([&] { internal::requireLatitude(name, value); });
}

// The longitude, latitude and height of a table whose fields are checked.
GeodeticPoint geodeticIn(const std::string& name, const Document& table) {
    // The three finds are dereferenced untested, so the caller must have run fieldsOf with these
    // fields as required. All three numbers are read before either range is checked. The height is
    // only required to be finite here: its limits differ between a platform and a site, so those
    // callers apply their own.
    const GeodeticPoint point{numberOf(name + ".longitude", *table.find("longitude")),
                              numberOf(name + ".latitude", *table.find("latitude")),
                              numberOf(name + ".height", *table.find("height"))};
    checkLongitude(name + ".longitude", point.longitude);
    checkLatitude(name + ".latitude", point.latitude);
    return point;
}

// A [station] or [reference] table.
GeodeticPoint siteOf(const std::string& name, const Document& value, std::string* siteName) {
    // `siteName` must not be null. It receives the table's own name, or the field's name, such as
    // "station", when the table has none. Fields are checked before the name is read because
    // nameOf and geodeticIn both expect a checked table.
    const Document& table = fieldsOf(name, value, {"longitude", "latitude", "height"}, {"name"});
    *siteName = nameOf(name, table, name);
    return geodeticIn(name, table);
}

// A number in [lowest, highest]; `unit` and why follow the range in the
// message: "degrees", "degrees a day (...)".
double numberWithin(const std::string& name, const Document& value, double lowest, double highest,
                    const std::string& unit) {
    // Both ends are allowed: with the range [-10, 10] a drift of 10 passes and 10.5 is refused. A
    // NaN would pass these two comparisons, but numberOf has already refused it.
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
    // A number is refused rather than taken as seconds, because the file gives no epoch to count
    // from. The field's name goes along to utcSeconds so that text which is not a valid time can
    // be reported under it.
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
    // The sort has to come first, since std::unique removes only equal neighbours: {"b", "a", "b"}
    // becomes {"a", "b", "b"} and then {"a", "b"}. The parameter is a copy, so the caller's list
    // keeps its order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Whether a quantity lives in the [errors] table; a carrier's field is
// at the top level.
bool isError(const QuantityDescription& quantity) {
    // rfind with position 0 can match only at the start, which makes this a prefix test:
    // "errors.sigmaTime" is an error quantity, "frequency" is not. parseScenario uses the answer
    // to choose the table in which a quantity is looked up.
    return quantity.field.rfind("errors.", 0) == 0;
}

// Built during static initialization from the registry, so models() must be usable before main
// starts. Several models share a site, and sorted() leaves each name in the list once.
const std::vector<std::string> SITES = [] {
    std::vector<std::string> names;
    for (const ModelDescription& model : models()) {
        for (const SiteDescription& site : model.sites) names.push_back(site.name);
    }
    return sorted(names);
}();

// Holds the quantities of all models that stand at the top level of the file. parseScenario goes
// through this list to refuse a carrier that the chosen model does not use.
const std::vector<std::string> CARRIERS = [] {
    std::vector<std::string> names;
    for (const ModelDescription& model : models()) {
        for (const QuantityDescription& quantity : model.quantities) {
            if (!isError(quantity)) names.push_back(quantity.field);
        }
    }
    return sorted(names);
}();

// Reads SITES and CARRIERS, so it must stay below them: variables in one source file are
// initialized in the order of their definitions, and above them it would copy lists not yet built.
// Being a union over the models, it lets through a site that the chosen model has no use for;
// parseScenario refuses that later with a more exact message.
const std::vector<std::string> TOP_LEVEL = [] {
    std::vector<std::string> names{"model",    "title",         "errors", "platforms", "map",
                                   "emitters", "elevationMask", "epoch",  "time"};
    names.insert(names.end(), SITES.begin(), SITES.end());
    names.insert(names.end(), CARRIERS.begin(), CARRIERS.end());
    return sorted(names);
}();

// The forms a platform is described in, each by its field.
// The platform forms as the registry describes them.
const std::vector<std::string> FORMS = [] {
    std::vector<std::string> names;
    for (const PlatformFormDescription& form : platformForms()) names.push_back(form.form);
    return names;
}();

// The names of a table form's fields: those it requires, or those it may
// leave out.
std::vector<std::string> formFields(const std::string& form, bool required) {
    // A form the registry does not know gives an empty list. Passed on to fieldsOf, that would
    // make every field of the table unknown, so the form names written in this file must match the
    // registry's.
    std::vector<std::string> names;
    for (const PlatformFormDescription& described : platformForms()) {
        if (described.form != form) continue;
        for (const FormFieldDescription& field : described.fields) {
            if (field.required == required) names.push_back(field.name);
        }
    }
    return names;
}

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

// The length of any x, y, z triple: warnOverTime applies it to a velocity to get a speed.
double radiusOf(const EcefPoint& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

std::string kilometres(double metres) { return internal::approximately(metres / 1000); }

// A [[platforms]] entry's `geodetic` and `velocityEnu`.
GeodeticPlatform geodeticPlatformOf(const std::string& name, const Document& table,
                                    std::vector<std::string>* warnings, const std::string& label) {
    const std::string field = name + ".geodetic";
    // The lookup is dereferenced untested because platformOf comes here only when the entry has a
    // `geodetic` field. velocityEnu is not inside that table but beside it in the platform's
    // entry, which is why `table` is the whole entry and the field names below start from `name`.
    const GeodeticPoint point =
        geodeticIn(field, fieldsOf(field, *table.find("geodetic"), formFields("geodetic", true)));
    if (point.height < internal::LOWEST_LAND) {
        fieldError(field + ".height",
                   field +
                       ".height must be >= " + internal::approximately(internal::LOWEST_LAND) +
                       " m above the ellipsoid (the lowest land lies about 430 m below sea level), "
                       "got " +
                       formatNumber(point.height));
    }
    // Without velocityEnu the velocity keeps its default and neither speed check runs, so a low
    // receiver that does not move raises no warning.
    EnuVelocity velocity;
    if (const Document* enu = table.find("velocityEnu")) {
        const std::vector<double> v = vectorOf(name + ".velocityEnu", *enu, 3);
        velocity = {v[0], v[1], v[2]};
        const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // The limit itself is refused too: a speed of exactly 7900 m/s is an error. The check is
        // on the length of the vector, so (6000, 6000, 0), about 8485 m/s, fails although each
        // component is below the limit.
        if (speed >= ORBITAL_SPEED) {
            fieldError(name + ".velocityEnu",
                       name + ".velocityEnu must be slower than " +
                           internal::approximately(ORBITAL_SPEED) +
                           " m/s, which no aircraft flies (describe an orbit by tle or kepler), "
                           "got " +
                           enu->describe());
        }
        // Only a warning, since a fast low flight is possible. For example 200 m/s at a height of
        // 10 warns, because 10 was probably meant as kilometres, while 200 m/s at 10000 and 50 m/s
        // at 10 stay silent.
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
    const Document& table = fieldsOf(name, value, formFields("geostationary", true),
                                     formFields("geostationary", false));
    // Only the longitude is required. An absent inclination or drift leaves the default of
    // GeostationaryPlatform in place, so a default changed there changes what a short table means.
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

// A file a scenario names, relative to the scenario's directory.
std::string pathIn(const std::string& directory, const std::string& path) {
    // An absolute path wins over the directory, and an empty directory leaves the path relative to
    // the process's working directory. With directory "runs/a", the path "sats.txt" becomes
    // "runs/a/sats.txt".
    const std::filesystem::path given(path);
    if (given.is_absolute() || directory.empty()) return path;
    return (std::filesystem::path(directory) / given).string();
}

// `tle = {file = "...", name = "..."}`: one satellite of a file of
// element sets.
TwoLineElements tleInFile(const std::string& name, const Document& value,
                          const std::string& directory) {
    // Both fields are required, since a file of element sets may hold many satellites and nothing
    // else says which one is meant. The file path is reported under `<name>.file` and the
    // satellite under `<name>.name`, so each failure points at its own field.
    const Document& table = fieldsOf(name, value, {"file", "name"});
    const std::string file = textOf(name + ".file", *table.find("file"));
    const std::string satellite = textOf(name + ".name", *table.find("name"));
    const std::vector<NamedElements> sets =
        readElementSetFile(pathIn(directory, file), name + ".file");
    // The names passed over are collected during the search only for the message. When the loop
    // ends without a match the list holds every satellite of the file. The match is exact, and the
    // first of two equal names is the one taken.
    std::vector<std::string> names;
    for (const NamedElements& set : sets) {
        if (set.name == satellite) return set.elements;
        names.push_back(set.name);
    }
    fieldError(name + ".name", name + ".name must name one of the satellites of " +
                                   Document::text(file).describe() + " (" + joined(names) +
                                   "), got " + Document::text(satellite).describe());
}

TwoLineElements tleOf(const std::string& name, const Document& value,
                      const std::string& directory) {
    if (value.kind() == Document::Kind::table) return tleInFile(name, value, directory);
    // The order of these tests matters: the list kind and the size of 2 are established before
    // items()[0] and items()[1] are touched, and && stops at the first that fails.
    const bool twoTexts = value.kind() == Document::Kind::list && value.items().size() == 2 &&
                          value.items()[0].kind() == Document::Kind::text &&
                          value.items()[1].kind() == Document::Kind::text;
    if (!twoTexts) {
        fieldError(name, name + " must be a list of its 2 lines of text, got " + value.describe() +
                             " (or {file, name}: a satellite of a file of element sets)");
    }
    // Only the shape has been checked so far; the content of the two lines is for
    // readTwoLineElements, which gets the field's name for its messages.
    return readTwoLineElements(value.items()[0].asText(), value.items()[1].asText(), name);
}

KeplerPlatform keplerOf(const std::string& name, const Document& value, const std::string& label) {
    const Document& table = fieldsOf(name, value, formFields("kepler", true));
    // A full turn either way is accepted, so 270 and -90 may both be written for the same
    // direction. The three angles that go through here are taken as written, with no reduction to
    // one turn.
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
    // The upper end is excluded because at 1 the orbit is open, and the perigee formula below
    // supposes a closed one. With this settled, 1 - e lies in (0, 1], so the perigee is never
    // farther out than the semi-major axis.
    if (!(orbit.eccentricity >= 0 && orbit.eccentricity < 1)) {
        fieldError(name + ".eccentricity", name +
                                               ".eccentricity must lie in [0, 1) (a closed "
                                               "orbit), got " +
                                               formatNumber(orbit.eccentricity));
    }
    // Nowhere is the Earth's surface nearer its centre than at the poles.
    const double polarRadius = internal::EARTH_A * std::sqrt(internal::ONE_MINUS_E2);
    // For an axis of 7000 km and an eccentricity of 0.2 the perigee is 7000 × 0.8 = 5600 km,
    // inside a polar radius of about 6357 km. The axis itself is outside, so the eccentricity is
    // blamed, with the hint that it must be below 1 - 6357 / 7000, about 0.092. A zero or negative
    // axis also ends here, blamed on the axis.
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
        // Comparing with the polar radius refuses what no orientation of the orbit could save. An
        // orbit that passes this and still dips below the surface at some instant is caught by
        // checkHeight.
        fieldError(field, field + " puts the perigee inside the Earth (" + label +
                              "): a (1 - e) is " + kilometres(perigee) +
                              " km from the centre, less than the polar radius of " +
                              kilometres(polarRadius) + " km" + hint);
    }
    return orbit;
}

// A [[platforms]] entry: its one form, and with position its velocity (of
// the moving models; optional where `extra` fields are known, those of
// the general model), with geodetic its optional velocityEnu.
PlatformDescription platformOf(const std::string& name, const Document& value, bool moving,
                               const std::string& label, std::vector<std::string>* warnings,
                               const std::string& directory,
                               const std::vector<std::string>& extra = {}) {
    // `known` decides what the entry may hold. `velocity` is left out for a model whose platforms
    // do not move, so giving one there is refused as an unknown field rather than silently
    // ignored. Nothing is passed as required, because which fields are needed depends on the form
    // found below.
    std::vector<std::string> known{"name", "position"};
    if (moving) known.push_back("velocity");
    known.insert(known.end(), {"geodetic", "velocityEnu", "geostationary", "tle", "kepler"});
    known.insert(known.end(), extra.begin(), extra.end());
    const Document& table = fieldsOf(name, value, {}, known);
    std::vector<std::string> given;
    for (const std::string& form : FORMS) {
        if (table.find(form) != nullptr) given.push_back(form);
    }
    if (given.empty()) {
        fieldError(name, name + " must give the platform by one of " + joined(FORMS));
    }
    // With both `tle` and `kepler` given, the fault is placed on the one that comes second in
    // FORMS, whatever their order in the file.
    if (given.size() > 1) {
        fieldError(name + "." + given[1], name + " gives both " + given[0] + " and " + given[1] +
                                              ": a platform is given by one of " + joined(FORMS));
    }
    const std::string& form = given[0];
    // A velocity belongs to one form only. An entry with `tle` and `velocity` would otherwise be
    // read as if the velocity were not there. `form` is a std::string, so comparing it with the
    // literal compares the text, not the pointer.
    for (const auto& [companion, partner] :
         {std::pair{"velocity", "position"}, std::pair{"velocityEnu", "geodetic"}}) {
        if (table.find(companion) != nullptr && form != partner) {
            fieldError(name + "." + companion,
                       name + "." + companion + " goes with " + partner + ", not with " + form);
        }
    }
    // Each form but `position` returns from here with its own alternative of PlatformDescription.
    // What falls past these lines is read as `position`, so a form added to the registry needs its
    // own branch above that point.
    if (form == "geodetic") return geodeticPlatformOf(name, table, warnings, label);
    if (form == "geostationary") return geostationaryOf(name + ".geostationary", *table.find(form));
    if (form == "tle") return tleOf(name + ".tle", *table.find(form), directory);
    if (form == "kepler") return keplerOf(name + ".kepler", *table.find(form), label);
    // Three cases meet here. A model with moving platforms needs the velocity; the general model
    // passes `extra` fields and may leave it out; a model without moving platforms has already
    // refused it. In the last two cases the zeros below stand.
    if (moving && extra.empty() && table.find("velocity") == nullptr) {
        fieldError(name + ".velocity", name + ".velocity is missing");
    }
    const std::vector<double> p = vectorOf(name + ".position", *table.find("position"), 3);
    std::vector<double> v{0, 0, 0};
    if (const Document* velocity = table.find("velocity")) {
        v = vectorOf(name + ".velocity", *velocity, 3);
    }
    return EcefPlatform{{{p[0], p[1], p[2]}, {v[0], v[1], v[2]}}};
}

// The state of platform `name` at `at`, every failure to have it a
// FieldError naming the platform's field.
PlatformState stateOf(const std::string& name, const PlatformDescription& platform, double epoch,
                      double at, const TlePropagator& propagator) {
    const std::string field = name + "." + formName(platform);
    // Tested only for a TLE, so a caller without a propagator can still use scenarios made of the
    // other forms. An empty std::function-like propagator must be stopped here, before
    // platformState would call on it.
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
    // Kept in a try of its own: requireFinite also throws ArgumentError, and inside the first try
    // a state that is not finite would be reported as a fault of the aircraft's velocityEnu. Here
    // it is put down to the platform's form instead.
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
    // Points into the vector of descriptions that checkedOverTime was given, so that vector must
    // neither be resized nor destroyed while a PlatformCheck is in use.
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
    // A geodetic platform had its height checked against the lowest land when it was read, and
    // aircraft or ground receivers belong below the lowest orbit, so neither rule below fits it.
    if (std::holds_alternative<GeodeticPlatform>(platform) ||
        std::holds_alternative<GeostationaryPlatform>(platform)) {
        return;
    }
    const GeodeticPoint where = geodeticOf(position);
    const std::string field = check.name + "." + formName(platform);
    // The two branches differ in what they refuse, but both go on to the warning. Thus a TLE whose
    // height comes out as -20 km is an error saying 20 km below the surface, one at 50 km gives a
    // warning, and one at 100 km or more gives nothing.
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
        // `states` and `checks` run in the same order, so index k is one platform in both. Writing
        // the test as !(seen >= mask) means an elevation that is not a number counts as not seen;
        // a plain `<` would let it pass. A platform exactly at the mask is seen.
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
        // Both ends are measured, and without sign, because the span may lie before the TLE's
        // epoch, after it or across it. With the span at 25 to 35 days after the epoch, the larger
        // distance is 35, which exceeds 30, so the warning names the last instant and 35 days.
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
        // Speed times duration, as if the platform went straight on. At 3000 m/s over 600 s that
        // is 1800 km and warns. With a single instant `last - first` is 0, so a plain snapshot
        // never warns. The platform itself is not moved by this; the figure only feeds the
        // message.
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
    // The millionth absorbs rounding in the division: a span of 0.3 s at 0.1 s steps gives
    // 2.9999999999999996, which alone would floor to 2 and lose the stop. The final 1 counts the
    // start, so that span has 4 epochs, and one whose stop equals its start has 1.
    return std::floor((span.stop - span.start) / span.step + 1e-6) + 1;
}

// The time span of a `time` table.
TimeSpan timeSpanOf(const Document& value) {
    const Document& table = fieldsOf("time", value, {"start", "stop", "step"});
    const TimeSpan span{instantOf("time.start", *table.find("start")),
                        instantOf("time.stop", *table.find("stop")),
                        numberOf("time.step", *table.find("step"))};
    // Must precede the call to epochCount below, which divides by the step. The stop is then
    // compared with the start, so that the count is at least 1 when it is tested.
    if (!(span.step > 0)) {
        fieldError("time.step", "time.step must be > 0 seconds, got " + formatNumber(span.step));
    }
    if (span.stop < span.start) {
        fieldError("time.stop", "time.stop must be >= time.start " + utcText(span.start) +
                                    ", got " + table.find("stop")->describe());
    }
    // Kept as a double so that a tiny step over a long span gives a large number to compare and
    // print, not an overflowing integer. A day at 10 s steps gives 8641 epochs and passes; at 8 s
    // it gives 10801 and is refused.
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
    // The cast to an integer relies on timeSpanOf having limited the count to MOST_EPOCHS. Each
    // instant is computed from the start and not from the one before, so rounding errors do not
    // build up along the span.
    for (std::size_t k = 0; k < static_cast<std::size_t>(epochCount(span)); ++k) {
        epochs.push_back(span.start + static_cast<double>(k) * span.step);
    }
    return epochs;
}

std::vector<PlatformState> statesAt(const std::vector<PlatformDescription>& platforms, double epoch,
                                    double at, const TlePropagator& propagator) {
    std::vector<PlatformState> states;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        // The result keeps the order of `platforms`; the checks, the names and the systems built
        // from these states all match platforms by index. The field name is made from that index,
        // so a failure names the entry it came from.
        states.push_back(
            stateOf("platforms[" + std::to_string(k) + "]", platforms[k], epoch, at, propagator));
    }
    return states;
}

// The fields every scenario has at the top level that its platforms do
// not need: the title, the mask and the instants.
ScenarioSetting settingOf(const Document& top) {
    ScenarioSetting setting;
    if (const Document* field = top.find("title")) setting.title = textOf("title", *field);
    if (const Document* field = top.find("elevationMask")) {
        setting.elevationMask = numberOf("elevationMask", *field);
        // No field name is passed: the check names its own argument, and asField uses that name as
        // the field.
        asField([&] { internal::requireElevationMask(setting.elevationMask); });
    }
    if (const Document* field = top.find("epoch")) setting.epoch = instantOf("epoch", *field);
    if (const Document* field = top.find("time")) setting.time = timeSpanOf(*field);
    // Comes after both fields are read, so an explicit epoch always wins over the start of the
    // time span. It also means that whenever `time` is set, `epoch` is set, which checkedOverTime
    // builds on.
    if (!setting.epoch && setting.time) setting.epoch = setting.time->start;
    return setting;
}

// The epochs of a scenario and the platforms' states at its epoch, every
// platform checked at every epoch and at the epoch itself (a warning once
// for each), and `check` called at each instant with the states there and
// " at <instant>" when a platform moves, else "".
template <class Check>
std::pair<std::vector<double>, std::vector<PlatformState>> checkedOverTime(
    const std::vector<PlatformDescription>& descriptions,
    const std::vector<std::string>& platformNames, const ScenarioSetting& setting,
    const TlePropagator& propagator, std::vector<std::string>* warnings, Check&& check) {
    // Works in four steps: list the instants, find the states at each and check them, keep the
    // states at the epoch, then turn the collected findings into warnings. Errors are thrown at
    // the first instant that fails, in the order epochs first and a separate scenario epoch last.
    const std::optional<double>& epoch = setting.epoch;
    std::vector<PlatformCheck> checks;
    for (std::size_t k = 0; k < descriptions.size(); ++k) {
        checks.push_back(
            {"platforms[" + std::to_string(k) + "]", platformNames[k], &descriptions[k]});
        // Refused before any state is computed, because without an epoch the loop below runs at
        // the stand-alone instant 0, which would mean nothing for an orbit. Platforms that do not
        // move need no epoch and pass.
        if (!epoch && movesOverTime(descriptions[k])) {
            fieldError("epoch", "epoch is missing: " + checks[k].name + " (" + platformNames[k] +
                                    "), given by " + formName(descriptions[k]) +
                                    ", moves, so the scenario must say when (epoch, or time)");
        }
    }
    std::vector<double> epochs = setting.time ? epochsOf(*setting.time)
                                 : epoch      ? std::vector<double>{*epoch}
                                              : std::vector<double>{};
    // The instants checked are the epochs and, where it is not one of them, the scenario's epoch.
    // With epoch 5 and a span of 0 to 20 by 10, the instants are 0, 10, 20 and 5, but the epochs
    // returned stay 0, 10, 20, and the states returned are those at 5.
    std::vector<double> instants = epochs;
    if (epoch && std::find(instants.begin(), instants.end(), *epoch) == instants.end()) {
        instants.push_back(*epoch);
    }
    // With neither epoch nor time the platforms stand still, so one instant is enough and its
    // value has no effect. It must be 0, to agree with the `epoch.value_or(0)` used below.
    if (instants.empty()) instants.push_back(0);
    // One list for each platform, so that a satellite found low at a hundred epochs gives a single
    // warning, the first, instead of a hundred.
    std::vector<std::vector<std::string>> heightWarnings(checks.size());
    const bool moving = std::any_of(descriptions.begin(), descriptions.end(),
                                    [](const auto& platform) { return movesOverTime(platform); });
    std::optional<std::vector<PlatformState>> statesAtEpoch;
    for (const double at : instants) {
        // When the instant matters, the messages say which.
        const std::string when = " at " + utcText(at);
        const std::vector<PlatformState> states =
            statesAt(descriptions, epoch.value_or(0), at, propagator);
        // The comparison is exact, and can be: the epoch is either one of the instants as found
        // above or was appended unchanged. Keeping these states saves propagating every platform
        // once more after the loop.
        if (at == epoch.value_or(0)) statesAtEpoch = states;
        for (std::size_t k = 0; k < checks.size(); ++k) {
            // The instant is named for each platform by whether that platform moves. The call to
            // `check` below uses `moving` instead, the answer for all platforms together, since
            // what it checks may involve several of them.
            checkHeight(checks[k], states[k].position, movesOverTime(descriptions[k]) ? when : "",
                        &heightWarnings[k]);
        }
        check(checks, states, moving ? when : "");
    }
    std::vector<PlatformState> states =
        statesAtEpoch ? *statesAtEpoch
                      : statesAt(descriptions, epoch.value_or(0), epoch.value_or(0), propagator);
    // The extremes are searched for because the instants need not be in order: an epoch added at
    // the end may lie before, within or after the span. It therefore counts in the distances that
    // warnOverTime measures.
    const auto [first, last] = std::minmax_element(instants.begin(), instants.end());
    for (std::size_t k = 0; k < checks.size(); ++k) {
        if (!heightWarnings[k].empty()) warnings->push_back(heightWarnings[k].front());
        warnOverTime(checks[k], states[k], *first, *last, warnings);
    }
    return {std::move(epochs), std::move(states)};
}

// The [map] table, where the file has one.
void readArea(const Document& top, std::optional<MapArea>* mapAreaOut, double* step) {
    // Without a `map` table both outputs are left untouched, so the area stays unset and the step
    // keeps the default of ScenarioSetting. With one they are written last, after every check has
    // passed.
    if (const Document* mapField = top.find("map")) {
        const Document& map =
            fieldsOf("map", *mapField, {"latStart", "latEnd", "lonStart", "lonEnd", "step"});
        const std::vector<double> area = {numberOf("map.latStart", *map.find("latStart")),
                                          numberOf("map.latEnd", *map.find("latEnd")),
                                          numberOf("map.lonStart", *map.find("lonStart")),
                                          numberOf("map.lonEnd", *map.find("lonEnd"))};
        const double mapStep = numberOf("map.step", *map.find("step"));
        checkLatitude("map.latStart", area[0]);
        checkLatitude("map.latEnd", area[1]);
        checkLongitude("map.lonStart", area[2]);
        checkLongitude("map.lonEnd", area[3]);
        // Equal latitudes are allowed here. The two longitudes are not compared at all at this
        // point; what is wrong with them is left to Grid below.
        if (area[1] < area[0]) {
            fieldError("map.latEnd", "map.latEnd must be >= latStart " + formatNumber(area[0]) +
                                         ", got " + formatNumber(area[1]));
        }
        const MapArea mapArea{area[0], area[1], area[2], area[3]};
        try {
            // Only the shape is checked here; whether the map fits is for
            // whoever computes it to say.
            const Grid grid(mapArea, mapStep, INT64_MAX);
        } catch (const ArgumentError& error) {
            // Grid knows its arguments by its own names, which have to be turned into the file's.
            // The latitudes have been checked above, so a complaint that is not about the step is
            // put down to the longitudes.
            const std::string field = error.argument() == "step" ? "map.step" : "map.lonEnd";
            throw FieldError(
                field, field + " " + error.requirement() + ", got " + formatNumber(error.value()));
        }
        *mapAreaOut = mapArea;
        *step = mapStep;
    }
}

// The [[emitters]] entries.
std::vector<ScenarioEmitter> emittersOf(const Document& top) {
    std::vector<ScenarioEmitter> result;
    // A named document, not a temporary written in the call: listOf returns a reference into its
    // argument, and the reference would dangle as soon as a temporary was gone. A file without
    // emitters then runs the loop zero times and gives an empty list.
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
            // Each probability is checked under its own index, so the second of the first emitter
            // is reported as emitters[0].probabilities[1]. The order of the file is kept, and
            // repeated values are not refused.
            asField([&] { internal::requireProbability(field, probability); });
            probabilities.push_back(probability);
        }
        if (probabilities.empty()) {
            fieldError(name + ".probabilities",
                       name + ".probabilities must list at least one probability");
        }
        const std::string emitterName = nameOf(name, table, "emitter " + std::to_string(n + 1));
        // Default names take part in the comparison. If the first emitter is named "emitter 2" and
        // the second has no name, the second becomes "emitter 2" as well and is refused, so every
        // name in the result identifies one emitter.
        if (!emitterNames.insert(emitterName).second) {
            fieldError(name + ".name", name + ".name must differ from every other emitter's, got " +
                                           Document::text(emitterName).describe());
        }
        result.push_back({emitterName, {position[0], position[1]}, probabilities});
    }
    return result;
}

// The setting of a scenario once its platforms are read and checked:
// theirs, the warnings, the epochs, then the map and the emitters.
ScenarioSetting completed(ScenarioSetting setting, const Document& top,
                          std::vector<std::string> platformNames,
                          std::vector<PlatformDescription> platforms,
                          std::vector<std::string> warnings, std::vector<double> epochs) {
    setting.platformNames = std::move(platformNames);
    setting.platforms = std::move(platforms);
    setting.warnings = std::move(warnings);
    setting.epochs = std::move(epochs);
    // Map and emitters are read only now, after the platforms have been checked over time, so in a
    // file with several faults the platforms' are reported first.
    readArea(top, &setting.area, &setting.step);
    setting.emitters = emittersOf(top);
    return setting;
}

}  // namespace

Scenario parseScenario(const Document& document, const TlePropagator& propagator,
                       const std::string& directory) {
    // The checks run from the outside in: top-level fields, model, setting, platforms, sites,
    // quantities, and then everything together over time. Most steps use what the one before has
    // established, and the first fault ends the reading.
    const Document& top = tableOf("scenario", document);
    for (const Document::Field& field : top.fields()) {
        if (std::find(TOP_LEVEL.begin(), TOP_LEVEL.end(), field.first) == TOP_LEVEL.end()) {
            fieldError(field.first,
                       field.first + " is not a known field (known: " + joined(TOP_LEVEL) + ")");
        }
    }
    const Document* modelField = top.find("model");
    if (modelField == nullptr) {
        fieldError("model", "model is missing (one of " + modelTags() + ", general)");
    }
    // Handled before findModel so that a valid general file given to the wrong function is told
    // which function reads it, instead of being told that its model is unknown.
    if (modelField->kind() == Document::Kind::text && modelField->asText() == "general") {
        fieldError("model", "model general is read as a general scenario (parseGeneralScenario)");
    }
    // A model that is not text ends in the same null as a text that names no model, and describe()
    // in the message shows which of the two it was.
    const ModelDescription* entry =
        modelField->kind() == Document::Kind::text ? findModel(modelField->asText()) : nullptr;
    if (entry == nullptr) {
        fieldError("model",
                   "model must be one of " + modelTags() + ", general, got " +
                       modelField->describe());
    }
    const std::string& tag = entry->tag;

    const ScenarioSetting setting = settingOf(top);
    const double elevationMask = setting.elevationMask;

    std::vector<std::string> warnings;
    static const Document NONE = Document::list({});
    // A missing `platforms` is treated as an empty list and so is reported by the count below, as
    // "got 0". NONE is a static object because `platforms` keeps a reference into it.
    const Document* platformsField = top.find("platforms");
    const std::vector<Document>& platforms =
        listOf("platforms", platformsField != nullptr ? *platformsField : NONE);
    if (static_cast<int>(platforms.size()) != entry->platformCount) {
        fieldError("platforms", "platforms must list " + std::to_string(entry->platformCount) +
                                    " platforms for model " + tag + ", got " +
                                    std::to_string(platforms.size()));
    }
    std::vector<PlatformDescription> descriptions;
    std::vector<std::string> platformNames;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        const std::string name = "platforms[" + std::to_string(k) + "]";
        // The entry must be proved a table here, before platformOf does so, because nameOf looks a
        // field up in it. The name is read first since platformOf needs it as the label in its
        // messages and warnings.
        platformNames.push_back(
            nameOf(name, tableOf(name, platforms[k]), "platform " + std::to_string(k + 1)));
        descriptions.push_back(
            platformOf(name, platforms[k], entry->moving, platformNames.back(), &warnings,
                       directory));
    }
    // Every site any model has: those of this model read, the others refused.
    std::vector<GeodeticPoint> sites;
    std::vector<std::string> siteNames;
    for (const SiteDescription& site : entry->sites) {
        const Document* field = top.find(site.name);
        if (field == nullptr) {
            fieldError(site.name, site.name + " is missing (model " + tag + " needs it)");
        }
        // The name's place is made before siteOf writes to it through the pointer. `sites` and
        // `siteNames` then grow together in the order of entry->sites, which is the order
        // System::make receives and siteNamed indexes by.
        siteNames.emplace_back();
        sites.push_back(siteOf(site.name, *field, &siteNames.back()));
        const std::string warning =
            siteHeightWarning(site.name, siteNames.back(), sites.back().height);
        if (!warning.empty()) warnings.push_back(warning);
    }
    // Compares with a quantity's full field, so an error quantity is found under "errors..." and a
    // carrier under its bare name. The loop below passes only names of sites and carriers.
    const auto uses = [&](const std::string& name) {
        return std::any_of(entry->sites.begin(), entry->sites.end(),
                           [&](const SiteDescription& site) { return site.name == name; }) ||
               std::any_of(entry->quantities.begin(), entry->quantities.end(),
                           [&](const QuantityDescription& q) { return q.field == name; });
    };
    // These fields got past the TOP_LEVEL test because some other model has them. Refusing them
    // here keeps a file written for another model from being computed with part of its content
    // ignored.
    for (const std::vector<std::string>* names : {&SITES, &CARRIERS}) {
        for (const std::string& name : *names) {
            if (!uses(name) && top.find(name) != nullptr) {
                fieldError(name, name + " is not used by model " + tag);
            }
        }
    }
    // A site the model lacks gives an empty pair rather than an error. The coordinates in it mean
    // nothing, so the check against the reference below first asks uses("reference").
    const auto siteNamed = [&](const std::string& name) -> std::pair<GeodeticPoint, std::string> {
        for (std::size_t k = 0; k < entry->sites.size(); ++k) {
            if (entry->sites[k].name == name) return {sites[k], siteNames[k]};
        }
        return {};
    };
    // Plain names, which the checks over time capture.
    const std::pair<GeodeticPoint, std::string> referenceSite = siteNamed("reference");
    // References into the pair rather than a structured binding, since a lambda in C++17 cannot
    // capture the names that a structured binding introduces.
    const GeodeticPoint& reference = referenceSite.first;
    const std::string& referenceName = referenceSite.second;
    const std::string stationName = siteNamed("station").second;

    static const Document EMPTY = Document::table({});
    const Document* errorsField = top.find("errors");
    // Only the part after "errors." is needed, which is quantity.name, because the fields are
    // looked up inside the table. All of them are passed as required, so the table must hold
    // exactly the error quantities of this model, and a missing table fails on the first one.
    std::vector<std::string> errorFields;
    for (const QuantityDescription& quantity : entry->quantities) {
        if (isError(quantity)) errorFields.push_back(quantity.name);
    }
    const Document& errors =
        fieldsOf("errors", errorsField != nullptr ? *errorsField : EMPTY, errorFields);
    Quantities q;
    for (const QuantityDescription& quantity : entry->quantities) {
        const Document* field =
            isError(quantity) ? errors.find(quantity.name) : top.find(quantity.field);
        // For an error quantity fieldsOf has already seen to the presence, so this test is what
        // catches a missing carrier at the top level.
        if (field == nullptr) {
            fieldError(quantity.field, quantity.field + " is missing (model " + tag + " needs it)");
        }
        const double value = numberOf(quantity.field, *field);
        asField([&] { checkQuantity(quantity, quantity.field, value); });
        const std::string warning = plausibilityWarning(quantity, quantity.field, value);
        if (!warning.empty()) warnings.push_back(warning);
        // The registry entry holds a pointer to the member of Quantities it describes, so this one
        // loop fills every quantity of any model without naming them. An implausible value has
        // only been noted as a warning and is stored as given.
        q.*quantity.member = value;
    }

    const auto [epochs, states] = checkedOverTime(
        descriptions, platformNames, setting, propagator, &warnings,
        [&](const std::vector<PlatformCheck>& checks, const std::vector<PlatformState>& at,
            const std::string& when) {
            // No elevation is below -90 degrees, so a mask of -90 turns the visibility check off.
            // A model without a reference skips it as well, as its `reference` is an empty point.
            if (uses("reference") && elevationMask > -90) {
                checkReferenceSees(referenceName, reference, checks, at, elevationMask, when);
            }
        });
    // Built from the states at the scenario's epoch, not at the first time step. Systems for the
    // other epochs are made on demand by systemAt.
    const System system = System::make(entry->model, states, sites, q);

    return Scenario{completed(setting, top, platformNames, descriptions, warnings, epochs), system,
                    stationName, referenceName, siteNames};
}

std::vector<PlatformState> ScenarioSetting::platformStatesAt(double at,
                                                             const TlePropagator& propagator) const {
    // Uses the same epoch the scenario was parsed with, so asking for `at` equal to the epoch
    // repeats the parsed states. Heights and visibility are not checked again here: parsing did
    // that for the scenario's own epochs, not for any other instant passed in.
    return statesAt(platforms, epoch.value_or(0), at, propagator);
}

System Scenario::systemAt(double at, const TlePropagator& propagator) const {
    // Only the platforms' states change with time; model, sites and quantities are taken over from
    // the parsed system.
    return System::make(system.model(), platformStatesAt(at, propagator), system.sites(),
                        system.quantities());
}

// ---- General scenarios

namespace {

const std::vector<std::string> GENERAL_TOP_LEVEL = sorted(
    {"model", "title", "errors", "platforms", "map", "emitters", "elevationMask", "epoch", "time",
     "frequency", "measurements", "references", "independentDifferences", "emitterHeight",
     "sigmaHeight", "surface", "signal"});

// The order is relied upon: parseGeneralScenario keeps sigmas in arrays with these indices, writes
// the signal's results to places 0 and 1, and passes the four on in this order. A name moved here
// would silently exchange two sigmas.
const std::vector<std::string> PLATFORM_SIGMAS = {"sigmaTime", "sigmaFreq", "sigmaPos",
                                                  "sigmaVel"};

// The quantity of the general model by its name.
const QuantityDescription& generalQuantity(const std::string& name) {
    for (const QuantityDescription& q : generalModel().quantities) {
        if (q.name == name) return q;
    }
    // A logic_error and not a FieldError, because the names come from this source file and not
    // from the user: reaching it means the code and the registry disagree.
    throw std::logic_error("velmora: no general quantity " + name);
}

// A standard deviation or carrier at `field`, checked as the registry says.
double quantityAt(const std::string& name, const std::string& field, const Document& value,
                  std::vector<std::string>* warnings) {
    // `name` picks the registry's rules while `field` is where the value stands in the file. The
    // same rules for sigmaTime thus serve both errors.sigmaTime and platforms[2].sigmaTime, each
    // reported under its own path.
    const QuantityDescription& quantity = generalQuantity(name);
    const double number = numberOf(field, value);
    asField([&] { checkQuantity(quantity, field, number); });
    const std::string warning = plausibilityWarning(quantity, field, number);
    if (!warning.empty()) warnings->push_back(warning);
    return number;
}

// For sigmas that are not checked through the registry: those of reference stations, angles and
// the emitter's height. They get the hard check but no plausibility warning.
double sigmaOf(const std::string& field, const Document& value) {
    const double number = numberOf(field, value);
    asField([&] { internal::requireSigma(field, number); });
    return number;
}

// The index of a name among `names`, or a FieldError listing them.
int indexNamed(const std::string& field, const Document& value,
               const std::vector<std::string>& names, const std::string& what) {
    const std::string name = textOf(field, value);
    // The first match is taken, which is unambiguous because namesOf has refused equal names in
    // the lists passed in. The comparison is exact, capitals and spaces included.
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        fieldError(field, field + " must name one of the " + what + " (" + joined(names) +
                              "), got " + value.describe());
    }
    return static_cast<int>(found - names.begin());
}

// Names given must differ from one another; `fallback` numbers the others.
std::vector<std::string> namesOf(const std::string& list, const std::vector<Document>& entries,
                                 const std::string& fallback) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::string name = list + "[" + std::to_string(k) + "]";
        names.push_back(nameOf(name, tableOf(name, entries[k]), fallback + " " + std::to_string(k + 1)));
        // Counted after the name is added, so a result above 1 means that an earlier entry has it.
        // Defaults count too: a first platform named "platform 2" clashes with an unnamed second
        // one, and the fault is reported on the second.
        if (std::count(names.begin(), names.end(), names.back()) > 1) {
            fieldError(name + ".name", name + ".name must differ from every other's, got " +
                                           Document::text(names.back()).describe());
        }
    }
    return names;
}

ReferenceStation referenceOf(const std::string& name, const Document& value) {
    // `name` is allowed here but not read: namesOf has already collected the names of all
    // references, which it must see together to compare them.
    const Document& table =
        fieldsOf(name, value, {"longitude", "latitude", "height"},
                 {"name", "frequency", "sigmaTime", "sigmaFreq", "sigmaAngle"});
    ReferenceStation station;
    station.position = geodeticIn(name, table);
    if (const Document* f = table.find("frequency")) {
        station.frequency = numberOf(name + ".frequency", *f);
        // A given 0 has to be refused: parseGeneralScenario later takes a frequency of 0 to mean
        // that none was given.
        if (!(station.frequency > 0)) {
            fieldError(name + ".frequency", name + ".frequency must be > 0 Hz (a carrier "
                                                   "frequency), got " +
                                                   formatNumber(station.frequency));
        }
    }
    if (const Document* f = table.find("sigmaTime")) station.sigmaTime = sigmaOf(name + ".sigmaTime", *f);
    if (const Document* f = table.find("sigmaFreq")) station.sigmaFreq = sigmaOf(name + ".sigmaFreq", *f);
    if (const Document* f = table.find("sigmaAngle")) {
        station.sigmaAngle = sigmaOf(name + ".sigmaAngle", *f);
    }
    return station;
}

// A [[measurements]] entry.
Measurement measurementOf(const std::string& name, const Document& value,
                          const std::vector<std::string>& platformNames,
                          const std::vector<std::string>& referenceNames) {
    const Document& table = fieldsOf(name, value, {"kind"}, {"between", "at", "sigma", "calibrate"});
    const Document& kindField = *table.find("kind");
    static const std::vector<std::pair<std::string, MeasurementKind>> KINDS = {
        {"tdoa", MeasurementKind::tdoa},
        {"fdoa", MeasurementKind::fdoa},
        {"azimuth", MeasurementKind::azimuth},
        {"elevation", MeasurementKind::elevation}};
    const std::string kindText = kindField.kind() == Document::Kind::text ? kindField.asText() : "";
    // A kind that is not text matches none of the four and gets the same message as an unknown
    // word. The search is exact, so "TDOA" is refused.
    const auto kind = std::find_if(KINDS.begin(), KINDS.end(),
                                   [&](const auto& entry) { return entry.first == kindText; });
    if (kind == KINDS.end()) {
        fieldError(name + ".kind", name + ".kind must be one of tdoa, fdoa, azimuth, elevation, got " +
                                       kindField.describe());
    }
    Measurement m;
    m.kind = kind->second;
    const bool difference = m.kind == MeasurementKind::tdoa || m.kind == MeasurementKind::fdoa;
    const std::string wanted = difference ? "between" : "at";
    const std::string other = difference ? "at" : "between";
    // The field that does not belong is refused before the one that does is asked for. A tdoa
    // written with `at` is then told that `at` does not go with it and what it takes, which
    // explains more than that `between` is missing.
    if (table.find(other) != nullptr) {
        fieldError(name + "." + other, name + "." + other + " does not go with kind " + kindText +
                                           " (it takes " + wanted + ")");
    }
    if (table.find(wanted) == nullptr) {
        fieldError(name + "." + wanted, name + "." + wanted + " is missing (kind " + kindText + ")");
    }
    if (difference) {
        const std::string field = name + ".between";
        const Document& between = *table.find("between");
        if (between.kind() != Document::Kind::list || between.items().size() != 2) {
            fieldError(field, field + " must be a list of 2 platform names, got " + between.describe());
        }
        // Names become indices into the platforms' list, so that list must keep its order from
        // here on. Which platform is first matters, as it sets the sign of the difference.
        m.first = indexNamed(field + "[0]", between.items()[0], platformNames, "platforms");
        m.second = indexNamed(field + "[1]", between.items()[1], platformNames, "platforms");
        // The indices are compared rather than the texts, after both names have been found, so an
        // unknown name is reported as such first.
        if (m.first == m.second) {
            fieldError(field, field + " must name two different platforms (a difference of a "
                                      "platform with itself is zero), got " + between.describe());
        }
        // A difference takes its noise from the time and frequency sigmas of its platforms, so a
        // sigma given here would have no effect; refusing it keeps the user from relying on it.
        if (table.find("sigma") != nullptr) {
            fieldError(name + ".sigma", name + ".sigma goes with an angle; the noise of a " +
                                            kindText + " is its platforms' sigmas");
        }
    } else {
        m.first = indexNamed(name + ".at", *table.find("at"), platformNames, "platforms");
        const Document* sigma = table.find("sigma");
        if (sigma == nullptr) fieldError(name + ".sigma", name + ".sigma is missing (degrees)");
        m.sigmaAngle = sigmaOf(name + ".sigma", *sigma);
    }
    // Without `calibrate` the default reference stays, which the later checks recognize as a
    // negative index. The index refers to the `references` list in the order of the file.
    if (const Document* calibrate = table.find("calibrate")) {
        m.reference =
            indexNamed(name + ".calibrate", *calibrate, referenceNames, "references");
    }
    return m;
}

// An ArgumentError of the general model's checks under the file's names:
// "measurements[1].second" is measurements[1].between.
FieldError asGeneralField(const ArgumentError& error) {
    // The general system numbers its platforms as first and second, which the file writes as one
    // list. "measurements[1].second" is cut at ".second" and becomes "measurements[1].between", so
    // both halves of a pair lead to the same field.
    std::string field = error.argument();
    for (const char* index : {".first", ".second"}) {
        const std::size_t at = field.find(index);
        if (at != std::string::npos) field = field.substr(0, at) + ".between";
    }
    // An unchanged name already stands in the message. After a change the message still speaks of
    // the old name, so the file's name is put in front of it.
    if (field == error.argument()) return FieldError(field, error.what());
    return FieldError(field, field + ": " + error.what());
}

GeneralSystem generalSystemOf(const GeneralDescription& description) {
    try {
        return GeneralSystem(description);
    } catch (const ArgumentError& error) {
        throw asGeneralField(error);
    }
}

// Every reference sees, above the mask, each platform it calibrates
// through that the mask applies to; `when` as for checkHeight.
void checkReferencesSee(const GeneralDescription& description,
                        const std::vector<std::string>& referenceNames,
                        const std::vector<PlatformCheck>& checks, double elevationMask,
                        const std::string& when) {
    // Visits only pairs that a calibrated measurement really uses. A platform the reference cannot
    // see is no fault when no measurement is calibrated through it, unlike in checkReferenceSees,
    // where every platform counts.
    if (elevationMask <= -90) return;
    for (const Measurement& m : description.measurements) {
        if (m.reference < 0) continue;
        const auto r = static_cast<std::size_t>(m.reference);
        // An angle measures from one platform and leaves `second` negative, which is skipped, so
        // the same loop serves all kinds. A reference shared by several measurements may be tested
        // more than once for the same platform, with the same answer.
        for (const int platform : {m.first, m.second}) {
            if (platform < 0) continue;
            const auto k = static_cast<std::size_t>(platform);
            if (!description.platforms[k].masked) continue;
            const double seen = internal::elevation(description.references[r].position,
                                                    description.platforms[k].state.position);
            if (seen >= elevationMask) continue;
            const std::string field = "references[" + std::to_string(r) + "]";
            fieldError(field, field + " (" + referenceNames[r] + ") cannot see " + checks[k].name +
                                  " (" + checks[k].label + ")" + when +
                                  ": its elevation there is " + internal::approximately(seen) +
                                  " degrees, below the elevation mask of " +
                                  formatNumber(elevationMask) +
                                  " degrees, so the calibration through it is impossible");
        }
    }
}

// The platforms with every `tleFile` entry replaced by one entry for each
// satellite of its file, named as the file names it, with the entry's
// other fields (its sigmas, masked).
std::vector<Document> withFileSatellites(const std::vector<Document>& platforms,
                                         const std::string& directory) {
    // Runs before names, counts and forms are checked, since each satellite becomes a platform of
    // its own. Afterwards `platforms[k]` counts the expanded entries: with a file of 3 satellites
    // at index 0, the next entry of the scenario file is platforms[3].
    std::vector<Document> expanded;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        const std::string name = "platforms[" + std::to_string(k) + "]";
        const Document* file =
            platforms[k].kind() == Document::Kind::table ? platforms[k].find("tleFile") : nullptr;
        // An entry that is not a table is passed on unchanged too, and is refused later by namesOf
        // under its own name.
        if (file == nullptr) {
            expanded.push_back(platforms[k]);
            continue;
        }
        const std::string field = name + ".tleFile";
        if (platforms[k].find("name") != nullptr) {
            fieldError(name + ".name", name + ".name does not go with tleFile: each satellite "
                                              "is named by the file");
        }
        for (const std::string& form : FORMS) {
            if (platforms[k].find(form) != nullptr) {
                fieldError(name + "." + form, name + " gives both tleFile and " + form +
                                                  ": a platform is given by one of " +
                                                  joined(FORMS) + ", or tleFile for many");
            }
        }
        const std::vector<NamedElements> sets =
            readElementSetFile(pathIn(directory, textOf(field, *file)), field);
        // Adds what is already expanded, this file's satellites and one for each entry still to
        // come. With three entries, the second a file of 3, this is 1 + 3 + 1 = 5. A later tleFile
        // counts as one until its own turn. The limit is tested before the copies are made, so a
        // huge file does not build a huge list.
        const std::size_t total = expanded.size() + sets.size() + platforms.size() - k - 1;
        if (total > static_cast<std::size_t>(generalModel().mostPlatforms)) {
            fieldError(field, field + " holds " + std::to_string(sets.size()) +
                                  " satellites: with the other platforms " +
                                  std::to_string(total) + ", more than the " +
                                  std::to_string(generalModel().mostPlatforms) +
                                  " of model general");
        }
        for (const NamedElements& set : sets) {
            // The satellite is written as if the user had typed its two lines, so platformOf needs
            // to know nothing of tleFile. The entry's other fields are copied unseen; one that is
            // not known is refused by platformOf, once it reaches the expanded entry.
            std::vector<Document::Field> fields{
                {"name", Document::text(set.name)},
                {"tle", Document::list({Document::text(set.elements.line1),
                                        Document::text(set.elements.line2)})}};
            for (const Document::Field& f : platforms[k].fields()) {
                if (f.first != "tleFile") fields.push_back(f);
            }
            expanded.push_back(Document::table(std::move(fields)));
        }
    }
    return expanded;
}

}  // namespace

GeneralScenario parseGeneralScenario(const Document& document, const TlePropagator& propagator,
                                     const std::string& directory) {
    const Document& top = tableOf("scenario", document);
    for (const Document::Field& field : top.fields()) {
        if (std::find(GENERAL_TOP_LEVEL.begin(), GENERAL_TOP_LEVEL.end(), field.first) ==
            GENERAL_TOP_LEVEL.end()) {
            fieldError(field.first, field.first + " is not a known field of model general (known: " +
                                        joined(GENERAL_TOP_LEVEL) + ")");
        }
    }
    const Document* modelField = top.find("model");
    // The two null tests keep asText from being called on a missing field or on one of another
    // kind. In the message a missing model reads "nothing", as there is no document to describe.
    if (modelField == nullptr || modelField->kind() != Document::Kind::text ||
        modelField->asText() != "general") {
        fieldError("model", "model must be \"general\" for a general scenario, got " +
                                (modelField ? modelField->describe() : std::string("nothing")));
    }
    const ScenarioSetting setting = settingOf(top);
    std::vector<std::string> warnings;

    static const Document NONE = Document::list({});
    const Document* platformsField = top.find("platforms");
    // A vector of its own and not a reference, because the expansion makes new entries. `table`
    // and the lookups further down point into it, so it has to live to the end of this function.
    const std::vector<Document> platforms = withFileSatellites(
        listOf("platforms", platformsField != nullptr ? *platformsField : NONE), directory);
    const ModelDescription& model = generalModel();
    if (static_cast<int>(platforms.size()) < model.platformCount ||
        static_cast<int>(platforms.size()) > model.mostPlatforms) {
        fieldError("platforms", "platforms must list " + std::to_string(model.platformCount) +
                                    " to " + std::to_string(model.mostPlatforms) +
                                    " platforms for model general, got " +
                                    std::to_string(platforms.size()));
    }
    const std::vector<std::string> platformNames = namesOf("platforms", platforms, "platform");
    // Passing these names as `extra` does two things in platformOf: it allows the fields in an
    // entry, and by not being empty it makes `velocity` optional there. `moving` is true for every
    // platform of this model.
    std::vector<std::string> extra = PLATFORM_SIGMAS;
    extra.push_back("masked");
    std::vector<PlatformDescription> descriptions;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        descriptions.push_back(platformOf("platforms[" + std::to_string(k) + "]", platforms[k],
                                          true, platformNames[k], &warnings, directory,
                                          extra));
    }

    // The defaults of every platform's sigmas, then the signal's.
    static const Document EMPTY = Document::table({});
    const Document* errorsField = top.find("errors");
    // Nothing is required in `errors`: a sigma that is not given stays 0 from the initialization
    // below, unless the signal or the platform's own entry sets it.
    const Document& errors =
        fieldsOf("errors", errorsField != nullptr ? *errorsField : EMPTY, {}, PLATFORM_SIGMAS);
    std::array<double, 4> defaults{};
    for (std::size_t n = 0; n < PLATFORM_SIGMAS.size(); ++n) {
        if (const Document* f = errors.find(PLATFORM_SIGMAS[n])) {
            defaults[n] = quantityAt(PLATFORM_SIGMAS[n], "errors." + PLATFORM_SIGMAS[n], *f, &warnings);
        }
    }
    std::optional<ScenarioSignal> signal;
    if (const Document* field = top.find("signal")) {
        const Document& table =
            fieldsOf("signal", *field, {"bandwidth", "integrationTime", "snr"});
        // Only the time and frequency sigmas collide with a signal. The position and velocity
        // sigmas come from elsewhere and may stand beside it.
        for (const char* sigma : {"sigmaTime", "sigmaFreq"}) {
            if (errors.find(sigma) != nullptr) {
                fieldError(std::string("errors.") + sigma,
                           std::string("errors.") + sigma +
                               " and signal both give the receivers' sigmas: give one");
            }
        }
        const SignalParameters parameters{numberOf("signal.bandwidth", *table.find("bandwidth")),
                                          numberOf("signal.integrationTime",
                                                   *table.find("integrationTime"))};
        const double snr = numberOf("signal.snr", *table.find("snr"));
        try {
            signal = ScenarioSignal{parameters, snr, receiverSigmas(parameters, snr),
                                    differenceSigmas(parameters, snr, snr)};
        } catch (const ArgumentError& error) {
            // An argument that already carries the prefix is a field of the file and is kept.
            // Anything else comes from the snr, which the functions know by another name.
            const std::string name =
                error.argument().rfind("signal.", 0) == 0 ? error.argument() : "signal.snr";
            throw FieldError(name, name + " " + error.requirement() + ", got " +
                                       formatNumber(error.value()));
        }
        // Replaces the defaults only, so a platform that gives its own sigmaTime keeps it. This
        // must stay above the loop over the platforms, which copies the defaults.
        defaults[0] = signal->receiver.sigmaTime;
        defaults[1] = signal->receiver.sigmaFreq;
    }

    GeneralDescription description;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        const std::string name = "platforms[" + std::to_string(k) + "]";
        const Document& table = platforms[k];
        // A fresh copy for each platform, so that a sigma given by one entry does not carry over
        // to the next. With a default of 20 for a sigma and 5 in the second entry, the platforms
        // get 20, 5, 20.
        std::array<double, 4> sigmas = defaults;
        for (std::size_t n = 0; n < PLATFORM_SIGMAS.size(); ++n) {
            if (const Document* f = table.find(PLATFORM_SIGMAS[n])) {
                sigmas[n] = quantityAt(PLATFORM_SIGMAS[n], name + "." + PLATFORM_SIGMAS[n], *f,
                                       &warnings);
            }
        }
        // A receiver on the ground or in the air hears by paths of its own;
        // an orbit must see the emitter above the mask.
        bool masked = !std::holds_alternative<GeodeticPlatform>(descriptions[k]);
        if (const Document* f = table.find("masked")) {
            if (f->kind() != Document::Kind::boolean) {
                fieldError(name + ".masked", name + ".masked must be true or false, got " +
                                                 f->describe());
            }
            masked = f->asBoolean();
        }
        // The state is left empty: it depends on the instant and is filled in by the check over
        // time, and at the end with that of the epoch. The sigmas go in by position, in the order
        // of PLATFORM_SIGMAS.
        description.platforms.push_back({{}, sigmas[0], sigmas[1], sigmas[2], sigmas[3], masked});
    }

    const Document* referencesField = top.find("references");
    const std::vector<Document>& references =
        listOf("references", referencesField != nullptr ? *referencesField : NONE);
    // Collected before the measurements are read, as `calibrate` refers to references by these
    // names. An absent list gives no names, so then any `calibrate` is refused.
    const std::vector<std::string> referenceNames = namesOf("references", references, "reference");
    for (std::size_t r = 0; r < references.size(); ++r) {
        description.references.push_back(
            referenceOf("references[" + std::to_string(r) + "]", references[r]));
    }

    const Document* measurementsField = top.find("measurements");
    if (measurementsField == nullptr) fieldError("measurements", "measurements is missing");
    const std::vector<Document>& measurements = listOf("measurements", *measurementsField);
    for (std::size_t a = 0; a < measurements.size(); ++a) {
        description.measurements.push_back(measurementOf("measurements[" + std::to_string(a) + "]",
                                                         measurements[a], platformNames,
                                                         referenceNames));
    }
    // The surface leaves two unknowns, east and north, at every node.
    if (measurements.size() < 2) {
        fieldError("measurements", "measurements must number at least 2, the unknowns the "
                                   "emitter's surface leaves (east and north), got " +
                                       std::to_string(measurements.size()));
    }
    const bool anyFdoa = std::any_of(
        description.measurements.begin(), description.measurements.end(),
        [](const Measurement& m) { return m.kind == MeasurementKind::fdoa; });
    // A carrier given without any fdoa is still checked and stored. It is missing only when a
    // frequency difference has to be turned into a geometry, which needs it.
    if (const Document* f = top.find("frequency")) {
        description.frequency = quantityAt("frequency", "frequency", *f, &warnings);
    } else if (anyFdoa) {
        fieldError("frequency", "frequency is missing: an fdoa needs the emitter's carrier (Hz)");
    }
    // Has to wait until all measurements are known, because whether a reference needs a frequency
    // depends on who uses it. A reference that calibrates only a tdoa may leave it out. The
    // message names the first fdoa that asks for it.
    for (std::size_t a = 0; a < description.measurements.size(); ++a) {
        const Measurement& m = description.measurements[a];
        if (m.kind == MeasurementKind::fdoa && m.reference >= 0 &&
            description.references[static_cast<std::size_t>(m.reference)].frequency == 0) {
            const std::string field =
                "references[" + std::to_string(m.reference) + "].frequency";
            fieldError(field, field + " is missing: measurements[" + std::to_string(a) +
                                  "], an fdoa, is calibrated by it");
        }
    }
    if (const Document* f = top.find("independentDifferences")) {
        if (f->kind() != Document::Kind::boolean) {
            fieldError("independentDifferences",
                       "independentDifferences must be true or false, got " + f->describe());
        }
        description.independentDifferences = f->asBoolean();
    }
    EmitterSurface surface;
    if (const Document* f = top.find("emitterHeight")) {
        surface.height = numberWithin("emitterHeight", *f, internal::LOWEST_LAND, 9000,
                                      "m above the ellipsoid");
    }
    if (const Document* f = top.find("sigmaHeight")) surface.sigmaHeight = sigmaOf("sigmaHeight", *f);
    std::string demFile;
    if (const Document* f = top.find("surface")) {
        const Document& table = fieldsOf("surface", *f, {"dem"});
        // Both set the height of the emitter's surface, and neither could be preferred without
        // ignoring something the user wrote.
        if (top.find("emitterHeight") != nullptr) {
            fieldError("emitterHeight", "emitterHeight and surface.dem both give the emitter's "
                                        "height: give one");
        }
        // The path is only resolved against the scenario's directory; this function does not open
        // the file, so one that does not exist is not noticed here.
        demFile = pathIn(directory, textOf("surface.dem", *table.find("dem")));
    }

    const auto [epochs, states] = checkedOverTime(
        descriptions, platformNames, setting, propagator, &warnings,
        [&](const std::vector<PlatformCheck>& checks, const std::vector<PlatformState>& at,
            const std::string& when) {
            // A copy for each instant, so that the shared description is not left with the states
            // of the last one. Every other part of it, such as sigmas and measurements, is the
            // same at all instants.
            GeneralDescription there = description;
            for (std::size_t k = 0; k < at.size(); ++k) there.platforms[k].state = at[k];
            try {
                // Built for the checks in its constructor and then dropped. That shows a geometry
                // refused at some later epoch while the file is being read, and the handler below
                // adds the instant to the message when a platform moves.
                generalSystemOf(there);
            } catch (const FieldError& error) {
                throw FieldError(error.field(), error.what() + when);
            }
            checkReferencesSee(there, referenceNames, checks, setting.elevationMask, when);
        });
    // From here the description holds the states at the scenario's epoch, and the system returned
    // below is made from it.
    for (std::size_t k = 0; k < states.size(); ++k) description.platforms[k].state = states[k];

    // Braces evaluate their elements from left to right, so completed() reads the map and the
    // emitters, and reports their faults, before the final system is built.
    return GeneralScenario{
        completed(setting, top, platformNames, descriptions, warnings, epochs),
        generalSystemOf(description), surface, signal, referenceNames, demFile};
}

GeneralSystem GeneralScenario::systemAt(double at, const TlePropagator& propagator) const {
    // Starts from a copy of the parsed system's description and exchanges only the states, which
    // come in the same order as the platforms. GeneralSystem is called directly, so a refusal here
    // is an ArgumentError under the general model's own names and not a FieldError under the
    // file's.
    GeneralDescription description = system.description();
    const std::vector<PlatformState> states = platformStatesAt(at, propagator);
    for (std::size_t k = 0; k < states.size(); ++k) description.platforms[k].state = states[k];
    return GeneralSystem(description);
}

}  // namespace velmora
