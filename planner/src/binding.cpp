// The C++ API for the planner page (embind). Thin on purpose: the checks,
// their messages and every number come from the C++ API; here its values
// become JavaScript's. No exception leaves: a bad scenario or argument
// comes back as {field, message}, the message being the one the command
// line prints.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "velmora.hpp"
#include "velmora/colours.hpp"
#include "velmora/contours.hpp"
#include "velmora/epoch_summary.hpp"
#include "velmora/general.hpp"
#include "velmora/geojson.hpp"
#include "velmora/levels.hpp"
#include "velmora/registry.hpp"

using emscripten::val;
using namespace velmora;

namespace {

val failure(const std::string& field, const std::string& message) {
    val result = val::object();
    result.set("field", field);
    result.set("message", message);
    return result;
}

// The value that `compute` returns, or the failure that it throws.
template <class Compute>
val guarded(Compute&& compute) {
    try {
        return compute();
    } catch (const FieldError& error) {
        return failure(error.field(), error.what());
    } catch (const ArgumentError& error) {
        return failure(error.argument(), error.what());
    } catch (const std::bad_alloc&) {
        return failure("", "out of memory");
    } catch (const std::exception& error) {
        return failure("", error.what());
    }
}

// A JavaScript typed array holding a copy of `count` values.
template <class T>
val copied(const char* arrayType, const T* values, std::size_t count) {
    val array = val::global(arrayType).new_(count);
    array.call<void>("set", val(emscripten::typed_memory_view(count, values)));
    return array;
}

val doubles(const std::vector<double>& values) {
    return copied("Float64Array", values.data(), values.size());
}

val bytes(const std::vector<std::uint8_t>& values) {
    return copied("Uint8Array", values.data(), values.size());
}

// A JavaScript array or typed array of numbers.
std::vector<double> numbersOf(const val& array) {
    return emscripten::convertJSArrayToNumberVector<double>(array);
}

val lonLat(double longitude, double latitude) {
    val point = val::array();
    point.call<void>("push", longitude);
    point.call<void>("push", latitude);
    return point;
}

val pointList(const std::vector<EmitterPosition>& points) {
    val list = val::array();
    for (const EmitterPosition& point : points) {
        list.call<void>("push", lonLat(point.longitude, point.latitude));
    }
    return list;
}

// Lines as Float64Arrays of longitude, latitude, longitude, ...
val flatLines(const std::vector<Line>& lines) {
    val list = val::array();
    std::vector<double> flat;
    for (const Line& line : lines) {
        flat.clear();
        for (const EmitterPosition& point : line) {
            flat.push_back(point.longitude);
            flat.push_back(point.latitude);
        }
        list.call<void>("push", doubles(flat));
    }
    return list;
}

val site(const std::string& name, const GeodeticPoint& point) {
    val result = val::object();
    result.set("name", name);
    result.set("longitude", point.longitude);
    result.set("latitude", point.latitude);
    return result;
}

// [x, y, z] of an ECEF position or velocity.
val xyz(const EcefPoint& point) { return doubles({point.x, point.y, point.z}); }

val numbers(const EllipseNumbers& numbers) {
    val result = val::object();
    result.set("probability", numbers.probability);
    result.set("semiMajor", numbers.semiMajor);
    result.set("semiMinor", numbers.semiMinor);
    result.set("orientation", numbers.orientation);
    result.set("cep50", numbers.cep50);
    return result;
}

// The numbers of an ellipse with the GDOP of its fix, why there is no
// fix ('' with one: then the numbers are NaN) and why it has no outline
// where it has none.
val ellipseEntry(const Ellipse& ellipse) {
    val result = numbers(ellipse.numbers());
    result.set("gdop", ellipse.fix().gdop);
    result.set("noFix", ellipse.fix().noFix);
    result.set("problem", ellipse.problem());
    return result;
}

// SGP4 in the page: `propagate(line1, line2, minutes)` of JavaScript gives
// the TEME state [x, y, z, vx, vy, vz] (m, m/s) of a TLE's satellite
// `minutes` after the epoch of its elements, or the text of why it cannot.
// None without a function.
TlePropagator pagePropagator(const val& propagate) {
    if (propagate.isUndefined() || propagate.isNull()) return {};
    return [propagate](const TwoLineElements& tle, double utcSeconds) {
        const val state = propagate(tle.line1, tle.line2, (utcSeconds - tle.epoch) / 60.0);
        if (state.isString()) throw std::runtime_error(state.as<std::string>());
        const std::vector<double> values = numbersOf(state);
        if (values.size() != 6) throw std::runtime_error("SGP4 gives no state");
        return PlatformState{{values[0], values[1], values[2]}, {values[3], values[4], values[5]}};
    };
}

// Each platform's name, form, whether it moves, and sub-point with its
// ECEF state.
val platformList(const ScenarioSetting& scenario, const std::vector<PlatformState>& states) {
    val platforms = val::array();
    for (std::size_t k = 0; k < states.size(); ++k) {
        val platform = site(scenario.platformNames[k], geodeticOf(states[k].position));
        platform.set("form", std::string(formName(scenario.platforms[k])));
        platform.set("moves", movesOverTime(scenario.platforms[k]));
        platform.set("position", xyz(states[k].position));
        platform.set("velocity", xyz(states[k].velocity));
        platforms.call<void>("push", platform);
    }
    return platforms;
}

// The metric of a name as the command line's --metric takes it: "gdop",
// "cep50" or "semimajor".
Metric metricNamed(const std::string& name) {
    for (const Metric metric : {Metric::gdop, Metric::cep50, Metric::semiMajor}) {
        if (name == metricName(metric)) return metric;
    }
    throw ArgumentError("metric", std::numeric_limits<double>::quiet_NaN(),
                        "one of gdop, cep50, semimajor (got \"" + name + "\")");
}

// The probability of the ellipse whose semi-major axis a semimajor map
// shows, as the command line maps it.
constexpr double MAPPED_PROBABILITY = 0.5;

// A scenario read replaces the one held only once it has parsed: the move
// that replaces it cannot fail.
static_assert(std::is_nothrow_move_constructible_v<Scenario> &&
              std::is_nothrow_move_assignable_v<Scenario>);

// One scenario at a time, the last that parsed, at its epoch or at one of
// the epochs of its time span.
class Planner {
public:
    Planner() = default;
    // With SGP4 for the platforms given by TLE (pagePropagator).
    explicit Planner(const val& propagate) : propagator_(pagePropagator(propagate)) {}

    // Reads a scenario's JSON text as the command line reads a .json file.
    // On success the scenario replaces the one held, at its epoch, and the
    // result describes it as parsed; on failure the one held stays.
    // A document whose model is "general" is read as a general scenario.
    val read(const std::string& text) {
        return guarded([&] {
            const Document document = parseJson(text);
            const Document* model = document.find("model");
            val description = model != nullptr && model->kind() == Document::Kind::text &&
                                      model->asText() == "general"
                                  ? readGeneral(document)
                                  : readDefined(document);
            system_.reset();
            generalSystem_.reset();
            return description;
        });
    }

    // The instants of the scenario's time span (its epoch alone without
    // one, none without either) as ISO 8601 UTC text.
    val epochs() const {
        return guarded([&] {
            val list = val::array();
            for (const double instant : setting().epochs) list.call<void>("push", utcText(instant));
            return list;
        });
    }

    // The maps, ellipses and the readout from now on at epoch `index` of
    // epochs(), or at the scenario's epoch for -1: the platforms then, as
    // describe() gives them.
    val setEpoch(int index) {
        return guarded([&] {
            const ScenarioSetting& scenario = setting();
            if (index == -1) {
                system_.reset();
                generalSystem_.reset();
                return platformList(scenario, platformStates());
            }
            if (index < 0 || static_cast<std::size_t>(index) >= scenario.epochs.size()) {
                throw ArgumentError("epoch", index,
                                    "must be -1 or an index of the " +
                                        std::to_string(scenario.epochs.size()) + " epochs");
            }
            const double instant = scenario.epochs[static_cast<std::size_t>(index)];
            if (general_) {
                generalSystem_.emplace(general_->systemAt(instant, propagator_));
            } else {
                system_.emplace(held().systemAt(instant, propagator_));
            }
            return platformList(scenario, platformStates());
        });
    }

    // The sub-points of each platform that moves at every epoch: {name,
    // points: Float64Array of longitude, latitude, ...}, the ground tracks.
    val tracks() const {
        return guarded([&] {
            const ScenarioSetting& scenario = setting();
            std::vector<std::vector<double>> points(scenario.platforms.size());
            for (const double instant : scenario.epochs) {
                const std::vector<PlatformState> states = scenario.platformStatesAt(instant, propagator_);
                for (std::size_t k = 0; k < states.size(); ++k) {
                    const GeodeticPoint point = geodeticOf(states[k].position);
                    points[k].push_back(point.longitude);
                    points[k].push_back(point.latitude);
                }
            }
            val list = val::array();
            for (std::size_t k = 0; k < points.size(); ++k) {
                if (!movesOverTime(scenario.platforms[k])) continue;
                val track = val::object();
                track.set("name", scenario.platformNames[k]);
                track.set("points", doubles(points[k]));
                list.call<void>("push", track);
            }
            return list;
        });
    }

    // Whether JSON text decodes, as the command line decodes a .json file
    // before it reads the scenario: nothing, or the failure.
    static val decode(const std::string& text) {
        return guarded([&] {
            parseJson(text);
            return val::undefined();
        });
    }

    // The map of `metric` ("gdop", "cep50" or "semimajor" of the 50%
    // ellipse) of the scenario held over an area at a step (degrees), with
    // the scenario's elevation mask, on one thread.
    // The map is held for its levels, colours and contour lines.
    val map(double latStart, double latEnd, double lonStart, double lonEnd, double step,
            const std::string& metric) {
        return guarded([&] {
            const Grid grid({latStart, latEnd, lonStart, lonEnd}, step);
            const Metric chosen = metricNamed(metric);
            MapOptions options;
            options.threads = 1;
            options.elevationMask = setting().elevationMask;
            if (general_) {
                map_ = generalMetricMap(generalSystem(), grid, chosen, MAPPED_PROBABILITY,
                                        general_->surface, options)
                           .gdop;
            } else {
                map_ = metricMap(system(), grid, chosen, MAPPED_PROBABILITY, options);
            }
            metric_ = chosen;
            return mapEntry(*map_);
        });
    }

    // What the epochs' maps of the last map's grid give at each node, as
    // summariseEpochs sums them up: `values` holds `epochs` maps of the
    // grid's nodes (m, NaN: no fix), epoch after epoch; `statistic` is
    // "best", "worst", "median", "coverage" (the share of the epochs with
    // a fix) or "below" (the share below `threshold`, m). The summary is
    // held as the last map, for its levels, colours and contour lines, and
    // given as map() gives a map, no platform hidden.
    val summarise(const val& values, double epochs, const std::string& statistic,
                  double threshold) {
        return guarded([&] {
            const std::vector<double> stack = numbersOf(values);
            const Grid grid = mapHeld().grid();
            const std::size_t nodes = mapHeld().size();
            if (epochs < 1 || stack.size() != static_cast<std::size_t>(epochs) * nodes) {
                throw ArgumentError("values", static_cast<double>(stack.size()),
                                    "must hold a map of the grid's nodes for each epoch");
            }
            const bool shareBelow = statistic == "below";
            EpochSummary summary = summariseEpochs(
                stack.data(), static_cast<std::size_t>(epochs), nodes,
                shareBelow ? threshold : std::numeric_limits<double>::quiet_NaN());
            const std::vector<double>* chosen = statistic == "best"       ? &summary.best
                                                : statistic == "worst"    ? &summary.worst
                                                : statistic == "median"   ? &summary.median
                                                : statistic == "coverage" ? &summary.coverage
                                                : shareBelow              ? &summary.below
                                                                          : nullptr;
            if (chosen == nullptr) {
                throw ArgumentError("statistic", std::numeric_limits<double>::quiet_NaN(),
                                    "must be best, worst, median, coverage or below, got \"" +
                                        statistic + "\"");
            }
            auto held = std::make_unique<double[]>(nodes);
            std::copy(chosen->begin(), chosen->end(), held.get());
            map_.emplace(grid, std::move(held), std::make_unique<Hidden[]>(nodes));
            return mapEntry(*map_);
        });
    }

    // The contour levels of the last map, as the command line's --levels
    // and --gdop-range choose them: `explicitLevels` (m) when any are given,
    // else round levels over `range` ([low, high], m) when given, else over
    // the map's values. {levels, logarithmic, labels, positions (of each
    // level on the colour scale)}.
    val levels(const val& explicitLevels, const val& range) const {
        return guarded([&] {
            return levelsOf(mapHeld().values(), mapHeld().size(), explicitLevels, range);
        });
    }

    // The levels as levels() chooses them, over `values` (m, any number:
    // the maps of a time span's epochs, for one scale over the span).
    static val levelsOver(const val& values, const val& explicitLevels, const val& range) {
        return guarded([&] {
            const std::vector<double> over = numbersOf(values);
            return levelsOf(over.data(), over.size(), explicitLevels, range);
        });
    }

    // The colour of every node of the last map on the scale of `levels`
    // (logarithmic or not): r, g, b each, row-major.
    val colours(const val& levels, bool logarithmic) const {
        return guarded([&] {
            const ColourScale scale = colourScale({numbersOf(levels), logarithmic});
            return bytes(coloursOf(scale, mapHeld().values(), mapHeld().size()));
        });
    }

    // The contour lines of the last map at each of `levels`: for each, its
    // lines as Float64Arrays of longitude, latitude, ... in the map's
    // continuous longitudes.
    val contours(const val& levels) const {
        return guarded([&] {
            val list = val::array();
            for (const ContourLevel& contour : contourLines(mapHeld(), numbersOf(levels))) {
                list.call<void>("push", flatLines(contour.lines));
            }
            return list;
        });
    }

    // The contour lines of the last map at `levels` as GeoJSON text, as the
    // command line writes them, named by the map's metric.
    val geojson(const val& levels) const {
        return guarded([&] {
            return val(contourGeoJson(contourLines(mapHeld(), numbersOf(levels)), metric_));
        });
    }

    // The fix and the `probability` ellipse of an emitter at a point.
    val probe(double longitude, double latitude, double probability) const {
        return guarded([&] {
            return ellipseEntry(ellipseAt({longitude, latitude}, probability));
        });
    }

    // Every ellipse of the scenario's emitters: the 629 outline points of
    // the C export, the polygon rings, the numbers, and why there is no
    // outline where there is none.
    val ellipses() const {
        return guarded([&] {
            val list = val::array();
            for (const EmitterEllipse& named : emitterEllipses()) {
                const Ellipse& ellipse = named.ellipse;
                val entry = ellipseEntry(ellipse);
                entry.set("name", named.emitter);
                entry.set("outline", pointList(ellipse.outline()));
                val rings = val::array();
                for (const auto& ring : ellipse.rings()) rings.call<void>("push", pointList(ring));
                entry.set("rings", rings);
                list.call<void>("push", entry);
            }
            return list;
        });
    }

    // The same ellipses as GeoJSON text, as the command line writes them.
    val ellipseGeojson() const {
        return guarded([&] { return val(ellipseGeoJson(emitterEllipses())); });
    }

private:
    // The scenario of a defined model that `document` describes, held
    // from now on: its description.
    val readDefined(const Document& document) {
        Scenario scenario = parseScenario(document, propagator_);
        val description = describe(scenario);
        scenario_ = std::move(scenario);
        general_.reset();
        return description;
    }

    // The general scenario that `document` describes, held from now on:
    // its description. The page reads no GeoTIFF, so one on a DEM is
    // refused.
    val readGeneral(const Document& document) {
        auto general =
            std::make_shared<const GeneralScenario>(parseGeneralScenario(document, propagator_));
        if (!general->demFile.empty()) {
            throw FieldError("surface.dem", "surface.dem: the planner reads no DEM; map \"" +
                                                general->demFile + "\" with the velmora command line");
        }
        val description = describeGeneral(*general);
        general_ = std::move(general);
        scenario_.reset();
        return description;
    }

    // The ellipse of every emitter of the scenario at each of its
    // probabilities, with the scenario's elevation mask.
    std::vector<EmitterEllipse> emitterEllipses() const {
        std::vector<EmitterEllipse> ellipses;
        for (const ScenarioEmitter& emitter : setting().emitters) {
            for (const double probability : emitter.probabilities) {
                ellipses.push_back({emitter.name, ellipseAt(emitter.position, probability)});
            }
        }
        return ellipses;
    }

    // The `probability` ellipse of an emitter at a point, with the
    // scenario's elevation mask (and a general scenario's surface), at the
    // epoch set.
    Ellipse ellipseAt(const EmitterPosition& emitter, double probability) const {
        if (general_) {
            return generalErrorEllipse(generalSystem(), emitter, probability, general_->surface,
                                       general_->elevationMask);
        }
        return errorEllipse(system(), emitter, probability, held().elevationMask);
    }

    const ScenarioSetting& setting() const {
        if (general_) return *general_;
        return held();
    }

    const Scenario& held() const {
        if (!scenario_) throw std::logic_error("no scenario has been read");
        return *scenario_;
    }

    // The systems at the epoch set, else the scenario's.
    const System& system() const { return system_ ? *system_ : held().system; }
    const GeneralSystem& generalSystem() const {
        return generalSystem_ ? *generalSystem_ : general_->system;
    }

    // Every platform's state in the system at the epoch set.
    std::vector<PlatformState> platformStates() const {
        return general_ ? generalStates(generalSystem()) : systemStates(system());
    }

    static std::vector<PlatformState> systemStates(const System& system) {
        std::vector<PlatformState> states;
        for (int k = 0; k < system.platformCount(); ++k) states.push_back(system.platform(k));
        return states;
    }

    static std::vector<PlatformState> generalStates(const GeneralSystem& system) {
        std::vector<PlatformState> states;
        for (const GeneralPlatform& platform : system.description().platforms) {
            states.push_back(platform.state);
        }
        return states;
    }

    static val levelsOf(const double* values, std::size_t count, const val& explicitLevels,
                        const val& range) {
        std::optional<ValueRange> over;
        if (!range.isUndefined() && !range.isNull()) {
            const std::vector<double> bounds = numbersOf(range);
            if (bounds.size() != 2) {
                throw ArgumentError("range", std::numeric_limits<double>::quiet_NaN(),
                                    "two numbers, low and high");
            }
            over = ValueRange{bounds[0], bounds[1]};
        }
        const std::vector<double> chosen = explicitLevels.isUndefined() || explicitLevels.isNull()
                                               ? std::vector<double>{}
                                               : numbersOf(explicitLevels);
        return scale(contourLevels(values, count, over, chosen));
    }

    // A map as map() gives it: its grid, values and hidden platforms.
    static val mapEntry(const Map& map) {
        const Grid& grid = map.grid();
        val result = val::object();
        result.set("rows", static_cast<double>(map.rows()));
        result.set("columns", static_cast<double>(map.columns()));
        result.set("latitudes", doubles(grid.latitudes()));
        result.set("longitudes", doubles(grid.outputLongitudes()));
        result.set("continuousLongitudes", doubles(grid.longitudes()));
        result.set("gdop", copied("Float64Array", map.values(), map.size()));
        result.set("hidden", copied("Uint8Array", map.hiddenValues(), map.size()));
        return result;
    }

    const Map& mapHeld() const {
        if (!map_) throw std::logic_error("no map has been computed");
        return *map_;
    }

    static val scale(const Levels& levels) {
        const ColourScale colours = colourScale(levels);
        std::vector<double> positions;
        val labels = val::array();
        for (const double level : levels.values) {
            positions.push_back(scalePosition(colours, level));
            labels.call<void>("push", levelLabel(level));
        }
        val result = val::object();
        result.set("levels", doubles(levels.values));
        result.set("logarithmic", levels.logarithmic);
        result.set("labels", labels);
        result.set("positions", doubles(positions));
        return result;
    }

    // What every scenario holds beside its system, as parsed: the title,
    // the platforms' names, forms and states at the epoch, the area, the
    // emitters, the mask, the instants and the warnings.
    static val describeSetting(const ScenarioSetting& scenario,
                               const std::vector<PlatformState>& states) {
        val result = val::object();
        result.set("title", scenario.title);
        result.set("platforms", platformList(scenario, states));
        if (scenario.area) {
            val area = val::object();
            area.set("latStart", scenario.area->latStart);
            area.set("latEnd", scenario.area->latEnd);
            area.set("lonStart", scenario.area->lonStart);
            area.set("lonEnd", scenario.area->lonEnd);
            area.set("step", scenario.step);
            result.set("area", area);
        }
        val emitters = val::array();
        for (const ScenarioEmitter& emitter : scenario.emitters) {
            val entry = val::object();
            entry.set("name", emitter.name);
            entry.set("longitude", emitter.position.longitude);
            entry.set("latitude", emitter.position.latitude);
            entry.set("probabilities", doubles(emitter.probabilities));
            emitters.call<void>("push", entry);
        }
        result.set("emitters", emitters);
        result.set("elevationMask", scenario.elevationMask);
        if (scenario.epoch) result.set("epoch", utcText(*scenario.epoch));
        val warnings = val::array();
        for (const std::string& warning : scenario.warnings) warnings.call<void>("push", warning);
        result.set("warnings", warnings);
        return result;
    }

    static val describe(const Scenario& scenario) {
        const System& system = scenario.system;
        val result = describeSetting(scenario, systemStates(system));
        result.set("model", std::string(modelTag(system.model())));
        if (system.hasStation())
            result.set("station", site(scenario.stationName, system.station()));
        if (system.hasReference()) {
            result.set("reference", site(scenario.referenceName, system.reference()));
        }
        // Why no emitter has a fix anywhere, where the system tells it.
        result.set("singularCause", singularCause(system));
        return result;
    }

    // A general scenario as parsed: besides the setting, its reference
    // stations and the sigmas its signal gives.
    static val describeGeneral(const GeneralScenario& scenario) {
        const GeneralDescription& description = scenario.system.description();
        val result = describeSetting(scenario, generalStates(scenario.system));
        result.set("model", std::string("general"));
        val references = val::array();
        for (std::size_t k = 0; k < description.references.size(); ++k) {
            references.call<void>("push",
                                  site(scenario.referenceNames[k], description.references[k].position));
        }
        result.set("references", references);
        if (scenario.signal) {
            val signal = val::object();
            signal.set("bandwidth", scenario.signal->parameters.bandwidth);
            signal.set("integrationTime", scenario.signal->parameters.integrationTime);
            signal.set("snr", scenario.signal->snr);
            signal.set("receiverSigmaTime", scenario.signal->receiver.sigmaTime);
            signal.set("receiverSigmaFreq", scenario.signal->receiver.sigmaFreq);
            signal.set("differenceSigmaTime", scenario.signal->difference.sigmaTime);
            signal.set("differenceSigmaFreq", scenario.signal->difference.sigmaFreq);
            result.set("signal", signal);
        }
        result.set("singularCause", std::string());
        return result;
    }

    TlePropagator propagator_;
    // The scenario held: a defined model's, or a general one.
    std::optional<Scenario> scenario_;
    std::shared_ptr<const GeneralScenario> general_;
    // Its system at the epoch set, when one is.
    std::optional<System> system_;
    std::optional<GeneralSystem> generalSystem_;
    std::optional<Map> map_;  // the last map computed
    Metric metric_ = Metric::gdop;  // its metric
};

// A platform moved so that its sub-point is at longitude, latitude
// (degrees) and its height above the ellipsoid stays: the new ECEF
// position, and the velocity with the same east, north and up components
// in the local frame of the new sub-point as it had in the old one's.
val movedPlatform(double x, double y, double z, double vx, double vy, double vz, double longitude,
                  double latitude) {
    const GeodeticPoint from = geodeticOf({x, y, z});
    const GeodeticPoint to{longitude, latitude, from.height};
    const EcefPoint position = ecefOf(to);
    const EcefPoint velocity = ecefVelocityOf(enuOf({vx, vy, vz}, from), to);
    val result = val::object();
    result.set("position", xyz(position));
    result.set("velocity", xyz(velocity));
    return result;
}

// The viridis colour at each position of a scale (0 at its low end, 1 at
// its high end): r, g, b each.
val viridisColours(const val& positions) {
    std::vector<std::uint8_t> colours;
    for (const double position : numbersOf(positions)) {
        const Rgb colour = colourAt(position);
        colours.insert(colours.end(), colour.begin(), colour.end());
    }
    return bytes(colours);
}

// Lines, each point joined to the next the short way round, as pieces in
// [-180, 180] cut at the antimeridian: the lines' points as longitude,
// latitude, ... and the number of points of each in, the pieces' the same
// way out ({points, counts}), all in one call.
val antimeridianCut(const val& flatPoints, const val& pointCounts) {
    const std::vector<double> points = numbersOf(flatPoints);
    std::vector<double> pieces;
    std::vector<double> counts;
    std::size_t at = 0;
    for (const double count : numbersOf(pointCounts)) {
        Line line(static_cast<std::size_t>(count));
        for (EmitterPosition& point : line) {
            point = {points.at(at), points.at(at + 1)};
            at += 2;
        }
        for (const Line& piece : antimeridianPieces(line)) {
            counts.push_back(static_cast<double>(piece.size()));
            for (const EmitterPosition& point : piece) {
                pieces.push_back(point.longitude);
                pieces.push_back(point.latitude);
            }
        }
    }
    val result = val::object();
    result.set("points", doubles(pieces));
    result.set("counts", doubles(counts));
    return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(velmora) {
    emscripten::class_<Planner>("Planner")
        .constructor<>()
        .constructor<const val&>()
        .function("read", &Planner::read)
        .function("epochs", &Planner::epochs)
        .function("setEpoch", &Planner::setEpoch)
        .function("tracks", &Planner::tracks)
        .class_function("decode", &Planner::decode)
        .function("map", &Planner::map)
        .function("probe", &Planner::probe)
        .function("ellipses", &Planner::ellipses)
        .function("ellipseGeojson", &Planner::ellipseGeojson)
        .function("summarise", &Planner::summarise)
        .function("levels", &Planner::levels)
        .class_function("levelsOver", &Planner::levelsOver)
        .function("colours", &Planner::colours)
        .function("contours", &Planner::contours)
        .function("geojson", &Planner::geojson);
    emscripten::function("movedPlatform", &movedPlatform);
    emscripten::function("registryJson", &registryJson);
    emscripten::function("viridisColours", &viridisColours);
    emscripten::function("antimeridianCut", &antimeridianCut);
    emscripten::constant("version", std::string(VELMORA_VERSION_STRING));
}
