// The model registry drives the checks: every quantity and platform of
// every model is refused alike by its System factory and by the scenario
// reader, in the same words after the name each gives the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "velmora.hpp"
#include "velmora/registry.hpp"

namespace {

using namespace velmora;

// A valid system of each model; a new model adds its row here.
struct Fixture {
    Model model;
    std::vector<PlatformState> platforms;
    std::vector<GeodeticPoint> sites;  // in the registry's order
    Quantities quantities;
};

Quantities quantities(double sigmaTime, double sigmaFreq, double sigmaPos, double sigmaVel,
                      double frequency, double refFrequency) {
    // Filled by position, so the order must be that of the members of Quantities. The arguments
    // are all doubles, and a swapped pair would still compile.
    return {sigmaTime, sigmaFreq, sigmaPos, sigmaVel, frequency, refFrequency};
}

// In metres and metres per second. Both relays are about 42,164 km from the Earth's centre, the
// geostationary radius, a distance that matters where positions are scaled down below.
const PlatformState RELAY1{{-7321702, 41523434, 0}, {3, -1.5, 2}};
const PlatformState RELAY2{{-14766144, 39493846, 0}, {-2.5, 1, -3}};
const GeodeticPoint STATION{116.3, 39.9, 50};
const GeodeticPoint REFERENCE{121.5, 31.2, 10};

// The rows follow the order of models(), because the first test pairs the two lists by index and
// another takes FIXTURES[1] as the DTFO row. The constants used here have to be defined above, as
// initialisation follows the order in the file.
const std::vector<Fixture> FIXTURES = {
    {Model::pathDifferences,
     {{RELAY1.position, {0, 0, 0}}, {RELAY2.position, {0, 0, 0}}},
     {STATION, REFERENCE},
     quantities(1e-7, 0, 100, 0, 0, 0)},
    {Model::timeAndFrequency,
     {RELAY1, RELAY2},
     {REFERENCE},
     quantities(1e-6, 0.01, 1000, 0.01, 1e9, 1e9)},
    {Model::frequencyDifferences,
     {{{0, 7378137.4, 0}, {7000, 0, 0}},
      {{500000, 7300000, 300000}, {0, 0, 7000}},
      {{-400000, 7350000, -500000}, {6000, 0, 3000}}},
     {},
     quantities(0, 1, 10, 0.1, 1e9, 0)},
};

Document numbers(const std::vector<double>& values) {
    std::vector<Document> items;
    for (const double value : values) items.push_back(Document::number(value));
    return Document::list(items);
}

// The scenario file of a fixture, every field named as the registry names
// it.
Document scenarioOf(const ModelDescription& model, const Fixture& fixture) {
    // Builds the tree that parseScenario reads without passing through JSON text. Numbers so reach
    // the reader unchanged, even NaN and infinity, which JSON cannot hold.
    std::vector<Document::Field> top{{"model", Document::text(model.tag)}};
    std::vector<Document> platforms;
    for (const PlatformState& state : fixture.platforms) {
        const EcefPoint& p = state.position;
        const EcefPoint& v = state.velocity;
        std::vector<Document::Field> platform{{"position", numbers({p.x, p.y, p.z})}};
        // A model of fixed platforms gets no velocity field at all, rather than one of zeros.
        if (model.moving) platform.emplace_back("velocity", numbers({v.x, v.y, v.z}));
        platforms.push_back(Document::table(platform));
    }
    top.emplace_back("platforms", Document::list(platforms));
    // Names come from the registry and coordinates from the fixture, joined by index, so the
    // fixture needs at least as many sites as the model.
    for (std::size_t k = 0; k < model.sites.size(); ++k) {
        const GeodeticPoint& site = fixture.sites[k];
        top.emplace_back(model.sites[k].name,
                         Document::table({{"longitude", Document::number(site.longitude)},
                                          {"latitude", Document::number(site.latitude)},
                                          {"height", Document::number(site.height)}}));
    }
    std::vector<Document::Field> errors;
    for (const QuantityDescription& q : model.quantities) {
        // q.member is a pointer to a member and selects this quantity in the fixture's Quantities,
        // so the loop needs no branch for each quantity.
        const Document value = Document::number(fixture.quantities.*q.member);
        // A field spelt "errors." and the name goes into the errors table under the plain name;
        // the others go to the top level under their field.
        if (q.field == "errors." + q.name) {
            errors.emplace_back(q.name, value);
        } else {
            top.emplace_back(q.field, value);
        }
    }
    top.emplace_back("errors", Document::table(errors));
    return Document::table(top);
}

// What `call` throws, or "accepted".
template <class Error>
std::string refusal(const std::function<void()>& call) {
    // An exception of another type is not caught here, so a refusal of the wrong kind fails the
    // test instead of passing for the right one.
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "accepted";
}

// Both refuse, each message starting with its own name for the field, the
// rest the same.
void expectSameRefusal(const std::string& argument, const std::string& field,
                       const std::function<void()>& factory, const std::function<void()>& reader,
                       const std::string& what) {
    const std::string byFactory = refusal<ArgumentError>(factory);
    const std::string byReader = refusal<FieldError>(reader);
    // rfind with position 0 matches at the beginning alone, and the space keeps platform1 from
    // matching platform1.position. The text "accepted" fails here too. ASSERT leaves this helper
    // before substr cuts a message that does not begin with the name.
    ASSERT_EQ(byFactory.rfind(argument + " ", 0), 0u) << what << ": " << byFactory;
    ASSERT_EQ(byReader.rfind(field + " ", 0), 0u) << what << ": " << byReader;
    // With the names cut off, what follows platform1.position in one message and
    // platforms[0].position in the other has to agree word for word.
    EXPECT_EQ(byFactory.substr(argument.size()), byReader.substr(field.size())) << what;
}

TEST(Registry, EveryModelHasAFixture) {
    ASSERT_EQ(models().size(), FIXTURES.size());
    for (std::size_t k = 0; k < FIXTURES.size(); ++k) {
        const ModelDescription& model = models()[k];
        EXPECT_EQ(model.model, FIXTURES[k].model);
        EXPECT_EQ(model.tag, modelTag(model.model));
        // Addresses are compared: findModel has to return the record inside models(), not a copy
        // of it.
        EXPECT_EQ(findModel(model.tag), &model);
        EXPECT_EQ(model.platformCount, static_cast<int>(FIXTURES[k].platforms.size()));
        EXPECT_EQ(model.sites.size(), FIXTURES[k].sites.size());
        // The fixture is valid, read either way, and the same system.
        const Scenario scenario = parseScenario(scenarioOf(model, FIXTURES[k]));
        const System made = System::make(model.model, FIXTURES[k].platforms, FIXTURES[k].sites,
                                         FIXTURES[k].quantities);
        // The text after << is evaluated only when the check fails, and then warnings[0] exists.
        EXPECT_TRUE(scenario.warnings.empty()) << model.tag << ": " << scenario.warnings[0];
        for (const QuantityDescription& q : model.quantities) {
            EXPECT_EQ(scenario.system.quantities().*q.member, made.quantities().*q.member);
        }
        EXPECT_EQ(scenario.siteNames.size(), model.sites.size());
        // The budget's parts are the registry's sources.
        const Budget budget = budgetMap(made, Grid({0, 0, 110, 110}, 1));
        ASSERT_EQ(budget.parts.size(), model.sources.size()) << model.tag;
        for (std::size_t n = 0; n < model.sources.size(); ++n) {
            EXPECT_EQ(budget.parts[n].name, model.sources[n]);
        }
    }
}

TEST(Registry, EveryBadQuantityIsRefusedAlikeByTheFactoryAndTheScenario) {
    for (const Fixture& fixture : FIXTURES) {
        const ModelDescription& model = describeModel(fixture.model);
        for (const QuantityDescription& q : model.quantities) {
            // Below the range: the lowest value itself when it is excluded
            // (a carrier of 0 Hz), a wrong sign, and no number at all.
            std::vector<double> bad{q.lowest - 1e9, NAN, INFINITY};
            if (q.lowestOpen) bad.push_back(q.lowest);
            // A thousandth below zero catches a bound applied with some slack, which the value 1e9
            // below it would not show.
            if (q.lowest == 0) bad.push_back(-1e-3);
            for (const double value : bad) {
                // A fresh copy for each value keeps exactly one quantity wrong, so the refusal can
                // be checked against that field's name.
                Fixture changed = fixture;
                changed.quantities.*q.member = value;
                expectSameRefusal(
                    q.name, q.field,
                    [&] {
                        System::make(model.model, changed.platforms, changed.sites,
                                     changed.quantities);
                    },
                    [&] { parseScenario(scenarioOf(model, changed)); },
                    model.tag + " " + q.field + " = " + formatNumber(value));
            }
            // The lowest valid value is accepted, and an implausible one
            // warned of with the registry's hint.
            Fixture edge = fixture;
            // 1e-300 is positive but hardly above zero, which suits an excluded bound of zero such
            // as the carrier's.
            edge.quantities.*q.member = q.lowestOpen ? 1e-300 : q.lowest;
            EXPECT_NO_THROW(System::make(model.model, edge.platforms, edge.sites, edge.quantities));
            // Below lowest is an error, above plausibleHighest just a warning: ten times that
            // limit must still be read. Exactly one warning is expected, so the other values of
            // the fixture have to be plausible themselves.
            edge.quantities.*q.member = q.plausibleHighest * 10;
            const Scenario scenario = parseScenario(scenarioOf(model, edge));
            ASSERT_EQ(scenario.warnings.size(), 1u) << model.tag << " " << q.field;
            EXPECT_EQ(scenario.warnings[0].rfind(q.field + " of ", 0), 0u) << scenario.warnings[0];
            EXPECT_NE(scenario.warnings[0].find(q.hint), std::string::npos);
        }
    }
}

TEST(Registry, APlatformInsideTheEarthIsRefusedAlikeWithAHintForKilometres) {
    for (const Fixture& fixture : FIXTURES) {
        const ModelDescription& model = describeModel(fixture.model);
        for (std::size_t k = 0; k < fixture.platforms.size(); ++k) {
            // At 1e-3 a relay 42,164 km out lands 42 km from the centre, as if kilometres had been
            // read as metres; at 1e-4 it lands at 4.2 km. Both are inside the Earth, but the hint
            // belongs to the first alone.
            for (const double scale : {1e-3, 1e-4}) {
                Fixture changed = fixture;
                EcefPoint& p = changed.platforms[k].position;
                p = {p.x * scale, p.y * scale, p.z * scale};
                // The factory counts platforms from 1 and the scenario from 0: for k = 0 the names
                // begin with platform1 and platforms[0].
                const std::string number = std::to_string(k + 1);
                // A fixed platform is a position alone.
                const std::string argument =
                    "platform" + number + (model.moving ? ".position" : "");
                const std::string field = "platforms[" + std::to_string(k) + "].position";
                const std::string what =
                    model.tag + " " + field + " scaled by " + formatNumber(scale);
                expectSameRefusal(
                    argument, field,
                    [&] {
                        System::make(model.model, changed.platforms, changed.sites,
                                     changed.quantities);
                    },
                    [&] { parseScenario(scenarioOf(model, changed)); }, what);
                const std::string message =
                    refusal<FieldError>([&] { parseScenario(scenarioOf(model, changed)); });
                // Kilometres read as metres put a satellite deep inside,
                // yet its distance from the centre gives it away; a few
                // kilometres from the centre is no satellite in any unit.
                EXPECT_EQ(message.find("is it in kilometres?") != std::string::npos, scale > 5e-4)
                    << what << ": " << message;
            }
        }
    }
}

TEST(Registry, MakeRefusesCountsTheModelDoesNotTake) {
    const Fixture& dtfo = FIXTURES[1];
    // 2DFO takes no sites, so the empty list is right and the number of platforms is the sole
    // fault.
    EXPECT_EQ(refusal<ArgumentError>([&] {
                  System::make(Model::frequencyDifferences, dtfo.platforms, {}, dtfo.quantities);
              }),
              "platforms must hold 3 platforms for model 2DFO, got 2");
    // Now the two platforms are right and the site is lacking. The message has "1 site" in the
    // singular, against "3 platforms" above.
    EXPECT_EQ(refusal<ArgumentError>([&] {
                  System::make(Model::timeAndFrequency, dtfo.platforms, {}, dtfo.quantities);
              }),
              "sites must hold 1 site for model DTFO, got 0");
}

TEST(Registry, TheJsonHoldsEveryModelAsTheRecordsDo) {
    const Document registry = parseJson(registryJson());
    const std::vector<Document>& listed = registry.find("models")->items();
    ASSERT_EQ(listed.size(), models().size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const ModelDescription& model = models()[k];
        const Document& entry = listed[k];
        EXPECT_EQ(entry.find("tag")->asText(), model.tag);
        EXPECT_EQ(entry.find("platforms")->find("count")->asNumber(), model.platformCount);
        EXPECT_EQ(entry.find("platforms")->find("moving")->asBoolean(), model.moving);
        EXPECT_EQ(entry.find("measurements")->items().size(), model.measurements.size());
        const std::vector<Document>& quantities = entry.find("quantities")->items();
        ASSERT_EQ(quantities.size(), model.quantities.size());
        for (std::size_t n = 0; n < quantities.size(); ++n) {
            const QuantityDescription& q = model.quantities[n];
            EXPECT_EQ(quantities[n].find("field")->asText(), q.field);
            EXPECT_EQ(quantities[n].find("python")->asText(), q.pythonName);
            EXPECT_EQ(quantities[n].find("unit")->asText(), q.unit);
            EXPECT_EQ(quantities[n].find("plausible")->items()[1].asNumber(), q.plausibleHighest);
        }
        // Every quantity that is an error belongs to one of the budget's parts.
        for (const QuantityDescription& q : model.quantities) {
            // A quantity without a source has no part in the budget and is passed over. For the
            // others the source has to be spelt as in the model's list.
            if (q.source.empty()) continue;
            EXPECT_NE(std::find(model.sources.begin(), model.sources.end(), q.source),
                      model.sources.end())
                << model.tag << " " << q.name;
        }
    }
}

// A 2DFO scenario whose first platform is given by `first` (JSON text),
// the other two by the Kepler elements of examples/kepler-2dfo.toml.
std::string withFirstPlatform(const std::string& first) {
    // RAAN in capitals marks the place to fill. The key "raan" is in small letters, so find()
    // skips it and meets the value.
    const std::string kepler =
        R"({"kepler": {"semiMajorAxis": 7178137.0, "eccentricity": 0.001, "inclination": 98.6, )"
        R"("raan": RAAN, "argumentOfPerigee": 90.0, "meanAnomaly": -45.155}})";
    // Works on a copy, so the pattern stays whole for the next platform. The two orbits differ in
    // this angle alone, by 2.219 degrees.
    const auto at = [&](const std::string& raan) {
        std::string text = kepler;
        text.replace(text.find("RAAN"), 4, raan);
        return text;
    };
    // first is inserted as it stands and has to be a complete JSON object. With the two satellites
    // after it the list reaches the three platforms that 2DFO needs.
    return R"({"model": "2DFO", "frequency": 1e9, "epoch": "2024-03-21T10:00:00Z", )"
           R"("errors": {"sigmaFreq": 0.1, "sigmaPos": 10.0, "sigmaVel": 0.01}, "platforms": [)" +
           first + ", " + at("347.075") + ", " + at("349.294") + "]}";
}

TEST(Registry, ThePlatformFormsAreThoseTheReaderTakes) {
    // A valid table of each table form, its fields in the registry's order.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"geodetic", {"9.0", "45.0", "9000.0"}},
        {"geostationary", {"10.0", "0.05", "0.01"}},
        {"kepler", {"7178137.0", "0.001", "98.6", "348.055", "90.0", "-44.542"}},
    };
    std::vector<std::string> names;
    for (const PlatformFormDescription& form : platformForms()) names.push_back(form.form);
    EXPECT_EQ(names,
              (std::vector<std::string>{"position", "geodetic", "geostationary", "tle", "kepler"}));
    for (const auto& entry : tables) {
        // Named copies: lambdas do not capture structured bindings before C++20.
        const std::string& name = entry.first;
        const auto& values = entry.second;
        // begin() and end() come from separate calls and form is used long afterwards, so
        // platformForms() has to hand out the same list each time, not a copy.
        const auto form =
            std::find_if(platformForms().begin(), platformForms().end(),
                         [&](const PlatformFormDescription& f) { return f.form == name; });
        ASSERT_NE(form, platformForms().end()) << name;
        ASSERT_EQ(form->fields.size(), values.size()) << name;
        // The fields but `left`, and `extra` when given.
        const auto table = [&](std::size_t left, const std::string& extra) {
            std::string text = "{\"" + name + "\": {";
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k == left) continue;
                // An opening brace at the end means that no field has been written yet. Testing k
                // == 0 would not do: with field 0 left out, the table would begin with a comma.
                text += (text.back() == '{' ? "\"" : ", \"") + form->fields[k].name +
                        "\": " + values[k];
            }
            if (!extra.empty()) text += ", " + extra;
            return text + "}}";
        };
        const auto read = [&](const std::string& first) {
            return refusal<FieldError>([&] { parseScenario(parseJson(withFirstPlatform(first))); });
        };
        EXPECT_EQ(read(table(values.size(), "")), "accepted") << name;
        std::string known;
        for (const FormFieldDescription& field : form->fields)
            known += (known.empty() ? "" : ", ") + field.name;
        EXPECT_EQ(read(table(values.size(), "\"nope\": 1")),
                  "platforms[0]." + name + ".nope is not a known field (known: " + known + ")");
        for (std::size_t k = 0; k < values.size(); ++k) {
            const std::string field = "platforms[0]." + name + "." + form->fields[k].name;
            // One field is dropped at a time: a required one must be reported as missing under its
            // full path, an optional one must leave the scenario readable.
            EXPECT_EQ(read(table(k, "")),
                      form->fields[k].required ? field + " is missing" : "accepted")
                << field;
        }
    }
}

TEST(Registry, TheJsonHoldsThePlatformFormsAsTheRecordsDo) {
    const Document registry = parseJson(registryJson());
    const std::vector<Document>& listed = registry.find("forms")->items();
    ASSERT_EQ(listed.size(), platformForms().size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const PlatformFormDescription& form = platformForms()[k];
        EXPECT_EQ(listed[k].find("form")->asText(), form.form);
        EXPECT_EQ(listed[k].find("list")->asBoolean(), form.list);
        const std::vector<Document>& fields = listed[k].find("fields")->items();
        ASSERT_EQ(fields.size(), form.fields.size());
        for (std::size_t n = 0; n < fields.size(); ++n) {
            EXPECT_EQ(fields[n].find("name")->asText(), form.fields[n].name);
            EXPECT_EQ(fields[n].find("unit")->asText(), form.fields[n].unit);
            EXPECT_EQ(fields[n].find("required")->asBoolean(), form.fields[n].required);
            EXPECT_EQ(fields[n].find("text")->asBoolean(), form.fields[n].text);
        }
        const Document* companion = listed[k].find("companion");
        // The member companion is present for every form and null where there is none, so both
        // sides have to be true or both false.
        EXPECT_EQ(companion->kind() == Document::Kind::null, form.companion.empty()) << form.form;
        if (!form.companion.empty()) {
            EXPECT_EQ(companion->find("name")->asText(), form.companion);
            // Just the number of the companion's fields is compared here, not their names or
            // units.
            EXPECT_EQ(companion->find("fields")->items().size(), form.companionFields.size());
        }
    }
}

}  // namespace
