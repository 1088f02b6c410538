// velmora._native: the C++ API for Python. Thin on purpose: the checks,
// the node counts, the threads and every number come from the C++ API;
// here its values become Python's. The computations run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "products.hpp"
#include "velmora.hpp"
#include "velmora/general.hpp"
#include "velmora/geojson.hpp"
#include "velmora/registry.hpp"
#include "velmora/terrain.hpp"

namespace py = pybind11;
using namespace velmora;


namespace {

// Builds the _native extension module: it converts Python arguments to the library's types, calls
// the library, and converts the results to dicts, tuples and numpy arrays. Map computations share
// one path: a PythonProgress makes the options, withoutGil runs the work with the GIL released,
// and the finished map moves into a shared_ptr that numpy views keep alive. Scenario input goes
// from Python objects through documentOf to a Document, which a reader then checks. Errors of the
// library reach Python through a translator that uses the two exception types stored here, so
// module initialisation sets them before it registers any function.
py::object argumentErrorType;
// Both types are globals because pybind11 takes an exception translator as a plain function
// pointer, so the lambda registered below can capture nothing. They are empty until the module's
// initialisation has run.
py::object fieldErrorType;

EcefPoint point3(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }
// The order is position first, then velocity: x, y, z, vx, vy, vz. tuple6 writes the same order,
// so a state read from Python and given back keeps its layout.
PlatformState state6(const std::array<double, 6>& v) {
    return {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
}
// Longitude comes first here, then latitude and height, and tuple3 gives them back in that order.
// The area of a Grid is the exception in this module: its latitudes come first.
GeodeticPoint site3(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }
std::array<double, 6> tuple6(const PlatformState& s) {
    return {s.position.x, s.position.y, s.position.z, s.velocity.x, s.velocity.y, s.velocity.z};
}
std::array<double, 3> tuple3(const GeodeticPoint& g) { return {g.longitude, g.latitude, g.height}; }

// An array over memory that `owner` holds; the array keeps it alive.
template <class T, class Owner>
py::array_t<T> view(const T* data, std::vector<py::ssize_t> shape,
                    const std::shared_ptr<Owner>& owner) {
    // A heap copy of the shared_ptr gives the array its own share of the ownership. The capsule's
    // destructor deletes that copy when numpy drops the array, which releases the share; the
    // memory goes once the last owner has gone.
    auto* keep = new std::shared_ptr<Owner>(owner);
    py::capsule release(keep, [](void* p) { delete static_cast<std::shared_ptr<Owner>*>(p); });
    // Passing the capsule as the array's base is what makes pybind11 wrap `data` in place; without
    // a base it would copy the values. No strides are given, so the memory must be contiguous and
    // row by row, with as many elements as `shape` says.
    return py::array_t<T>(shape, const_cast<T*>(data), release);
}

// Rows come first, so numpy's [row, column] matches memory that is stored row after row. The
// hidden layers are viewed with the same shape and must therefore have one entry per node as well.
std::vector<py::ssize_t> shapeOf(const Map& map) {
    return {static_cast<py::ssize_t>(map.rows()), static_cast<py::ssize_t>(map.columns())};
}

// The Map class is registered with a shared_ptr holder, and view needs a shared owner for its
// capsule, so a map on its way to Python is put into a shared_ptr. The argument is taken by value:
// callers pass a temporary or std::move to avoid copying the nodes.
std::shared_ptr<Map> held(Map map) { return std::make_shared<Map>(std::move(map)); }

// Sets the module's ArgumentError as Python's pending error: its message as
// the C++ API writes one, and the argument, the value given and the
// requirement apart.
void setArgumentError(const std::string& what, const std::string& argument, const py::object& value,
                      const std::string& requirement) {
    // Calling the type makes an instance, which is needed here because the three attributes belong
    // to this one error. The GIL must be held. The function only leaves the error pending: the
    // caller has to throw py::error_already_set, or be an exception translator, which pybind11
    // expects to end this way.
    py::object raised = argumentErrorType(what);
    raised.attr("argument") = argument;
    raised.attr("value") = value;
    raised.attr("requirement") = requirement;
    PyErr_SetObject(argumentErrorType.ptr(), raised.ptr());
}

// The Metric of its Python name; ArgumentError naming any other.
Metric metricNamed(const std::string& name) {
    // The comparison is exact, so "GDOP" is refused. A new metric needs a line here and its name
    // in the requirement text below, which is written out by hand.
    if (name == "gdop") return Metric::gdop;
    if (name == "cep50") return Metric::cep50;
    if (name == "semimajor") return Metric::semiMajor;
    const std::string requirement = "must be one of gdop, cep50, semimajor";
    const py::object given = py::str(name);
    // The Python error is set directly, not by throwing the C++ ArgumentError, because the
    // translator below passes that one's value on as a Python float, while the value here is text.
    setArgumentError("metric " + requirement + ", got " + Document::text(name).describe(),
                     "metric", given, requirement);
    // Its constructor takes over the error that setArgumentError left pending, and pybind11
    // restores it when the exception reaches the boundary. Throwing it with no error pending would
    // be a mistake, so the two calls belong together.
    throw py::error_already_set();
}

// MapOptions whose progress callback also lets Python's signals (Ctrl-C)
// stop the map: a pending signal cancels, and its exception is raised
// once the map has stopped.
struct PythonProgress {
    // May be None, in which case the progress function made by options only looks for signals.
    py::object callback;
    // Tells a stop that left a Python exception pending from any other cancellation; withoutGil
    // reads it once the computation has ended.
    bool interrupted = false;

    // Needs the GIL, since it imports threading and reads attributes. The function it stores holds
    // `this`, so the PythonProgress must stay where it is and outlive the computation; the callers
    // below keep it as a local variable next to the options.
    MapOptions options(unsigned threads, double elevationMask) {
        MapOptions options;
        options.threads = threads;
        options.elevationMask = elevationMask;
        // Signals reach the main thread alone: a map on another thread
        // without a callback (a study's) runs without taking the GIL back.
        const bool mainThread =
            PyThread_get_thread_ident() ==
            py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
        // With no callback and no signals to look for, the progress function would do nothing but
        // take the GIL, so it is left unset. On the main thread it is set even without a callback,
        // or Ctrl-C would have to wait for the map to finish.
        if (!mainThread && callback.is_none()) return options;
        options.progress = [this](std::int64_t done, std::int64_t total) {
            // The computation runs with the GIL released, so it has to be taken back before any
            // Python call. The scope covers the signal check and the callback, and ends when the
            // function returns.
            py::gil_scoped_acquire gil;
            // A nonzero result means that a signal handler has raised, for instance
            // KeyboardInterrupt, and that its exception is now pending. Returning false stops the
            // map and leaves the exception in place for withoutGil to throw.
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                return false;
            }
            if (!callback.is_none()) {
                try {
                    callback(done, total);
                } catch (py::error_already_set& error) {
                    // pybind11 took the exception away from Python when it became a C++ one.
                    // Restoring it makes it pending again, so the map can stop in the ordinary
                    // way, through Cancelled, and withoutGil can then raise the callback's own
                    // error instead.
                    error.restore();
                    interrupted = true;
                    return false;
                }
            }
            return true;
        };
        return options;
    }
};

// Runs a map computation without the GIL; a stop for Python's sake raises
// Python's own exception.
template <class Compute>
auto withoutGil(PythonProgress& progress, Compute&& compute) {
    try {
        // The release covers `compute` alone, which must therefore touch no Python object. When an
        // exception leaves the try block, the destructor takes the GIL back before the handler
        // runs, so the handler may ask Python about its pending error.
        py::gil_scoped_release release;
        return compute();
    } catch (const Cancelled&) {
        // Both conditions are needed: the flag says that this computation was stopped for Python's
        // sake, and py::error_already_set may only be built while an error is pending. Otherwise
        // Cancelled goes on as it is and becomes the module's own Cancelled exception.
        if (progress.interrupted && PyErr_Occurred() != nullptr) throw py::error_already_set();
        throw;
    }
}

Document documentOf(const py::handle& value) {
    if (value.is_none()) return Document();
    // bool has to be tested before int: Python's bool is a subclass of int, so True would
    // otherwise be taken as the integer 1.
    if (py::isinstance<py::bool_>(value)) return Document::boolean(value.cast<bool>());
    // The integer passes through a double, which is exact up to 2^53; 9007199254740993, one more
    // than that, would become 9007199254740992.
    if (py::isinstance<py::int_>(value)) return Document::integer(value.cast<double>());
    if (py::isinstance<py::float_>(value)) return Document::number(value.cast<double>());
    if (py::isinstance<py::str>(value)) return Document::text(value.cast<std::string>());
    if (py::isinstance<py::dict>(value)) {
        std::vector<Document::Field> fields;
        // Keys are turned into text with str, so a key 1 becomes the field "1". The fields keep
        // the dict's own order, and nested tables and lists are converted by recursion.
        for (const auto& item : value.cast<py::dict>()) {
            fields.emplace_back(py::str(item.first).cast<std::string>(), documentOf(item.second));
        }
        return Document::table(std::move(fields));
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        std::vector<Document> items;
        for (const auto& item : value) items.push_back(documentOf(item));
        return Document::list(std::move(items));
    }
    if (py::hasattr(value, "isoformat")) {  // TOML dates and times
        // Tested by attribute and not by type, so date, time and datetime objects are handled
        // alike and no datetime import is needed. The reader then sees plain ISO 8601 text.
        return Document::text(value.attr("isoformat")().cast<std::string>());
    }
    // The last resort for any other type: its str text becomes a text value, so documentOf accepts
    // unknown objects and leaves it to the reader of the Document to refuse them.
    return Document::text(py::str(value).cast<std::string>());
}

// convert(a, b, c) at each element of the arrays `values` (named `names`),
// broadcast against one another: three arrays of their shape, or numpy
// scalars for scalars.
template <class Convert>
py::tuple pointwise(const std::array<const char*, 3>& names,
                    const std::array<py::object, 3>& values, Convert convert) {
    using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
    std::array<Doubles, 3> in;
    for (std::size_t k = 0; k < 3; ++k) {
        // ensure returns an empty object and clears Python's error when the value cannot become an
        // array of doubles. The check below turns that into a ValueError with the argument's name,
        // which numpy's own message would lack.
        in[k] = Doubles::ensure(values[k]);
        if (!in[k]) {
            throw py::value_error(std::string(names[k]) + " must be numbers, got " +
                                  documentOf(values[k]).describe());
        }
    }
    py::tuple broadcast;
    try {
        // numpy works out the common shape: x of shape (3, 1), y of shape (4,) and a scalar z give
        // three arrays of shape (3, 4). Older numpy returns a list here and newer a tuple;
        // assigning to a py::tuple converts either one.
        broadcast = py::module_::import("numpy").attr("broadcast_arrays")(in[0], in[1], in[2]);
    } catch (const py::error_already_set&) {
        throw py::value_error(
            std::string(names[0]) + ", " + names[1] + " and " + names[2] +
            " must broadcast against one another, got shapes " +
            py::str(py::make_tuple(in[0].attr("shape"), in[1].attr("shape"), in[2].attr("shape")))
                .cast<std::string>());
    }
    // Contiguous copies of the broadcast views.
    for (std::size_t k = 0; k < 3; ++k) in[k] = Doubles::ensure(broadcast[k]);
    // Taken after broadcasting, so it is the common shape. For three scalars it is empty, which
    // still means one element.
    const std::vector<py::ssize_t> shape(in[0].shape(), in[0].shape() + in[0].ndim());
    std::array<py::array_t<double>, 3> out = {
        py::array_t<double>(shape), py::array_t<double>(shape), py::array_t<double>(shape)};
    // Plain pointers with one running index are correct only because the inputs were made
    // contiguous again: a broadcast view repeats elements by a stride of 0, and reading its memory
    // straight through would run past the data. For the (3, 4) example, n runs from 0 to 11 and
    // picks matching elements from the three arrays.
    const double* first = in[0].data();
    const double* second = in[1].data();
    const double* third = in[2].data();
    double* results[3] = {out[0].mutable_data(), out[1].mutable_data(), out[2].mutable_data()};
    // An empty input gives a size of 0, so the loop does nothing and the results are empty arrays
    // of the same shape.
    for (py::ssize_t n = 0; n < in[0].size(); ++n) {
        const std::array<double, 3> point = convert(first[n], second[n], third[n]);
        for (std::size_t k = 0; k < 3; ++k) results[k][n] = point[k];
    }
    // Indexing an array of no dimensions with an empty tuple, a[()] in Python, yields a numpy
    // scalar. Without this step a caller who passes three plain numbers would get three arrays of
    // no dimensions back.
    if (shape.empty()) {
        const py::tuple scalar;
        return py::make_tuple(out[0][scalar], out[1][scalar], out[2][scalar]);
    }
    return py::make_tuple(out[0], out[1], out[2]);
}

// A Python propagator as the C++ API calls it: a TLE's two lines and UTC
// seconds in, its TEME state (x, y, z, vx, vy, vz in m and m/s) out. The
// ValueError it raises when it cannot becomes the std::runtime_error that
// says why; any other exception passes through as Python's.
TlePropagator propagatorOf(const py::object& callable) {
    // None gives an empty TlePropagator, which stands for having no propagator at all.
    if (callable.is_none()) return {};
    // The lambda owns a reference to the callable, so copying or destroying it changes a Python
    // reference count and needs the GIL, as does calling it. Code that runs without the GIL has to
    // take it back around these, as scenario_figure does.
    return [callable](const TwoLineElements& tle, double at) {
        try {
            // The cast demands a sequence of exactly six numbers. Anything else makes pybind11
            // throw its cast error, which the handler below does not catch.
            return state6(callable(tle.line1, tle.line2, at).cast<std::array<double, 6>>());
        } catch (py::error_already_set& error) {
            // Only ValueError means that the propagator could not give a state. A
            // KeyboardInterrupt or a mistake in the callable is rethrown unchanged, so its Python
            // type and traceback survive the trip through the C++ code.
            if (!error.matches(PyExc_ValueError)) throw;
            throw std::runtime_error(py::str(error.value()).cast<std::string>());
        }
    };
}

py::list states6(const std::vector<PlatformState>& states) {
    py::list tuples;
    // pybind11 casts a std::array to a Python list, so each entry is a list of six numbers in
    // tuple6's order.
    for (const PlatformState& state : states) tuples.append(py::cast(tuple6(state)));
    return tuples;
}

py::dict fixDict(const Fix& fix) {
    py::array_t<double> covariance({3, 3});
    // Fills the 3 x 3 array in memory order, row after row. The array has room for nine numbers,
    // so the covariance must hold exactly nine.
    std::copy(fix.covariance.begin(), fix.covariance.end(), covariance.mutable_data());
    py::dict result;
    result["covariance"] = covariance;
    // Three numbers are enough for the horizontal covariance: the matrix is symmetric, so its
    // north-east term equals the east-north one.
    result["horizontal"] = py::make_tuple(fix.horizontal.eastEast, fix.horizontal.eastNorth,
                                          fix.horizontal.northNorth);
    result["gdop"] = fix.gdop;
    result["hidden"] = fix.hidden;
    // The cast of a vector gives a list; wrapping it in py::tuple turns it into a tuple, which
    // Python code cannot alter by accident.
    result["elevations"] = py::tuple(py::cast(fix.elevations));
    result["no_fix"] = fix.noFix;
    return result;
}

// Only the numbers of an ellipse. The outline, the rings and the problem text are added beside
// them by ellipseDict.
py::dict numbersDict(const EllipseNumbers& numbers) {
    py::dict result;
    result["probability"] = numbers.probability;
    result["semi_major"] = numbers.semiMajor;
    result["semi_minor"] = numbers.semiMinor;
    result["orientation"] = numbers.orientation;
    result["cep50"] = numbers.cep50;
    return result;
}


// The fields every scenario has (ScenarioSetting), its system and the
// system at an instant, on the class of one.
template <class Kind>
py::class_<Kind>& bindSetting(py::class_<Kind>&& bound) {
    // The lambdas take the scenario as Kind, so one body serves both scenario classes as long as
    // both have these members and formName and movesOverTime accept the platforms of each.
    bound.def_readonly("title", &Kind::title, "The file's title; empty without one.")
        .def_readonly("platform_names", &Kind::platformNames,
                      "Each platform's name (\"platform N\" where the file names none).")
        .def_property_readonly("area",
                               [](const Kind& s) -> py::object {
                                   // area is optional, and a scenario without one must be asked
                                   // before its members are read. The tuple has latitudes first,
                                   // the order in which the Grid constructor takes its area.
                                   if (!s.area) return py::none();
                                   return py::make_tuple(s.area->latStart, s.area->latEnd,
                                                         s.area->lonStart, s.area->lonEnd);
                               },
                               "(latStart, latEnd, lonStart, lonEnd) of [map], degrees; None "
                               "without one.")
        .def_readonly("step", &Kind::step, "The map's node spacing, degrees.")
        .def_property_readonly("emitters",
                               [](const Kind& s) {
                                   py::list emitters;
                                   // The list is built anew at each access, so changing it in
                                   // Python leaves the scenario as it was. The probabilities
                                   // become a tuple inside the emitter's own tuple.
                                   for (const ScenarioEmitter& e : s.emitters) {
                                       emitters.append(py::make_tuple(
                                           e.name, e.position.longitude, e.position.latitude,
                                           py::tuple(py::cast(e.probabilities))));
                                   }
                                   return emitters;
                               },
                               "Each emitter as (name, longitude, latitude, probabilities): "
                               "degrees, and probabilities in (0, 1).")
        .def_readonly("elevation_mask", &Kind::elevationMask, "The elevation mask, degrees.")
        .def_readonly("warnings", &Kind::warnings,
                      "One line for each value that is valid but probably a mistake.")
        .def_readonly("epoch", &Kind::epoch,
                      "The instant the platform descriptions hold at, UTC seconds, or None.")
        .def_property_readonly("time",
                               [](const Kind& s) -> py::object {
                                   if (!s.time) return py::none();
                                   return py::make_tuple(s.time->start, s.time->stop, s.time->step);
                               },
                               "The time span: start, stop (UTC seconds) and step (s); None "
                               "without one.")
        .def_readonly("epochs", &Kind::epochs, "The instants to map, UTC seconds.")
        .def_property_readonly("platform_forms",
                               [](const Kind& s) {
                                   py::list forms;
                                   for (const auto& p : s.platforms) forms.append(formName(p));
                                   return forms;
                               },
                               "How each platform is given: \"position\", \"geodetic\", "
                               "\"geostationary\", \"tle\" or \"kepler\".")
        .def_property_readonly("platform_moves",
                               [](const Kind& s) {
                                   py::list moves;
                                   for (const auto& p : s.platforms) moves.append(movesOverTime(p));
                                   return moves;
                               },
                               "Whether each platform's state changes with the instant.")
        .def("platform_states_at",
             [](const Kind& s, double at, const py::object& propagator) {
                 // The adapter lives only for this call, which keeps the GIL, so the Python
                 // callable can be reached directly from within platformStatesAt.
                 return states6(s.platformStatesAt(at, propagatorOf(propagator)));
             },
             py::arg("at"), py::arg("propagator"),
             "Every platform's ECEF state (x, y, z, vx, vy, vz; m, m/s) at `at`, UTC seconds; "
             "the propagator gives a TLE's TEME state, or None.")
        .def_readonly("system", &Kind::system, "The system at the epoch.")
        .def("system_at", [](const Kind& s, double at, const py::object& propagator) {
            return s.systemAt(at, propagatorOf(propagator));
        }, py::arg("at"), py::arg("propagator"),
        "The system with its platforms where they are at `at`, UTC seconds.");
    // Returns the object it was given by rvalue reference. At both uses that is a temporary, which
    // lives until the end of the full statement: further properties may be chained in the same
    // statement, but the returned reference must not be stored.
    return bound;
}

// A reader of scenario documents, its propagator a Python callable or None.
template <class Scenario>
void defReader(py::module_& module, const char* name,
               Scenario (*read)(const Document&, const TlePropagator&, const std::string&)) {
    // `read` is a function pointer captured by value, and its type tells the compiler which
    // Scenario to use, so the callers pass just the name and the function.
    module.def(
        name,
        [read](const Document& document, const py::object& propagator,
               const std::string& directory) {
            // Reading keeps the GIL throughout, so the propagator may be called at any point of
            // it. A FieldError thrown by the reader becomes the Python FieldError through the
            // module's translator.
            return read(document, propagatorOf(propagator), directory);
        },
        py::arg("document"), py::arg("propagator") = py::none(), py::arg("directory") = "",
        "The checked scenario of a Document; the propagator gives a TLE's TEME state at UTC "
        "seconds (None: no TLE allowed); files it names are found relative to `directory` (the "
        "scenario file's; empty: the working directory). FieldError naming the first bad field.");
}

// ---- The general model

MeasurementKind kindNamed(const std::string& name, const std::string& field) {
    // The comparison uses kindName, the function that also writes the kind when measurements are
    // given back, so both directions share one spelling. A new kind has to be added to this list
    // and to the message below.
    for (const MeasurementKind kind : {MeasurementKind::tdoa, MeasurementKind::fdoa,
                                       MeasurementKind::azimuth, MeasurementKind::elevation}) {
        if (name == kindName(kind)) return kind;
    }
    // A FieldError and not an ArgumentError, because the kind sits inside a larger description:
    // `field` carries the place, such as "measurements[2].kind" for the third measurement.
    throw FieldError(field, field + " must be one of tdoa, fdoa, azimuth, elevation, got " +
                                Document::text(name).describe());
}

// An ellipse as the package's models.Ellipse is made from.
py::dict ellipseDict(const Ellipse& ellipse) {
    // A dict of plain parts, with the fix and the numbers as nested dicts. It is shared by
    // error_ellipse and general_error_ellipse, so a change of keys here reaches both.
    py::dict result;
    result["fix"] = fixDict(ellipse.fix());
    result["numbers"] = numbersDict(ellipse.numbers());
    result["outline"] = pointsArray(ellipse.outline());
    result["problem"] = ellipse.problem();
    // A list with one array per ring, since the rings may differ in their number of vertices and
    // would not fit one rectangular array.
    py::list rings;
    for (const auto& ring : ellipse.rings()) rings.append(pointsArray(ring));
    result["rings"] = rings;
    return result;
}

// Flattens the two pairs of sigmas into one level, with the prefixes receiver_ and difference_
// telling them apart.
py::dict signalDict(const ScenarioSignal& signal) {
    py::dict result;
    result["bandwidth"] = signal.parameters.bandwidth;
    result["integration_time"] = signal.parameters.integrationTime;
    result["snr"] = signal.snr;
    result["receiver_sigma_time"] = signal.receiver.sigmaTime;
    result["receiver_sigma_freq"] = signal.receiver.sigmaFreq;
    result["difference_sigma_time"] = signal.difference.sigmaTime;
    result["difference_sigma_freq"] = signal.difference.sigmaFreq;
    return result;
}

// A Python list of what `entry` gives of each item.
template <class Item, class Entry>
py::list listOf(const std::vector<Item>& items, Entry&& entry) {
    py::list list;
    // Whatever `entry` returns is converted by append, so it may give a tuple, a cast object or a
    // py::bool_, as the properties of GeneralSystem do.
    for (const Item& item : items) list.append(entry(item));
    return list;
}

// The surface a general map or fix puts the emitter on: the terrain when
// there is one, else `height`.
EmitterSurface surfaceOf(double height, double sigmaHeight, const std::optional<Terrain>& terrain) {
    // A terrain takes precedence: its heights define the surface and `height` is then ignored,
    // while sigmaHeight is used in both cases.
    if (terrain) return terrain->surface(sigmaHeight);
    // The last member stays empty here, which leaves a surface of one constant height.
    return {height, sigmaHeight, {}};
}

// Makes the Terrain class, whose constructor turns a numpy array into the library's own grid, and
// the check that a terrain covers a scenario. Once built, a terrain can be passed to the general
// maps, ellipses and budgets, where it takes the place of a constant height.
void bindTerrain(py::module_& module) {
    // Dynamic attributes: the package notes the file a DEM was read from.
    py::class_<Terrain>(module, "Terrain", py::dynamic_attr(),
                       "A DEM: heights above the ellipsoid (m) on a regular "
                       "longitude-latitude grid, interpolated bilinearly.")
        .def(py::init([](double west, double north, double longitudeStep, double latitudeStep,
                         const py::array_t<double, py::array::c_style | py::array::forcecast>& heights,
                         const std::string& field) {
                 // Has to come before the shapes are read: a 1-dimensional array has no shape(1),
                 // and pybind11 would raise an index error that does not name the field.
                 if (heights.ndim() != 2) {
                     throw ArgumentError(field, static_cast<double>(heights.ndim()),
                                         "must be a 2-dimensional grid of heights; its dimensions");
                 }
                 // The argument type forces doubles stored row by row, converting or reordering
                 // the caller's array where needed, so the flat copy is in grid order: in a 3 x 4
                 // grid the post at row 1, column 2 is element 6. The copy also frees the terrain
                 // from later changes to the Python array.
                 TerrainGrid grid{west, north, longitudeStep, latitudeStep, heights.shape(0),
                                  heights.shape(1),
                                  std::vector<double>(heights.data(), heights.data() + heights.size())};
                 return Terrain(std::move(grid), field);
             }),
             py::arg("west"), py::arg("north"), py::arg("longitude_step"),
             py::arg("latitude_step"), py::arg("heights"), py::arg("field"),
             "A checked DEM: heights (m above the ellipsoid) of posts rows from the north, "
             "columns from the west; west and north the first post's longitude and latitude and "
             "the steps between posts, degrees. `field` names it in every error.")
        .def_property_readonly("west", [](const Terrain& t) { return t.grid().west; },
                               "The longitude of the first column of posts, degrees east.")
        .def_property_readonly("north", [](const Terrain& t) { return t.grid().north; },
                               "The latitude of the first row of posts, degrees north.")
        .def_property_readonly("east", &Terrain::east,
                               "The longitude of the last column of posts, degrees east.")
        .def_property_readonly("south", &Terrain::south,
                               "The latitude of the last row of posts, degrees north.")
        .def_property_readonly("field", &Terrain::field,
                               "The field that names the DEM in every error (\"surface.dem\").")
        .def("height_at", &Terrain::heightAt, py::arg("longitude"), py::arg("latitude"),
             "The bilinear height at a point, m above the ellipsoid (degrees in).");
    module.def("require_terrain_covers",
               [](const GeneralScenario& scenario, const Terrain& terrain) {
                   requireTerrainCovers(scenario, terrain);
               },
               py::arg("scenario"), py::arg("terrain"),
               "FieldError naming the terrain's field unless it covers the scenario's map area "
               "and every emitter.");
}

// Registers the general model: its system, maps, ellipses, budgets and scenario. The system is
// described by parallel lists of plain tuples and checked when GeneralSystem is built. Functions
// that need an emitter surface take a height, its sigma and an optional terrain, and combine them
// through surfaceOf.
void bindGeneral(py::module_& module) {
    py::class_<GeneralSystem>(module, "GeneralSystem", "A checked general system; immutable.")
        .def(py::init([](const std::vector<std::array<double, 6>>& states,
                         const std::vector<std::array<double, 4>>& sigmas,
                         const std::vector<bool>& masked,
                         const std::vector<std::array<double, 7>>& references,
                         const std::vector<std::tuple<std::string, int, int, int, double>>& measurements,
                         double frequency, bool independentDifferences) {
                 GeneralDescription d;
                 for (std::size_t k = 0; k < states.size(); ++k) {
                     // The three lists run in parallel, with platform k taking entry k of each.
                     // at() checks the index, so a sigmas or masked list that is shorter than
                     // states raises an IndexError in Python instead of reading past its end.
                     d.platforms.push_back({state6(states[k]), sigmas.at(k)[0], sigmas.at(k)[1],
                                            sigmas.at(k)[2], sigmas.at(k)[3], masked.at(k)});
                 }
                 for (const auto& r : references) {
                     // The seven numbers split into a position of three and then frequency,
                     // sigma_time, sigma_freq and sigma_angle. The properties give them back in
                     // two parts, references and reference_signals.
                     d.references.push_back({{r[0], r[1], r[2]}, r[3], r[4], r[5], r[6]});
                 }
                 // Counts with an index because an unknown kind is reported with its place in the
                 // list. The platform and reference indices are passed on as given, with -1 for
                 // none.
                 for (std::size_t a = 0; a < measurements.size(); ++a) {
                     const auto& [kind, first, second, reference, sigma] = measurements[a];
                     d.measurements.push_back(
                         {kindNamed(kind, "measurements[" + std::to_string(a) + "].kind"), first,
                          second, reference, sigma});
                 }
                 d.frequency = frequency;
                 d.independentDifferences = independentDifferences;
                 // The description is only gathered above. The checks happen in this constructor,
                 // whose errors reach Python through the translator.
                 return GeneralSystem(d);
             }),
             py::arg("states"), py::arg("sigmas"), py::arg("masked"), py::arg("references"),
             py::arg("measurements"), py::arg("frequency"), py::arg("independent_differences"),
             "A checked general system: each platform's ECEF state (x, y, z, vx, vy, vz; m, m/s), "
             "its (sigma_time s, sigma_freq Hz, sigma_pos m, sigma_vel m/s) and whether the mask "
             "applies to it; each reference as (longitude, latitude, height, frequency, "
             "sigma_time, sigma_freq, sigma_angle); each measurement as (kind, first, second, "
             "reference, sigma_angle) with 0-based indices and -1 for none.")
        .def_property_readonly("platforms",
                               [](const GeneralSystem& s) {
                                   // Copies just the states into a vector so that states6 can
                                   // serve here as well as for platform_states_at.
                                   std::vector<PlatformState> states;
                                   for (const auto& p : s.description().platforms) {
                                       states.push_back(p.state);
                                   }
                                   return states6(states);
                               },
                               "Each platform's ECEF state (x, y, z, vx, vy, vz), m and m/s.")
        .def_property_readonly("references",
                               [](const GeneralSystem& s) {
                                   return py::tuple(listOf(
                                       s.description().references, [](const ReferenceStation& r) {
                                           return py::cast(tuple3(r.position));
                                       }));
                               },
                               "Each reference station's (longitude, latitude, height), degrees "
                               "and m.")
        .def_property_readonly(
            "independent_differences",
            [](const GeneralSystem& s) { return s.description().independentDifferences; },
            "Whether every measurement's noise is independent of the others'.")
        .def_property_readonly(
            "sigmas",
            [](const GeneralSystem& s) {
                return listOf(s.description().platforms, [](const GeneralPlatform& p) {
                    return py::make_tuple(p.sigmaTime, p.sigmaFreq, p.sigmaPos, p.sigmaVel);
                });
            },
            "Each platform's (sigma_time s, sigma_freq Hz, sigma_pos m, sigma_vel m/s).")
        .def_property_readonly(
            "masked",
            [](const GeneralSystem& s) {
                // Wrapped in py::bool_ so that the list holds real Python booleans, in the same
                // order as platforms and sigmas.
                return listOf(s.description().platforms,
                              [](const GeneralPlatform& p) { return py::bool_(p.masked); });
            },
            "Whether the elevation mask applies to each platform.")
        .def_property_readonly(
            "frequency", [](const GeneralSystem& s) { return s.description().frequency; },
            "The emitter's carrier, Hz.")
        .def_property_readonly(
            "reference_signals",
            [](const GeneralSystem& s) {
                return listOf(s.description().references, [](const ReferenceStation& r) {
                    return py::make_tuple(r.frequency, r.sigmaTime, r.sigmaFreq, r.sigmaAngle);
                });
            },
            "Each reference station's (frequency Hz, sigma_time s, sigma_freq Hz, sigma_angle "
            "degrees).")
        .def_property_readonly("measurements", [](const GeneralSystem& s) {
            // Gives tuples of the same five values, in the same order, as the constructor takes,
            // so the list can be passed back to build a similar system.
            return listOf(s.description().measurements, [](const Measurement& m) {
                return py::make_tuple(kindName(m.kind), m.first, m.second, m.reference,
                                      m.sigmaAngle);
            });
        }, "Each measurement as (kind, first, second, reference, sigma_angle): 0-based indices, "
           "-1 for none, degrees.");

    module.def(
        "general_metric_map",
        [](const GeneralSystem& system, const Grid& grid, const std::string& metric,
           double probability, double height, double sigmaHeight,
           const std::optional<Terrain>& terrain, unsigned threads, double elevationMask,
           py::object progress) {
            // A bad metric name is reported here, before any thread starts and while the GIL is
            // still held, which raising the Python error needs.
            const Metric chosen = metricNamed(metric);
            // A local variable on purpose: the options hold a pointer to it, so it must exist
            // until the map is finished.
            PythonProgress reporter{std::move(progress)};
            const MapOptions options = reporter.options(threads, elevationMask);
            // The whole result goes into one shared_ptr, because the two arrays and the Map
            // returned below all point into it. The lambda uses references to C++ values only,
            // which makes it fit to run without the GIL.
            auto map = std::make_shared<GeneralMap>(withoutGil(reporter, [&] {
                return generalMetricMap(system, grid, chosen, probability,
                                        surfaceOf(height, sigmaHeight, terrain), options);
            }));
            const std::vector<py::ssize_t> shape = shapeOf(map->gdop);
            // The member gdop holds whichever metric was asked for, not only the GDOP. The third
            // item is a shared_ptr that points at that member but shares ownership of the whole
            // GeneralMap, so any one of the three results keeps the memory of all of them alive.
            return py::make_tuple(view(map->gdop.values(), shape, map),
                                  view(map->hidden.data(), shape, map),
                                  std::shared_ptr<Map>(map, &map->gdop));
        },
        py::arg("system"), py::arg("grid"), py::arg("metric"), py::arg("probability"),
        py::arg("height"), py::arg("sigma_height"), py::arg("terrain"), py::arg("threads"),
        py::arg("elevation_mask"), py::arg("progress"),
        "(values of the metric in m, the hidden platforms as uint16 bits, the Map for its CSV "
        "writer) of a general system over a grid, the emitter at `height` m above the "
        "ellipsoid, or on `terrain` (a Terrain, or None), with sigma_height m of uncertainty.");

    module.def(
        "general_error_ellipse",
        [](const GeneralSystem& system, double longitude, double latitude, double probability,
           double height, double sigmaHeight, const std::optional<Terrain>& terrain,
           double elevationMask) {
            // surfaceOf is evaluated for this one call. The result has the same keys as
            // error_ellipse gives, so Python can handle both models in the same way.
            return ellipseDict(generalErrorEllipse(system, {longitude, latitude}, probability,
                                                   surfaceOf(height, sigmaHeight, terrain),
                                                   elevationMask));
        },
        py::arg("system"), py::arg("longitude"), py::arg("latitude"), py::arg("probability"),
        py::arg("height"), py::arg("sigma_height"), py::arg("terrain"), py::arg("elevation_mask"),
        "The ellipse of a general system's fix as error_ellipse gives a defined model's.");

    module.def(
        "general_budget_map",
        [](const GeneralSystem& system, const Grid& grid, double height, double sigmaHeight,
           const std::optional<Terrain>& terrain, unsigned threads, double elevationMask,
           py::object progress) {
            PythonProgress reporter{std::move(progress)};
            const MapOptions options = reporter.options(threads, elevationMask);
            // Built before the GIL is released and captured by reference, so the computation reads
            // one surface that stays in place until it returns.
            const EmitterSurface surface = surfaceOf(height, sigmaHeight, terrain);
            GeneralBudgetMap budget = withoutGil(reporter, [&] {
                return generalBudgetMap(system, grid, surface, options);
            });
            // Moves the total out of the budget into shared ownership. From here on its shape and
            // values have to be read through `total`, as the moved-from member no longer owns
            // them.
            auto total = std::make_shared<GeneralMap>(std::move(budget.total));
            const std::vector<py::ssize_t> shape = shapeOf(total->gdop);
            py::list kinds;
            // The loop variable is a non-const reference so that each part's map can be moved out
            // rather than copied. After the loop `budget` must not be read again.
            for (BudgetPart& part : budget.kinds) {
                kinds.append(py::make_tuple(part.name, held(std::move(part.map))));
            }
            return py::make_tuple(view(total->gdop.values(), shape, total),
                                  view(total->hidden.data(), shape, total),
                                  std::shared_ptr<Map>(total, &total->gdop), kinds);
        },
        py::arg("system"), py::arg("grid"), py::arg("height"), py::arg("sigma_height"),
        py::arg("terrain"), py::arg("threads"), py::arg("elevation_mask"), py::arg("progress"),
        "The error budget of a general system over a grid, in one pass: (the GDOP values, m, "
        "the hidden platforms as uint16 bits and the Map, as general_metric_map gives them, "
        "[(kind, Map of that kind's GDOP, m)]); the emitter at `height` m above the ellipsoid, "
        "or on `terrain` (a Terrain, or None), with sigma_height m of uncertainty.");

    module.def(
        "general_budget_at",
        [](const GeneralSystem& system, double longitude, double latitude, double height,
           double sigmaHeight, const std::optional<Terrain>& terrain, double elevationMask) {
            const GeneralBudget budget =
                generalBudgetAt(system, {longitude, latitude},
                                surfaceOf(height, sigmaHeight, terrain), elevationMask);
            // One conversion for both lists. The entries have the same three places, and the
            // platform index is -1 in the list by kind, where no single platform is meant.
            const auto parts = [](const std::vector<GeneralBudgetPart>& list) {
                py::list entries;
                for (const GeneralBudgetPart& part : list) {
                    entries.append(py::make_tuple(part.kind, part.platform, part.gdop));
                }
                return entries;
            };
            return py::make_tuple(fixDict(budget.fix), parts(budget.kinds),
                                  parts(budget.platforms));
        },
        py::arg("system"), py::arg("longitude"), py::arg("latitude"), py::arg("height"),
        py::arg("sigma_height"), py::arg("terrain"), py::arg("elevation_mask"),
        "The error budget of a general system at an emitter (longitude, latitude in degrees; "
        "height and sigma_height of its surface, m, or terrain, a Terrain or None; "
        "elevation_mask in degrees): (the fix, as "
        "fix_at gives it, [(kind, -1, GDOP m)] per kind, [(kind, platform index, GDOP m)] per "
        "kind and platform); NaN parts where there is no fix.");

    module.def(
        "general_ellipse_geojson",
        [](const GeneralSystem& system,
           const std::vector<std::tuple<std::string, double, double, double>>& emitters,
           double height, double sigmaHeight, const std::optional<Terrain>& terrain,
           double elevationMask) {
            // Made once, outside the loop, since the emitters share the same height or terrain.
            const EmitterSurface surface = surfaceOf(height, sigmaHeight, terrain);
            std::vector<EmitterEllipse> ellipses;
            for (const auto& [name, longitude, latitude, probability] : emitters) {
                // One bad emitter raises and ends the whole call, so no partial text is returned.
                // With an empty list the loop does nothing and ellipseGeoJson gets an empty
                // vector.
                ellipses.push_back({name, generalErrorEllipse(system, {longitude, latitude},
                                                              probability, surface,
                                                              elevationMask)});
            }
            return ellipseGeoJson(ellipses);
        },
        py::arg("system"), py::arg("emitters"), py::arg("height"), py::arg("sigma_height"),
        py::arg("terrain"), py::arg("elevation_mask"),
        "The error ellipses of a general system as GeoJSON text, as ellipse_geojson writes a "
        "defined model's: emitters is a list of (name, longitude, latitude, probability), "
        "degrees; height and sigma_height of the emitter's surface, m, or terrain (a Terrain, or "
        "None); elevation_mask, degrees.");

    // The properties shared with Scenario come from bindSetting; those chained after it exist for
    // the general model alone. The class object is a temporary, so the chain has to stay one
    // statement.
    bindSetting(py::class_<GeneralScenario>(module, "GeneralScenario",
                                            "A checked scenario of the general model."))
        .def_property_readonly("emitter_height",
                               [](const GeneralScenario& s) { return s.surface.height; },
                               "The emitter's height above the ellipsoid, m.")
        .def_property_readonly("sigma_height",
                               [](const GeneralScenario& s) { return s.surface.sigmaHeight; },
                               "The standard deviation of that height, m (0: exactly on it).")
        .def_property_readonly("signal",
                               [](const GeneralScenario& s) -> py::object {
                                   // signal is optional, so it is tested before being
                                   // dereferenced.
                                   if (!s.signal) return py::none();
                                   return signalDict(*s.signal);
                               },
                               "The file's signal (bandwidth Hz, integration_time s, snr) and "
                               "the sigmas it gives (s, Hz); None without one.")
        .def_readonly("reference_names", &GeneralScenario::referenceNames,
                      "Each reference station's name.")
        .def_readonly("dem_file", &GeneralScenario::demFile,
                      "The DEM the emitter stands on, as the file names it (surface.dem); empty "
                      "without one.");
    defReader(module, "parse_general_scenario", &parseGeneralScenario);
}

}  // namespace

// Runs once, when Python first imports the module. The exception types and their translator come
// first, followed by the functions and classes; metricNamed and the translator read the stored
// types and so depend on that order.
PYBIND11_MODULE(_native, module) {
    module.doc() = "velmora's C++ API; use the velmora package, not this module.";

    argumentErrorType = py::reinterpret_borrow<py::object>(
        PyErr_NewExceptionWithDoc(
            "velmora._native.ArgumentError",
            "A bad argument: .argument names it, .value is what was given, .requirement what "
            "it must be.",
            PyExc_ValueError, nullptr));
    // Both types derive from ValueError, so Python code that catches ValueError also catches them.
    // They are made by hand because instances carry extra attributes, which pybind11's ready-made
    // registration, used for Cancelled below, does not set.
    fieldErrorType = py::reinterpret_borrow<py::object>(
        PyErr_NewExceptionWithDoc(
            "velmora._native.FieldError",
            "A bad scenario field: .field names it as the file writes it.", PyExc_ValueError,
            nullptr));
    module.attr("ArgumentError") = argumentErrorType;
    module.attr("FieldError") = fieldErrorType;
    // Needs no attributes, only the message, so the simple registration is enough. It derives from
    // RuntimeError, which keeps a stopped map apart from the ValueErrors of bad input.
    py::register_exception<Cancelled>(module, "Cancelled", PyExc_RuntimeError)
        .doc() = "A map stopped because its progress callback returned False.";
    // pybind11 asks the newest translator first. An exception that matches neither handler leaves
    // the lambda again and is offered to the older ones, which is how Cancelled and the standard
    // exceptions still get their own Python types.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const ArgumentError& error) {
            // The same function that metricNamed uses, so an ArgumentError has the same three
            // attributes whichever way it arose. The value is a Python float here, even if the
            // caller passed an integer.
            setArgumentError(error.what(), error.argument(), py::float_(error.value()),
                             error.requirement());
        } catch (const FieldError& error) {
            // A FieldError carries only the field's name beside the message, so its instance is
            // completed here. PyErr_SetObject takes its own reference, and `raised` may go out of
            // scope afterwards.
            py::object raised = fieldErrorType(error.what());
            raised.attr("field") = error.field();
            PyErr_SetObject(fieldErrorType.ptr(), raised.ptr());
        }
    });

    module.attr("VERSION") = VELMORA_VERSION_STRING;
    module.attr("LARGEST_FLAT_SEMI_MAJOR") = LARGEST_FLAT_SEMI_MAJOR;
    module.def("format_number", &formatNumber, py::arg("value"),
               "A number as the library's messages write it: the shortest digits that give it.");
    module.def(
        "ecef_to_geodetic",
        [](const py::object& x, const py::object& y, const py::object& z) {
            // The names serve only for error messages and must be in the same order as the values.
            // Results come back as longitude, latitude and height, each with the inputs' common
            // shape.
            return pointwise({"x", "y", "z"}, {x, y, z}, [](double ex, double ey, double ez) {
                return tuple3(geodeticOf({ex, ey, ez}));
            });
        },
        py::arg("x"), py::arg("y"), py::arg("z"),
        "Longitude (degrees, in (-180, 180]), geodetic latitude (degrees) and height above the\n"
        "ellipsoid (m) of ECEF positions x, y, z (m), arrays that broadcast against one another.\n"
        "Holds at the poles too: 1 km above a pole is a height of 1000 m.");
    module.def(
        "geodetic_to_ecef",
        [](const py::object& longitude, const py::object& latitude, const py::object& height) {
            // The inverse of ecef_to_geodetic: its three results can be passed here in the order
            // in which they came.
            return pointwise({"longitude", "latitude", "height"}, {longitude, latitude, height},
                             [](double lon, double lat, double h) {
                                 const EcefPoint p = ecefOf({lon, lat, h});
                                 // pointwise expects an array of three numbers from the
                                 // conversion, so the point's members are laid out in x, y, z
                                 // order.
                                 return std::array<double, 3>{p.x, p.y, p.z};
                             });
        },
        py::arg("longitude"), py::arg("latitude"), py::arg("height"),
        "ECEF x, y, z (m) of geodetic points: longitude and latitude in degrees, height in m\n"
        "above the library's ellipsoid (EARTH_SEMI_MAJOR_AXIS, EARTH_ECCENTRICITY_SQUARED); "
        "arrays broadcast against one another.");
    module.attr("EARTH_SEMI_MAJOR_AXIS") = EARTH_SEMI_MAJOR_AXIS;
    module.attr("EARTH_ECCENTRICITY_SQUARED") = EARTH_ECCENTRICITY_SQUARED;
    module.attr("SPEED_OF_LIGHT") = SPEED_OF_LIGHT;
    module.def("utc_seconds", &utcSeconds, py::arg("text"), py::arg("field"),
               "UTC seconds (POSIX) of ISO 8601 UTC text; FieldError naming `field` otherwise.");
    module.def("utc_text", &utcText, py::arg("seconds"),
               "The ISO 8601 UTC text of an instant, UTC seconds (POSIX).");

    module.def("registry_json", &registryJson,
               "The model registry as JSON text: every model's platforms, sites, quantities "
               "(scenario field, Python name, unit, ranges, budget source) and outputs.");

    py::class_<System>(module, "System", "A checked system of a defined model; immutable.")
        .def_static(
            "make",
            [](const std::string& tag, const std::vector<std::array<double, 6>>& platforms,
               const std::vector<std::array<double, 3>>& sites, const py::dict& values) {
                // findModel returns a null pointer for a tag it does not know, so the test must
                // come before model->quantities is used.
                const ModelDescription* model = findModel(tag);
                if (model == nullptr) {
                    throw FieldError("model", "model must be one of " + modelTags() + ", got " +
                                                  Document::text(tag).describe());
                }
                std::vector<PlatformState> states;
                for (const auto& platform : platforms) states.push_back(state6(platform));
                std::vector<GeodeticPoint> points;
                for (const auto& point : sites) points.push_back(site3(point));
                Quantities quantities;
                // The registry drives the loop: it names the quantities of this model, and the
                // Python name serves as the key. A quantity added to the registry is thus read
                // without any change here.
                for (const QuantityDescription& q : model->quantities) {
                    // q.member is a pointer to a member of Quantities, so the line stores into the
                    // member that the description names. A key that is missing from the dict
                    // raises Python's KeyError; keys that the model does not list are not read.
                    quantities.*q.member = values[py::str(q.pythonName)].cast<double>();
                }
                return System::make(model->model, states, points, quantities);
            },
            py::arg("model"), py::arg("platforms"), py::arg("sites"), py::arg("quantities"),
            "The System of a model by its tag: each platform as (x, y, z, vx, vy, vz) in m and "
            "m/s, the model's sites as (longitude, latitude, height) in the registry's order, "
            "and its quantities by their Python names (registry_json lists them).")
        .def_property_readonly("model", [](const System& s) { return modelTag(s.model()); },
                               "The model's tag: \"2X1D\", \"DTFO\" or \"2DFO\".")
        .def_property_readonly("platforms",
                               [](const System& s) {
                                   py::list platforms;
                                   // Goes through the count and the indexed accessor, and gives a
                                   // tuple, so the collection cannot be altered from Python as
                                   // though it changed the system.
                                   for (int k = 0; k < s.platformCount(); ++k) {
                                       platforms.append(py::cast(tuple6(s.platform(k))));
                                   }
                                   return py::tuple(platforms);
                               },
                               "Each platform's ECEF state (x, y, z, vx, vy, vz), m and m/s.")
        .def_property_readonly("station",
                               [](const System& s) -> py::object {
                                   // Whether a station exists depends on the model, so it is asked
                                   // first; the accessor is called only when there is one.
                                   if (!s.hasStation()) return py::none();
                                   return py::cast(tuple3(s.station()));
                               },
                               "The ground station (longitude, latitude, height; degrees, m), "
                               "or None.")
        .def_property_readonly("reference",
                               [](const System& s) -> py::object {
                                   if (!s.hasReference()) return py::none();
                                   return py::cast(tuple3(s.reference()));
                               },
                               "The reference station (longitude, latitude, height; degrees, m), "
                               "or None.")
        .def_property_readonly("sites",
                               [](const System& s) {
                                   py::list sites;
                                   for (const GeodeticPoint& site : s.sites()) {
                                       sites.append(py::cast(tuple3(site)));
                                   }
                                   return py::tuple(sites);
                               },
                               "The sites in the registry's order, each (longitude, latitude, "
                               "height): degrees, m.")
        .def_property_readonly(
            "quantities",
            [](const System& s) {
                py::dict values;
                // The reverse of the loop in make, with the same keys, so this dict can be passed
                // to make again to build a system with the same quantities.
                for (const QuantityDescription& q : describeModel(s.model()).quantities) {
                    values[py::str(q.pythonName)] = s.quantities().*q.member;
                }
                return values;
            },
            "The model's standard deviations and carriers by Python name, in the registry's "
            "order.");

    py::class_<Grid>(module, "Grid", "The latitude/longitude nodes of a map.")
        .def(py::init([](const std::array<double, 4>& area, double step, std::int64_t maxNodes) {
                 // The four numbers are latStart, latEnd, lonStart, lonEnd. The limit on the
                 // number of nodes is passed to the constructor, which can thus refuse a grid
                 // before any map memory is asked for.
                 return Grid({area[0], area[1], area[2], area[3]}, step, maxNodes);
             }),
             py::arg("area"), py::arg("step"), py::arg("max_nodes") = Grid::DEFAULT_MAX_NODES,
             "The nodes of (latStart, latEnd, lonStart, lonEnd), degrees, `step` degrees "
             "apart; ArgumentError beyond max_nodes.")
        .def_property_readonly("rows", &Grid::rows, "Latitude nodes.")
        .def_property_readonly("columns", &Grid::columns, "Longitude nodes.")
        .def_property_readonly("latitudes",
                               [](const Grid& g) { return py::array(py::cast(g.latitudes())); },
                               "Each row's latitude, degrees.")
        .def_property_readonly("longitudes",
                               [](const Grid& g) { return py::array(py::cast(g.longitudes())); },
                               "Each column's longitude, degrees, running on past 180.")
        .def_property_readonly("output_longitudes", [](const Grid& g) {
            // For writing results: a column that longitudes gives as 185 degrees, past the date
            // line, is the meridian -175 here. The order of the columns stays the same in both.
            return py::array(py::cast(g.outputLongitudes()));
        }, "Each column's longitude in [-180, 180], degrees.");

    // A map's values and visibility layer are numpy views of its own
    // memory, which they keep alive.
    py::class_<Map, std::shared_ptr<Map>>(module, "Map", "A map's values and visibility layer.")
        .def_property_readonly(
            "values",
            [](const std::shared_ptr<Map>& map) { return view(map->values(), shapeOf(*map), map); },
            "The values, m, rows x columns (row 0 the southernmost); NaN without a fix.")
        .def_property_readonly("hidden", [](const std::shared_ptr<Map>& map) {
            // The lambda takes the shared_ptr and not a plain reference, because view needs an
            // owner to share. As an example of the bits, a value of 5 is binary 101: platforms 1
            // and 3 are below the mask.
            return view(map->hiddenValues(), shapeOf(*map), map);
        }, "The visibility layer: bit k for platform k + 1 below the elevation mask.");

    module.def(
        "gdop_map",
        [](const System& system, const Grid& grid, unsigned threads, double elevationMask,
           py::object progress) {
            // The pattern of the map functions: the reporter takes over the Python callback, the
            // options point back at the reporter, and withoutGil is given the same reporter so
            // that it can tell why a map was stopped.
            PythonProgress reporter{std::move(progress)};
            const MapOptions options = reporter.options(threads, elevationMask);
            // The GIL is held again when withoutGil returns, so the map can be handed to Python
            // from here.
            return held(withoutGil(reporter, [&] { return gdopMap(system, grid, options); }));
        },
        py::arg("system"), py::arg("grid"), py::arg("threads"), py::arg("elevation_mask"),
        py::arg("progress"),
        "The GDOP map, m, on `threads` threads (0: by size) with the elevation mask in degrees; "
        "progress(done, total) may return False to stop it.");

    module.def(
        "metric_map",
        [](const System& system, const Grid& grid, const std::string& metric, double probability,
           unsigned threads, double elevationMask, py::object progress) {
            // Checked before the reporter and the options are made, so a wrong name fails at once.
            const Metric chosen = metricNamed(metric);
            PythonProgress reporter{std::move(progress)};
            const MapOptions options = reporter.options(threads, elevationMask);
            return held(withoutGil(
                reporter, [&] { return metricMap(system, grid, chosen, probability, options); }));
        },
        py::arg("system"), py::arg("grid"), py::arg("metric"), py::arg("probability"),
        py::arg("threads"), py::arg("elevation_mask"), py::arg("progress"),
        "The map of \"gdop\", \"cep50\" or \"semimajor\" (of the `probability` ellipse), m, "
        "as gdop_map makes it.");

    module.def(
        "budget_map",
        [](const System& system, const Grid& grid, unsigned threads, double elevationMask,
           py::object progress) {
            PythonProgress reporter{std::move(progress)};
            const MapOptions options = reporter.options(threads, elevationMask);
            // One call computes the total and the parts together, so one progress count and one
            // cancellation cover them all; a stop returns no parts.
            Budget budget = withoutGil(reporter, [&] { return budgetMap(system, grid, options); });
            py::list parts;
            // Each map is moved out of the budget into its own shared_ptr, so Python may keep one
            // part and drop the others. The total is moved last, after the loop.
            for (BudgetPart& part : budget.parts) {
                parts.append(py::make_tuple(part.name, held(std::move(part.map))));
            }
            return py::make_tuple(held(std::move(budget.total)), parts);
        },
        py::arg("system"), py::arg("grid"), py::arg("threads"), py::arg("elevation_mask"),
        py::arg("progress"),
        "The total GDOP map and (part name, map) of each budget part alone, m, in one pass.");

    module.def(
        "map_csv_rows",
        [](const Map& map, std::int64_t first, std::int64_t end, unsigned threads,
           const std::optional<py::array_t<PlatformSet, py::array::c_style>>& hidden) {
            // mapCsvRows gets a bare pointer without a length, so the size has to be checked here:
            // an array that is too short would be read past its end. Only the number of entries is
            // compared, not the shape.
            if (hidden && static_cast<std::size_t>(hidden->size()) != map.size()) {
                throw ArgumentError("hidden", static_cast<double>(hidden->size()),
                                    "must hold one entry per node of the map; its size");
            }
            // Declared outside the block because the bytes object may only be made after the GIL
            // is back, while the formatting itself runs without it.
            std::string text;
            {
                py::gil_scoped_release release;
                // A null pointer selects the map's own hidden platforms. The range of rows lets a
                // caller write a large map piece by piece instead of holding its whole text in
                // memory.
                text = mapCsvRows(map, first, end, threads, hidden ? hidden->data() : nullptr);
            }
            // Returned as bytes, so Python does not decode the text, and a file opened in binary
            // mode can take it directly.
            return py::bytes(text);
        },
        py::arg("map"), py::arg("first"), py::arg("end"), py::arg("threads") = 0,
        py::arg("hidden") = py::none(),
        "Rows [first, end) of a map as CSV lines (bytes): longitude, latitude, value, hidden; "
        "`hidden` (uint16, one per node) in place of the map's own hidden platforms, a general "
        "map's of up to 16 platforms.");

    module.def("fix_at",
               [](const System& system, double longitude, double latitude, double elevationMask) {
                   // A single point takes no progress callback and no thread count, and the GIL
                   // stays held throughout.
                   return fixDict(fixAt(system, {longitude, latitude}, elevationMask));
               },
               py::arg("system"), py::arg("longitude"), py::arg("latitude"),
               py::arg("elevation_mask"),
               "The fix at an emitter (longitude, latitude in degrees) with the elevation mask "
               "in degrees: covariance (m^2), GDOP (m), hidden platforms, elevations, no_fix.");

    module.def(
        "budget_at",
        [](const System& system, double longitude, double latitude, double elevationMask) {
            // The fix and its parts come from the same call, so they belong to the same geometry
            // and the same elevation mask.
            const PointBudget budget = budgetAt(system, {longitude, latitude}, elevationMask);
            py::list parts;
            for (const PointBudgetPart& part : budget.parts) {
                parts.append(py::make_tuple(part.name, part.gdop));
            }
            return py::make_tuple(fixDict(budget.fix), parts);
        },
        py::arg("system"), py::arg("longitude"), py::arg("latitude"), py::arg("elevation_mask"),
        "The error budget at an emitter (longitude, latitude in degrees; elevation_mask in "
        "degrees): (the fix with every error, as fix_at gives it, [(part name, GDOP of that part "
        "alone in m)]), from one inversion; NaN parts where there is no fix.");

    module.def("singular_cause", &singularCause, py::arg("system"),
               "Why the system's measurements fix no emitter anywhere, where the system itself "
               "tells it (a 0 Hz carrier, platforms at rest, two at one position); '' otherwise.");

    module.def("error_ellipse", [](const System& system, double longitude, double latitude,
                                   double probability, double elevationMask) {
        // The braces make the emitter's position, longitude first. ellipseDict then copies the
        // result into Python objects, so nothing refers to the C++ ellipse afterwards.
        return ellipseDict(errorEllipse(system, {longitude, latitude}, probability, elevationMask));
    }, py::arg("system"), py::arg("longitude"), py::arg("latitude"), py::arg("probability"),
       py::arg("elevation_mask"),
       "The error ellipse at an emitter (degrees) that holds the fix with `probability`, in "
       "(0, 1), the elevation mask in degrees: its numbers (m, degrees), outline and rings.");

    // Has no constructor for Python: a Document comes from document or parse_json, and is then
    // passed to one of the scenario readers.
    py::class_<Document>(module, "Document", "A decoded scenario document, as the C++ API reads it.")
        .def("describe", &Document::describe, "The value as the library's messages quote it.");
    // Wrapped in a lambda that takes a handle, so any Python object is accepted, None included,
    // which gives an empty Document.
    module.def("document", [](const py::handle& value) { return documentOf(value); },
               py::arg("value"), "A decoded scenario (dicts, lists, numbers, text) as a Document.");
    module.def("parse_json", &parseJson, py::arg("text"),
               "JSON text as a Document; FieldError naming the line and column of a fault.");

    // Adds the names of the sites, which belong to the defined models, to the properties that both
    // kinds of scenario share.
    bindSetting(py::class_<Scenario>(module, "Scenario", "A checked scenario of a defined model."))
        .def_readonly("station_name", &Scenario::stationName, "The ground station's name (2X1D).")
        .def_readonly("reference_name", &Scenario::referenceName,
                      "The reference station's name (2X1D, DTFO).")
        .def_readonly("site_names", &Scenario::siteNames,
                      "Each site's name, in the registry's order.");
    defReader(module, "parse_scenario", &parseScenario);

    // metricNamed has internal linkage in this source file, so the binders in other sources can
    // reach it only through the pointer passed here. The same holds for propagatorOf on the next
    // line. Both then raise the module's own errors wherever they are called.
    bindProducts(module, &metricNamed);
    bindMerit(module, &metricNamed, &propagatorOf);
    bindTerrain(module);
    bindGeneral(module);
}
