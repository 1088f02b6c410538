// The models as data, and the checks that read them.
#include "velmora/registry.hpp"

#include <cmath>
#include <limits>

#include "api/checks.hpp"
#include "api/json_text.hpp"

namespace velmora {

namespace {

// The quantities as every model shares them: names, units, ranges and
// budget sources. A model's entry adds what the quantity is to it.
struct Quantity {
    // A Quantity holds only what stays the same from model to model; of() joins it to the wording
    // that differs. The constants below use designated initialisers, which C++ requires in the
    // order of these members, so moving a member here means moving it in each constant too.
    const char* name;
    const char* field;
    const char* pythonName;
    const char* unit;
    // The hard limit: checkQuantity() refuses a value below it. There is no hard upper limit; a
    // value that is too large only meets the plausible range.
    double lowest;
    // True keeps the bound itself out. With lowest 0, a standard deviation of 0 passes (closed)
    // and a carrier of 0 Hz does not (open).
    bool lowestOpen;
    // Handed to reject() as the reason, so it is worded to go on from the argument and its value:
    // "must be ...".
    const char* requirement;
    // Both ends count as plausible. Outside them plausibilityWarning() returns a text, but the
    // value is not refused.
    double plausibleLowest, plausibleHighest;
    const char* hint;
    const char* source;
    // Points at the member of Quantities that holds this value, so that code walking over a
    // model's quantities can read each one without comparing names. It is not written to the JSON.
    double Quantities::*member;
};

// Shared by the four sigmas, so that they are refused in the same words. Zero is allowed and
// stands for an error that is absent.
constexpr const char* STANDARD_DEVIATION = "must be >= 0 (a standard deviation)";
constexpr const char* CARRIER = "must be > 0 Hz (a carrier frequency)";
// Radio carriers lie between 3 kHz and 300 GHz.
constexpr double LOWEST_CARRIER = 3e3, HIGHEST_CARRIER = 3e11;
// Goes at the end of the warning, after the range. A carrier of 1.5, meant as GHz, passes the hard
// limit of more than 0 but lies under 3e3, so the user is asked about the unit.
constexpr const char* CARRIER_HINT = "carriers are hertz (1e9 is 1 GHz): is it in MHz or GHz?";

// The plausible top of 1e-3 s is what catches a wrong unit: 100, meant as nanoseconds, is a valid
// standard deviation to checkQuantity(), yet far above 1e-3, so the warning with this hint
// appears.
constexpr Quantity SIGMA_TIME{
    .name = "sigmaTime",
    .field = "errors.sigmaTime",
    .pythonName = "sigma_time",
    .unit = "s",
    .lowest = 0,
    .lowestOpen = false,
    .requirement = STANDARD_DEVIATION,
    .plausibleLowest = 0,
    .plausibleHighest = 1e-3,
    .hint = "times are seconds (1e-9 is a nanosecond, 1e-6 a microsecond): is it in "
            "nanoseconds or microseconds?",
    .source = "measurement noise",
    .member = &Quantities::sigmaTime};
constexpr Quantity SIGMA_FREQ{.name = "sigmaFreq",
                              .field = "errors.sigmaFreq",
                              .pythonName = "sigma_freq",
                              .unit = "Hz",
                              .lowest = 0,
                              .lowestOpen = false,
                              .requirement = STANDARD_DEVIATION,
                              .plausibleLowest = 0,
                              .plausibleHighest = 1e3,
                              .hint = "frequency errors are hertz",
                              .source = "measurement noise",
                              .member = &Quantities::sigmaFreq};
// The source is spelled exactly as in the models' lists of sources. Change the wording in both
// places, or the JSON names a part of the budget that the model's own list does not have.
constexpr Quantity SIGMA_POS{.name = "sigmaPos",
                             .field = "errors.sigmaPos",
                             .pythonName = "sigma_pos",
                             .unit = "m",
                             .lowest = 0,
                             .lowestOpen = false,
                             .requirement = STANDARD_DEVIATION,
                             .plausibleLowest = 0,
                             .plausibleHighest = 1e6,
                             .hint = "positions are metres",
                             .source = "platform position",
                             .member = &Quantities::sigmaPos};
// Used by the models with moving platforms only; the path difference model has fixed platforms and
// does not list it.
constexpr Quantity SIGMA_VEL{.name = "sigmaVel",
                             .field = "errors.sigmaVel",
                             .pythonName = "sigma_vel",
                             .unit = "m/s",
                             .lowest = 0,
                             .lowestOpen = false,
                             .requirement = STANDARD_DEVIATION,
                             .plausibleLowest = 0,
                             .plausibleHighest = 1e3,
                             .hint = "velocities are metres a second",
                             .source = "platform velocity",
                             .member = &Quantities::sigmaVel};
// The bound is open because a carrier of 0 Hz is no carrier: 0 is refused here, where the sigmas
// above accept it.
constexpr Quantity FREQUENCY{.name = "frequency",
                             .field = "frequency",
                             .pythonName = "frequency",
                             .unit = "Hz",
                             .lowest = 0,
                             .lowestOpen = true,
                             .requirement = CARRIER,
                             .plausibleLowest = LOWEST_CARRIER,
                             .plausibleHighest = HIGHEST_CARRIER,
                             .hint = CARRIER_HINT,
                             .source = "",
                             .member = &Quantities::frequency};
// Has the same limits and hint as FREQUENCY. Only the calibrated time and frequency model lists
// it, since it alone takes the carrier of a reference.
constexpr Quantity REF_FREQUENCY{.name = "refFrequency",
                                 .field = "refFrequency",
                                 .pythonName = "ref_frequency",
                                 .unit = "Hz",
                                 .lowest = 0,
                                 .lowestOpen = true,
                                 .requirement = CARRIER,
                                 .plausibleLowest = LOWEST_CARRIER,
                                 .plausibleHighest = HIGHEST_CARRIER,
                                 .hint = CARRIER_HINT,
                                 .source = "",
                                 .member = &Quantities::refFrequency};

// source: the part of the budget, where not the quantity's own.
QuantityDescription of(const Quantity& q, const char* description,
                       const char* source = nullptr) {
    // The values are matched to QuantityDescription by position, so this order must follow its
    // members; two neighbouring texts in the wrong order would still compile. The source is chosen
    // by testing the pointer: leaving the argument out keeps the quantity's own, and any text
    // passed replaces it.
    return {q.name,        q.field,           q.pythonName,       q.unit, q.lowest, q.lowestOpen,
            q.requirement, q.plausibleLowest, q.plausibleHighest, q.hint, source ? source : q.source,
            description,   q.member};
}

// Built on first use, so that a System made during static initialisation
// finds its model.
// What every model maps.
std::vector<MetricDescription> metrics() {
    // Both registry() and general() take their metrics from here, so all models offer the same
    // three. As an example of the first, standard deviations of 3, 4 and 12 m along the ECEF axes
    // give the root of 9 + 16 + 144, a GDOP of 13 m.
    return {
        {"gdop", "GDOP", "m", "root of the trace of the fix's ECEF covariance"},
        {"cep50", "CEP50", "m", "radius of the circle that holds half the horizontal fixes"},
        {"semimajor", "semi-major axis (50%)", "m", "semi-major axis of the error ellipse"},
    };
}

const std::vector<ModelDescription>& registry() {
    const std::vector<MetricDescription> METRICS = metrics();

    // The sites are named once, so that the two models with a reference station describe it in the
    // same words.
    const SiteDescription STATION{"station", "ground station that receives the emitter directly"};
    const SiteDescription REFERENCE{"reference",
                                    "reference station of known position that calibrates the link"};

    // Being a local static, the table is built once, on the first call, even if several threads
    // arrive together, and it is not changed afterwards. References and pointers into it therefore
    // stay valid. The two numbers in each entry are the fewest and the most platforms, equal here
    // because these models take a fixed count. The order of the entries is the order modelTags()
    // and registryJson() show.
    static const std::vector<ModelDescription> models = {
        {Model::pathDifferences,
         "2X1D",
         "two path differences through two fixed platforms",
         2,
         2,
         false,
         {"path difference through platform 1", "path difference through platform 2"},
         {STATION, REFERENCE},
         {of(SIGMA_TIME, "of each measured time difference"),
          of(SIGMA_POS, "per axis of each platform's position")},
         {"measurement noise", "platform position"},
         METRICS,
         true},
        {Model::timeAndFrequency,
         "DTFO",
         "a time and a frequency difference between two moving platforms, calibrated",
         2,
         2,
         true,
         {"time difference of arrival", "frequency difference of arrival"},
         {REFERENCE},
         {of(SIGMA_TIME, "of the time difference"), of(SIGMA_FREQ, "of the frequency difference"),
          of(SIGMA_POS, "per axis of each platform's position"),
          of(SIGMA_VEL, "per axis of each platform's velocity"),
          of(FREQUENCY, "carrier of the emitter"), of(REF_FREQUENCY, "carrier of the reference")},
         {"measurement noise", "platform position", "platform velocity"},
         METRICS,
         true},
        {Model::frequencyDifferences,
         "2DFO",
         "two frequency differences between three moving platforms",
         3,
         3,
         true,
         {"frequency difference of platforms 2 and 1", "frequency difference of platforms 3 and 1"},
         {},
         {of(SIGMA_FREQ, "of each frequency difference"),
          of(SIGMA_POS, "per axis of each platform's position"),
          of(SIGMA_VEL, "per axis of each platform's velocity"),
          of(FREQUENCY, "carrier of the emitter")},
         {"measurement noise", "platform position", "platform velocity"},
         METRICS,
         true},
    };
    return models;
}

// Kept apart from registry(), so loops over the registered models do not meet it; code that needs
// it has to ask for it by itself, as describeModel() and registryJson() do.
const ModelDescription& general() {
    // Here the platform numbers differ: from 2 up to 16. The time and frequency sigmas pass a
    // source of their own to of(), because this model's budget lists "time noise" and "frequency
    // noise" separately where the others have one "measurement noise".
    static const ModelDescription model = {
        Model::general,
        "general",
        "any time and frequency differences and angles of arrival between 2 to 16 platforms",
        2,
        16,
        true,
        {"tdoa: range difference between two platforms", "fdoa: frequency difference between "
         "two platforms", "azimuth of the emitter at a platform",
         "elevation of the emitter at a platform"},
        {{"references", "reference stations of known position that calibrate measurements"}},
        {of(SIGMA_TIME, "of each time of arrival, unless the platform or the signal gives it",
            "time noise"),
         of(SIGMA_FREQ, "of each received frequency, unless the platform or the signal gives it",
            "frequency noise"),
         of(SIGMA_POS, "per axis of each platform's position, unless the platform gives it"),
         of(SIGMA_VEL, "per axis of each platform's velocity, unless the platform gives it"),
         of(FREQUENCY, "carrier of the emitter, where an fdoa is measured")},
        // The kinds of generalBudgetAt, in its order.
        {"time noise", "frequency noise", "angle noise", "reference noise", "platform position",
         "platform velocity", "surface height"},
        metrics(),
        true,
        {{"surface.dem", "GeoTIFF",
          "the emitter's terrain: heights above the ellipsoid (m) on a longitude-latitude grid, "
          "interpolated bilinearly at every node; geoid heights are converted where PROJ has the "
          "geoid's grid offline (EGM96), else refused"},
         {"platforms[].tleFile", "3LE or OMM JSON",
          "up to 16 satellites, each a platform named by its name line (OBJECT_NAME), "
          "propagated by SGP4 like a tle"},
         {"platforms[].tle.file", "3LE or OMM JSON",
          "the satellite `tle.name` of a file of element sets, propagated by SGP4 like a tle"}}};
    return model;
}

const std::vector<PlatformFormDescription>& forms() {
    // Makes the three required fields x, y and z with one unit and one description. The position
    // form uses it twice, in metres for the position and in metres a second for its velocity.
    const auto xyz = [](const char* unit, const char* what) {
        return std::vector<FormFieldDescription>{
            {"x", unit, true, what}, {"y", unit, true, what}, {"z", unit, true, what}};
    };
    // The form names are the ones formName() returns, and must be kept in step with it. Each field
    // gives name, unit, whether it is required and a description; the fifth value, set only for
    // the two lines of a tle, marks a field that holds text. The last two values of a form are its
    // companion, such as velocity beside position, and the companion's fields.
    static const std::vector<PlatformFormDescription> described = {
        {"position", true, "an ECEF state: the same at every instant", xyz("m", "ECEF position"),
         "velocity", xyz("m/s", "ECEF velocity (not for 2X1D)")},
        {"geodetic",
         false,
         "a fixed receiver, or an aircraft keeping its east, north and up velocity",
         {{"longitude", "degrees", true, "east"},
          {"latitude", "degrees", true, "north"},
          {"height", "m", true, "above the ellipsoid"}},
         "velocityEnu",
         {{"east", "m/s", true, "in the local frame"},
          {"north", "m/s", true, "in the local frame"},
          {"up", "m/s", true, "in the local frame"}}},
        {"geostationary",
         false,
         "a geostationary satellite by its slot",
         {{"longitude", "degrees", true, "of the ascending node at the epoch, east"},
          {"inclination", "degrees", false, "of the orbit, [0, 90]"},
          {"drift", "degrees a day", false, "of the node, eastwards positive, [-10, 10]"}},
         "",
         {}},
        {"tle",
         true,
         "a two-line element set, propagated by SGP4",
         {{"line 1", "", true, "69 characters", true}, {"line 2", "", true, "69 characters", true}},
         "",
         {}},
        {"kepler",
         false,
         "osculating two-body elements at the epoch, in the TEME frame",
         {{"semiMajorAxis", "m", true, "> 0"},
          {"eccentricity", "", true, "[0, 1)"},
          {"inclination", "degrees", true, "[0, 180]"},
          {"raan", "degrees", true, "right ascension of the ascending node"},
          {"argumentOfPerigee", "degrees", true, "from the ascending node"},
          {"meanAnomaly", "degrees", true, "at the epoch"}},
         "",
         {}},
    };
    return described;
}

// ---- JSON text

using json_text::number;
using json_text::quoted;

// JSON knows only the bare words true and false; std::to_string would turn a bool into 1 or 0.
std::string boolean(bool value) { return value ? "true" : "false"; }

// Writes a JSON array, leaving each item to `write`, which must return a std::string because the
// separator before it is a plain character pointer. An empty vector gives [].
template <class Item, class Write>
std::string list(const std::vector<Item>& items, Write&& write) {
    std::string out = "[";
    // The separator goes before each item but the first, so no comma trails at the end, which JSON
    // forbids. The brackets around the choice are needed: + binds tighter than ?:.
    for (std::size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + write(items[k]);
    return out + "]";
}

std::string texts(const std::vector<std::string>& items) { return list(items, quoted); }

// The keys are what readers of the JSON depend on, and they are not always the member names:
// pythonName becomes "python", and the two plausible limits become one array of two numbers.
std::string quantityJson(const QuantityDescription& q) {
    return "{\"name\": " + quoted(q.name) + ", \"field\": " + quoted(q.field) +
           ", \"python\": " + quoted(q.pythonName) + ", \"unit\": " + quoted(q.unit) +
           ", \"lowest\": " + number(q.lowest) + ", \"lowestOpen\": " + boolean(q.lowestOpen) +
           ", \"requirement\": " + quoted(q.requirement) + ", \"plausible\": [" +
           number(q.plausibleLowest) + ", " + number(q.plausibleHighest) +
           "], \"hint\": " + quoted(q.hint) + ", \"source\": " + quoted(q.source) +
           ", \"description\": " + quoted(q.description) + "}";
}

// Serves a form's own fields and those of its companion alike, so both have the same shape in the
// JSON.
std::string formFieldsJson(const std::vector<FormFieldDescription>& fields) {
    return list(fields, [](const FormFieldDescription& f) {
        return "{\"name\": " + quoted(f.name) + ", \"unit\": " + quoted(f.unit) +
               ", \"required\": " + boolean(f.required) +
               ", \"description\": " + quoted(f.description) + ", \"text\": " + boolean(f.text) +
               "}";
    });
}

// The "companion" key is present in every form: an object with name and fields, or null where the
// form has none, so a reader need not test whether the key exists.
std::string formJson(const PlatformFormDescription& f) {
    return "{\"form\": " + quoted(f.form) + ", \"list\": " + boolean(f.list) +
           ", \"description\": " + quoted(f.description) +
           ", \"fields\": " + formFieldsJson(f.fields) + ", \"companion\": " +
           (f.companion.empty() ? std::string("null")
                                : "{\"name\": " + quoted(f.companion) +
                                      ", \"fields\": " + formFieldsJson(f.companionFields) + "}") +
           "}";
}

// Used for the registered models and for the general one, so both have the same keys. "count" is
// the fewest platforms and "most" the most: 2 and 2 for DTFO, 2 and 16 for the general model. The
// enum value is not written; the tag identifies the model.
std::string modelJson(const ModelDescription& m) {
    return "{\"tag\": " + quoted(m.tag) + ", \"title\": " + quoted(m.title) +
           ", \"platforms\": {\"count\": " + std::to_string(m.platformCount) +
           ", \"most\": " + std::to_string(m.mostPlatforms) +
           ", \"moving\": " + boolean(m.moving) + "}, \"measurements\": " + texts(m.measurements) +
           ", \"sites\": " +
           list(m.sites,
                [](const SiteDescription& s) {
                    return "{\"name\": " + quoted(s.name) +
                           ", \"description\": " + quoted(s.description) + "}";
                }) +
           ", \"quantities\": " + list(m.quantities, quantityJson) +
           ", \"sources\": " + texts(m.sources) + ", \"metrics\": " +
           list(m.metrics,
                [](const MetricDescription& d) {
                    return "{\"name\": " + quoted(d.name) + ", \"label\": " + quoted(d.label) +
                           ", \"unit\": " + quoted(d.unit) +
                           ", \"description\": " + quoted(d.description) + "}";
                }) +
           ", \"ellipse\": " + boolean(m.ellipse) + ", \"files\": " +
           list(m.files,
                [](const FileDescription& f) {
                    return "{\"field\": " + quoted(f.field) + ", \"format\": " +
                           quoted(f.format) + ", \"description\": " + quoted(f.description) +
                           "}";
                }) +
           "}";
}

}  // namespace

// Leaves out the general model, which generalModel() returns.
const std::vector<ModelDescription>& models() { return registry(); }

const std::vector<PlatformFormDescription>& platformForms() { return forms(); }

const ModelDescription& generalModel() { return general(); }

// Returns a reference into static data, so the caller may keep it but does not own it.
const ModelDescription& describeModel(Model model) {
    for (const ModelDescription& description : registry()) {
        if (description.model == model) return description;
    }
    // The loop cannot find the general model, as it is not in registry(); without this line it
    // would end in the exception below.
    if (model == Model::general) return general();
    // Reached when an enumerator of Model has no entry in the table, for instance after adding one
    // there and not here. That is an error in the program, not in the user's input.
    throw std::logic_error("velmora: a model without a registry entry");
}

// The comparison is exact, including case: "DTFO" is found, "dtfo" is not. The tag "general" gives
// nullptr too, since only registry() is searched. The pointer refers to static data and must not
// be deleted.
const ModelDescription* findModel(const std::string& tag) {
    for (const ModelDescription& description : registry()) {
        if (description.tag == tag) return &description;
    }
    return nullptr;
}

// Joins the tags in the order of the table: "2X1D, DTFO, 2DFO".
std::string modelTags() {
    std::string tags;
    for (const ModelDescription& description : registry()) {
        tags += (tags.empty() ? "" : ", ") + description.tag;
    }
    return tags;
}

// Puts the whole registry into one object: "models" and "forms" are arrays, "general" is a single
// object of the same shape as an item of "models". The text is put together anew on each call.
std::string registryJson() {
    return "{\"models\": " + list(registry(), modelJson) +
           ", \"general\": " + modelJson(general()) + ", \"forms\": " + list(forms(), formJson) +
           "}";
}

void checkQuantity(const QuantityDescription& quantity, const std::string& argument, double value) {
    // Has to come before the comparison: NaN < 0 is false, so a closed bound alone would let NaN
    // through, and infinity lies above any lower bound.
    internal::requireFinite(argument, value);
    // At a limit of 0, a value of 0 gives !(0 > 0), which is true, so an open bound refuses it; 0
    // < 0 is false, so a closed bound accepts it.
    const bool below = quantity.lowestOpen ? !(value > quantity.lowest) : value < quantity.lowest;
    if (below) internal::reject(argument, value, quantity.requirement);
}

// Meant for values that checkQuantity() has accepted: it only returns a text, empty when there is
// nothing to say, and leaves it to the caller to show it. A sigmaTime of 5 s is allowed but far
// above 1e-3, so the text names the value, the range and the hint about units.
std::string plausibilityWarning(const QuantityDescription& quantity, const std::string& argument,
                                double value) {
    if (value >= quantity.plausibleLowest && value <= quantity.plausibleHighest) return "";
    return argument + " of " + formatNumber(value) + " " + quantity.unit +
           " lies outside the plausible [" + internal::approximately(quantity.plausibleLowest) +
           ", " + internal::approximately(quantity.plausibleHighest) + "] " + quantity.unit + ": " +
           quantity.hint;
}

std::string siteHeightWarning(const std::string& argument, const std::string& name,
                              double height) {
    // Written as a negation so that NaN also returns here without a warning; a height exactly at
    // the limit is still accepted.
    if (!(height > HIGHEST_SITE)) return "";
    // A height that is nearly the Earth's radius is a distance from its
    // centre; any other this high is in a smaller unit than metres.
    const bool fromTheCentre = height > 6.3e6 && height < 6.4e6;
    // The height is shown in kilometres so that the slip stands out: 6371000 reads as 6371 km and
    // brings the question about the Earth's centre, while 150000, which is 150 m in millimetres,
    // reads as 150 km and brings the one about units.
    return argument + " (" + name + ") is " + internal::approximately(height / 1000, 6) +
           " km above the ellipsoid, higher than any ground site (" +
           internal::approximately(HIGHEST_SITE / 1000) + " km): heights are metres above the "
           "ellipsoid: " + (fromTheCentre ? "is it the distance from the Earth's centre?"
                                          : "is it in centimetres or millimetres?");
}

// Sets only a lower limit, so a satellite at any height passes. What it catches is a position too
// near the Earth's centre, typically one given in kilometres: (42164, 0, 0) is about 42 km from
// the centre, more than six million metres below the surface.
void checkPlatformPosition(const std::string& argument, const EcefPoint& position) {
    // Checked first because a NaN height would fail the >= below, and the position would be
    // refused as lying inside the Earth instead of as not finite.
    internal::requireFinite(argument, position);
    const double height = geodeticOf(position).height;
    if (height >= internal::LOWEST_LAND) return;
    // The distance from the centre, needed only for the hint: the unit shows in the size of the
    // coordinates themselves, not in the height above the ellipsoid.
    const double radius =
        std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
    // Starts with a semicolon because it is set inside the brackets of the message, after "inside
    // the Earth"; when empty, the sentence still closes properly.
    const std::string hint = internal::looksLikeKilometres(radius)
                                 ? "; positions are ECEF metres: is it in kilometres?"
                                 : "";
    // The height to the metre: the figure that tells metres from kilometres.
    internal::reject(argument, std::round(height),
                     "must have a height of at least " +
                         internal::approximately(internal::LOWEST_LAND) +
                         " m above the ellipsoid (it lies inside the Earth" + hint + ")");
}

}  // namespace velmora
