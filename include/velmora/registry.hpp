// The location models as data: for each model, what it measures, the
// platforms and ground sites it takes, the standard deviations and
// carriers it needs (with their names in a scenario file, in Python and
// in C++, their units and their ranges), the parts of its error budget
// and what it can map. Every interface reads its fields, names, units and
// checks from here: the scenario reader, the System factories, the Python
// package, the command line and the planner. registryJson() writes the
// whole of it, as `velmora models` prints it.
//
//   for (const velmora::ModelDescription& model : velmora::models())
//       for (const velmora::QuantityDescription& q : model.quantities)
//           std::cout << model.tag << " " << q.field << " [" << q.unit << "]\n";
//
// Counts are data, not array sizes: a model may take any number of
// platforms and measurements.
#ifndef VELMORA_REGISTRY_HPP
#define VELMORA_REGISTRY_HPP

#include <string>
#include <vector>

#include "velmora.hpp"

namespace velmora {

// A standard deviation or carrier of a System, as the Quantities record
// holds it.
struct QuantityDescription {
    std::string name;        // "sigmaTime": the C++ API's argument and Quantities member
    std::string field;       // "errors.sigmaTime": the scenario field
    std::string pythonName;  // "sigma_time": the Python argument
    std::string unit;        // "s", "Hz", "m", "m/s"
    // Valid values: finite, from `lowest` (excluded when lowestOpen) up;
    // `requirement` says so in a message ("must be >= 0 (a standard
    // deviation)").
    double lowest;
    bool lowestOpen;          // whether `lowest` itself is refused
    std::string requirement;  // the message's requirement, as ArgumentError has it
    // Values outside [plausibleLowest, plausibleHighest] are valid but
    // probably a mistake: a scenario warns, with `hint`.
    double plausibleLowest;
    double plausibleHighest;  // in the quantity's unit
    std::string hint;         // what the warning suggests ("is it in MHz or GHz?")
    // The part of the error budget the quantity belongs to ("measurement
    // noise", "platform position", "platform velocity"); empty for a
    // carrier, which is no error.
    std::string source;
    std::string description;  // one line, as this model uses it
    double Quantities::*member;  // where a Quantities record holds it
};

// A ground site of a model: "station" or "reference".
struct SiteDescription {
    std::string name;         // "station" or "reference": its scenario table
    std::string description;  // one line
};

// Something a model's maps can show ("gdop", "cep50", "semimajor"), m.
struct MetricDescription {
    std::string name;   // as `--metric` and Metric name it
    std::string label;  // "GDOP", "CEP50", "semi-major axis (50%)"
    std::string unit;   // "m"
    std::string description;  // one line
};

// A field of a scenario that names a file, its path relative to the
// scenario file's directory: "surface.dem", "platforms[].tleFile".
struct FileDescription {
    std::string field;        // the field as a scenario writes it: "surface.dem"
    std::string format;  // "GeoTIFF", "3LE or OMM JSON"
    std::string description;  // one line
};

// A model as data: what it takes, measures and maps.
struct ModelDescription {
    Model model;        // its enumerator
    std::string tag;  // "2X1D", "DTFO", "2DFO"
    std::string title;  // one line
    int platformCount;  // the fewest platforms it takes
    int mostPlatforms;  // the most: platformCount but for the general model
    bool moving;  // whether the platforms carry a velocity
    // What is measured, one entry per measurement.
    std::vector<std::string> measurements;
    std::vector<SiteDescription> sites;  // in the order of the System factory
    // Standard deviations, then carriers, in the order of the factory.
    std::vector<QuantityDescription> quantities;
    // The parts of budgetMap, in its order.
    std::vector<std::string> sources;
    std::vector<MetricDescription> metrics;  // what its maps can show
    bool ellipse;  // whether errorEllipse gives its fixes' ellipses
    std::vector<FileDescription> files = {};  // the fields that name files
};

// A field of a platform's form as a scenario writes it: a table's field
// by its name ("semiMajorAxis"), or a list's entry ("x", "line 1").
struct FormFieldDescription {
    std::string name;  // as the scenario writes it: "semiMajorAxis", or a list entry's "x"
    // "m", "m/s", "degrees", "degrees a day", or "" for a number or text without one
    std::string unit;
    bool required;            // false: the field may be left out
    std::string description;  // one line
    bool text = false;        // text, not a number
};

// A form a scenario gives a platform in, named by its field: "position",
// "geodetic", "geostationary", "tle" or "kepler" (velmora.hpp's
// PlatformDescription). A table of named fields, or a list of the fields
// in order; with its companion where it has one ("velocity" of position,
// "velocityEnu" of geodetic: a list, optional).
struct PlatformFormDescription {
    std::string form;         // the field that gives it: "position", "geodetic", ...
    bool list;                // a list of its fields in order, not a table of named ones
    std::string description;  // one line
    std::vector<FormFieldDescription> fields;  // in the order the reader lists them
    std::string companion;                     // empty without one
    std::vector<FormFieldDescription> companionFields;  // the companion's, as fields
};

// The platform forms, in the order the scenario reader lists them.
VELMORA_CPP_API const std::vector<PlatformFormDescription>& platformForms();

// The defined models, those a System holds, in the order of the Model
// enumeration.
VELMORA_CPP_API const std::vector<ModelDescription>& models();

// The general model (velmora/general.hpp): 2 to 16 platforms, any
// measurements, the reference stations as its sites; its quantities are
// the defaults of every platform's sigmas (errors.sigmaTime, ...) and the
// carrier.
VELMORA_CPP_API const ModelDescription& generalModel();

// Any model, the general one included.
VELMORA_CPP_API const ModelDescription& describeModel(Model model);

// The defined model of a tag ("DTFO"), or nullptr (also for "general").
VELMORA_CPP_API const ModelDescription* findModel(const std::string& tag);

// "2X1D, DTFO, 2DFO": the tags as messages list them.
VELMORA_CPP_API std::string modelTags();

// The whole registry as JSON text: {"models": [{"tag", "title",
// "platforms": {"count", "most", "moving"}, "measurements", "sites",
// "quantities": [{"name", "field", "python", "unit", "lowest",
// "lowestOpen", "plausible": [lo, hi], "source", "description",
// "requirement", "hint"}], "sources", "metrics", "ellipse", "files":
// [{"field", "format", "description"}]}], "general":
// the general model's entry in the same form, "forms": [{"form", "list",
// "description", "fields": [{"name", "unit", "required", "description",
// "text"}], "companion": {"name", "fields"} or null}]}.
VELMORA_CPP_API std::string registryJson();

// ArgumentError naming `argument` unless `value` is a valid value of the
// quantity.
VELMORA_CPP_API void checkQuantity(const QuantityDescription& quantity, const std::string& argument,
                                   double value);

// A warning line when a valid value lies outside the plausible range,
// else empty: "<argument> of 1e-12 Hz is outside the plausible [...]".
VELMORA_CPP_API std::string plausibilityWarning(const QuantityDescription& quantity,
                                                const std::string& argument, double value);

// The highest a ground station or reference stands above the ellipsoid,
// m: the highest summits are below 9 km.
inline constexpr double HIGHEST_SITE = 10e3;

// A warning line for the site `argument` (its name as the scenario calls
// it) at `height`, m, above HIGHEST_SITE, naming the likely mistake; else
// empty.
VELMORA_CPP_API std::string siteHeightWarning(const std::string& argument, const std::string& name,
                                              double height);

// ArgumentError naming `argument` for a platform position (ECEF, m) inside
// the Earth (lower than 500 m below the ellipsoid, as no receiver is),
// with a hint when its distance from the centre reads as kilometres.
VELMORA_CPP_API void checkPlatformPosition(const std::string& argument, const EcefPoint& position);

}  // namespace velmora

#endif  // VELMORA_REGISTRY_HPP
