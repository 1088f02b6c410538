// Scenario documents: every field checked and named as the file names it.
#include <algorithm>
#include <cmath>
#include <set>

#include "api/checks.hpp"
#include "api/visibility.hpp"
#include "velmora.hpp"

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

// A [station] or [reference] table.
GeodeticPoint siteOf(const std::string& name, const Document& value, std::string* siteName) {
    const Document& table = fieldsOf(name, value, {"longitude", "latitude", "height"}, {"name"});
    const std::vector<double> point = vectorOf(
        name,
        Document::list({*table.find("longitude"), *table.find("latitude"), *table.find("height")}),
        3);
    checkLongitude(name + "[0] (longitude)", point[0]);
    checkLatitude(name + "[1] (latitude)", point[1]);
    *siteName = nameOf(name, table, name);
    return {point[0], point[1], point[2]};
}

struct ModelFields {
    Model model;
    int platforms;
    bool moving;
    bool station;
    bool reference;
    std::vector<std::string> errors;  // in the order of the C interface
    std::vector<std::string> carriers;
};

const ModelFields MODELS[] = {
    {Model::pathDifferences, 2, false, true, true, {"sigmaTime", "sigmaPos"}, {}},
    {Model::timeAndFrequency,
     2,
     true,
     false,
     true,
     {"sigmaTime", "sigmaFreq", "sigmaPos", "sigmaVel"},
     {"frequency", "refFrequency"}},
    {Model::frequencyDifferences,
     3,
     true,
     false,
     false,
     {"sigmaFreq", "sigmaPos", "sigmaVel"},
     {"frequency"}},
};

const std::vector<std::string> TOP_LEVEL = [] {
    std::vector<std::string> names{"model",     "title",        "errors",       "platforms",
                                   "station",   "reference",    "map",          "emitters",
                                   "frequency", "refFrequency", "elevationMask"};
    std::sort(names.begin(), names.end());
    return names;
}();

// Heights of platforms, m: below 0 a platform is inside the Earth; below
// this it is no satellite.
constexpr double LOWEST_ORBIT = 100e3;

void checkPlatform(const std::string& name, const std::string& label, const EcefPoint& position,
                   std::vector<std::string>* warnings) {
    const GeodeticPoint where = geodeticOf(position);
    if (where.height < 0) {
        const double radius =
            std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
        std::string hint;
        // A position given in kilometres lies a thousand times too low.
        if (radius * 1000 > 6.3e6) hint = "; positions are ECEF metres: is it in kilometres?";
        fieldError(name + ".position", name + ".position lies inside the Earth, " +
                                           internal::approximately(-where.height / 1000) +
                                           " km below the surface (" + label + ")" + hint);
    }
    if (where.height < LOWEST_ORBIT) {
        warnings->push_back(name + " (" + label + ") is " +
                            internal::approximately(where.height / 1000) +
                            " km above the surface, below any orbit: right for an aircraft, "
                            "a mistake for a satellite");
    }
}

}  // namespace

Scenario parseScenario(const Document& document) {
    const Document& top = tableOf("scenario", document);
    for (const Document::Field& field : top.fields()) {
        if (std::find(TOP_LEVEL.begin(), TOP_LEVEL.end(), field.first) == TOP_LEVEL.end()) {
            fieldError(field.first,
                       field.first + " is not a known field (known: " + joined(TOP_LEVEL) + ")");
        }
    }
    const Document* modelField = top.find("model");
    if (modelField == nullptr) fieldError("model", "model is missing (one of 2X1D, DTFO, 2DFO)");
    const ModelFields* spec = nullptr;
    for (const ModelFields& candidate : MODELS) {
        if (modelField->kind() == Document::Kind::text &&
            modelField->asText() == modelTag(candidate.model)) {
            spec = &candidate;
        }
    }
    if (spec == nullptr) {
        fieldError("model", "model must be one of 2X1D, DTFO, 2DFO, got " + modelField->describe());
    }
    const std::string tag = modelTag(spec->model);

    std::string title;
    if (const Document* field = top.find("title")) title = textOf("title", *field);

    double elevationMask = 0;
    if (const Document* field = top.find("elevationMask")) {
        elevationMask = numberOf("elevationMask", *field);
        asField([&] { internal::requireElevationMask(elevationMask); });
    }

    std::vector<std::string> warnings;
    static const Document NONE = Document::list({});
    const Document* platformsField = top.find("platforms");
    const std::vector<Document>& platforms =
        listOf("platforms", platformsField != nullptr ? *platformsField : NONE);
    if (static_cast<int>(platforms.size()) != spec->platforms) {
        fieldError("platforms", "platforms must list " + std::to_string(spec->platforms) +
                                    " platforms for model " + tag + ", got " +
                                    std::to_string(platforms.size()));
    }
    std::vector<PlatformState> states;
    std::vector<std::string> platformNames;
    for (std::size_t k = 0; k < platforms.size(); ++k) {
        const std::string name = "platforms[" + std::to_string(k) + "]";
        const std::vector<std::string> required =
            spec->moving ? std::vector<std::string>{"position", "velocity"}
                         : std::vector<std::string>{"position"};
        const Document& table = fieldsOf(name, platforms[k], required, {"name"});
        const std::vector<double> p = vectorOf(name + ".position", *table.find("position"), 3);
        std::vector<double> v{0, 0, 0};
        if (spec->moving) v = vectorOf(name + ".velocity", *table.find("velocity"), 3);
        states.push_back({{p[0], p[1], p[2]}, {v[0], v[1], v[2]}});
        platformNames.push_back(nameOf(name, table, "platform " + std::to_string(k + 1)));
    }

    std::string stationName, referenceName;
    GeodeticPoint station{}, reference{};
    for (const auto& [site, needed, point, siteName] :
         {std::tuple{"station", spec->station, &station, &stationName},
          std::tuple{"reference", spec->reference, &reference, &referenceName}}) {
        const Document* field = top.find(site);
        if (needed && field == nullptr) {
            fieldError(site, std::string(site) + " is missing (model " + tag + " needs it)");
        }
        if (!needed && field != nullptr) {
            fieldError(site, std::string(site) + " is not used by model " + tag);
        }
        if (needed) *point = siteOf(site, *field, siteName);
    }

    static const Document EMPTY = Document::table({});
    const Document* errorsField = top.find("errors");
    const Document& errors =
        fieldsOf("errors", errorsField != nullptr ? *errorsField : EMPTY, spec->errors);
    Quantities q;
    const auto sigma = [&](const std::string& field) {
        const double value = numberOf("errors." + field, *errors.find(field));
        asField([&] { internal::requireSigma("errors." + field, value); });
        return value;
    };
    for (const std::string& field : spec->errors) {
        if (field == "sigmaTime") q.sigmaTime = sigma(field);
        if (field == "sigmaFreq") q.sigmaFreq = sigma(field);
        if (field == "sigmaPos") q.sigmaPos = sigma(field);
        if (field == "sigmaVel") q.sigmaVel = sigma(field);
    }
    for (const std::string carrier : {"frequency", "refFrequency"}) {
        const bool needed = std::find(spec->carriers.begin(), spec->carriers.end(), carrier) !=
                            spec->carriers.end();
        const Document* field = top.find(carrier);
        if (needed && field == nullptr) {
            fieldError(carrier, carrier + " is missing (model " + tag + " needs it)");
        }
        if (!needed && field != nullptr)
            fieldError(carrier, carrier + " is not used by model " + tag);
        if (!needed) continue;
        const double value = numberOf(carrier, *field);
        if (!(value > 0)) {
            fieldError(carrier, carrier + " must be > 0 Hz (a carrier frequency), got " +
                                    formatNumber(value));
        }
        (carrier == "frequency" ? q.frequency : q.refFrequency) = value;
    }

    for (std::size_t k = 0; k < states.size(); ++k) {
        checkPlatform("platforms[" + std::to_string(k) + "]", platformNames[k], states[k].position,
                      &warnings);
    }

    const System system = [&] {
        switch (spec->model) {
            case Model::pathDifferences:
                return System::pathDifferences(states[0].position, states[1].position, station,
                                               reference, {q.sigmaTime, q.sigmaPos});
            case Model::timeAndFrequency:
                return System::timeAndFrequency(states[0], states[1], reference,
                                                {q.sigmaTime, q.sigmaFreq, q.sigmaPos, q.sigmaVel},
                                                q.frequency, q.refFrequency);
            case Model::frequencyDifferences:
                break;
        }
        return System::frequencyDifferences(states[0], states[1], states[2],
                                            {q.sigmaFreq, q.sigmaPos, q.sigmaVel}, q.frequency);
    }();

    // The reference station calibrates through every platform.
    if (system.hasReference() && elevationMask > -90) {
        for (int k = 0; k < system.platformCount(); ++k) {
            const double seen =
                internal::elevation(reference, states[static_cast<std::size_t>(k)].position);
            if (!(seen >= elevationMask)) {
                fieldError(
                    "reference",
                    "reference (" + referenceName + ") cannot see platforms[" + std::to_string(k) +
                        "] (" + platformNames[static_cast<std::size_t>(k)] +
                        "): its elevation there is " + internal::approximately(seen) +
                        " degrees, below the elevation mask of " + formatNumber(elevationMask) +
                        " degrees, so the calibration through it is impossible");
            }
        }
    }

    Scenario scenario{title, system, platformNames, stationName, referenceName, std::nullopt,
                      0,     {},     elevationMask, warnings};

    if (const Document* mapField = top.find("map")) {
        const Document& map =
            fieldsOf("map", *mapField, {"latStart", "latEnd", "lonStart", "lonEnd", "step"});
        const std::vector<double> area =
            vectorOf("map",
                     Document::list({*map.find("latStart"), *map.find("latEnd"),
                                     *map.find("lonStart"), *map.find("lonEnd")}),
                     4);
        const double step = numberOf("map.step", *map.find("step"));
        checkLatitude("map[0] (latStart)", area[0]);
        checkLatitude("map[1] (latEnd)", area[1]);
        checkLongitude("map[2] (lonStart)", area[2]);
        checkLongitude("map[3] (lonEnd)", area[3]);
        if (area[1] < area[0]) {
            fieldError("map[1] (latEnd)", "map[1] (latEnd) must be >= latStart " +
                                              formatNumber(area[0]) + ", got " +
                                              formatNumber(area[1]));
        }
        const MapArea mapArea{area[0], area[1], area[2], area[3]};
        try {
            // Only the shape is checked here; whether the map fits is for
            // whoever computes it to say.
            const Grid grid(mapArea, step, INT64_MAX);
        } catch (const ArgumentError& error) {
            const std::string field = error.argument() == "step" ? "map.step" : "map[3] (lonEnd)";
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
        const std::vector<double> position =
            vectorOf(name, Document::list({*table.find("longitude"), *table.find("latitude")}), 2);
        checkLongitude(name + "[0] (longitude)", position[0]);
        checkLatitude(name + "[1] (latitude)", position[1]);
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

}  // namespace velmora
