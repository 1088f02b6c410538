// The C++ API for the planner page (embind). Thin on purpose: the checks,
// their messages and every number come from the C++ API; here its values
// become JavaScript's. No exception leaves: a bad scenario or argument
// comes back as {field, message}, the message being the one the command
// line prints.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "velmora.hpp"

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

// A scenario read replaces the one held only once it has parsed: the move
// that replaces it cannot fail.
static_assert(std::is_nothrow_move_constructible_v<Scenario> &&
              std::is_nothrow_move_assignable_v<Scenario>);

// One scenario at a time, the last that parsed.
class Planner {
public:
    // Reads a scenario's JSON text as the command line reads a .json file.
    // On success the scenario replaces the one held, and the result
    // describes it as parsed; on failure the one held stays.
    val read(const std::string& text) {
        return guarded([&] {
            scenario_ = parseScenario(parseJson(text));
            return describe(*scenario_);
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

    // The GDOP map of the scenario held over an area at a step (degrees),
    // with the scenario's elevation mask, on one thread.
    val map(double latStart, double latEnd, double lonStart, double lonEnd, double step) const {
        return guarded([&] {
            const Grid grid({latStart, latEnd, lonStart, lonEnd}, step);
            MapOptions options;
            options.threads = 1;
            options.elevationMask = held().elevationMask;
            const Map map = gdopMap(held().system, grid, options);
            val result = val::object();
            result.set("rows", static_cast<double>(map.rows()));
            result.set("columns", static_cast<double>(map.columns()));
            result.set("latitudes", doubles(grid.latitudes()));
            result.set("longitudes", doubles(grid.outputLongitudes()));
            result.set("continuousLongitudes", doubles(grid.longitudes()));
            result.set("gdop", copied("Float64Array", map.values(), map.size()));
            result.set("hidden", copied("Uint8Array", map.hiddenValues(), map.size()));
            return result;
        });
    }

    // The fix and the `probability` ellipse of an emitter at a point.
    val probe(double longitude, double latitude, double probability) const {
        return guarded([&] {
            return ellipseEntry(errorEllipse(held().system, {longitude, latitude}, probability,
                                             held().elevationMask));
        });
    }

    // Every ellipse of the scenario's emitters: the 629 outline points of
    // the C export, the polygon rings, the numbers, and why there is no
    // outline where there is none.
    val ellipses() const {
        return guarded([&] {
            val list = val::array();
            for (const ScenarioEmitter& emitter : held().emitters) {
                for (const double probability : emitter.probabilities) {
                    const Ellipse ellipse = errorEllipse(held().system, emitter.position,
                                                         probability, held().elevationMask);
                    val entry = ellipseEntry(ellipse);
                    entry.set("name", emitter.name);
                    entry.set("outline", pointList(ellipse.outline()));
                    val rings = val::array();
                    for (const auto& ring : ellipse.rings()) {
                        rings.call<void>("push", pointList(ring));
                    }
                    entry.set("rings", rings);
                    list.call<void>("push", entry);
                }
            }
            return list;
        });
    }

private:
    const Scenario& held() const {
        if (!scenario_) throw std::logic_error("no scenario has been read");
        return *scenario_;
    }

    static val describe(const Scenario& scenario) {
        const System& system = scenario.system;
        val result = val::object();
        result.set("model", std::string(modelTag(system.model())));
        result.set("title", scenario.title);
        val platforms = val::array();
        for (int k = 0; k < system.platformCount(); ++k) {
            const PlatformState& state = system.platform(k);
            val platform = site(scenario.platformNames[static_cast<std::size_t>(k)],
                                geodeticOf(state.position));
            platform.set("position", xyz(state.position));
            platform.set("velocity", xyz(state.velocity));
            platforms.call<void>("push", platform);
        }
        result.set("platforms", platforms);
        if (system.hasStation())
            result.set("station", site(scenario.stationName, system.station()));
        if (system.hasReference()) {
            result.set("reference", site(scenario.referenceName, system.reference()));
        }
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
        val warnings = val::array();
        for (const std::string& warning : scenario.warnings) warnings.call<void>("push", warning);
        result.set("warnings", warnings);
        // Why no emitter has a fix anywhere, where the system tells it.
        result.set("singularCause", singularCause(system));
        return result;
    }

    std::optional<Scenario> scenario_;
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

}  // namespace

EMSCRIPTEN_BINDINGS(velmora) {
    emscripten::class_<Planner>("Planner")
        .constructor<>()
        .function("read", &Planner::read)
        .class_function("decode", &Planner::decode)
        .function("map", &Planner::map)
        .function("probe", &Planner::probe)
        .function("ellipses", &Planner::ellipses);
    emscripten::function("movedPlatform", &movedPlatform);
    emscripten::constant("version", std::string(VELMORA_VERSION_STRING));
}
