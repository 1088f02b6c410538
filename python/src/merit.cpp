// Figures of merit of the C++ API (velmora/merit.hpp) for Python.
#include "velmora/merit.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "products.hpp"

namespace py = pybind11;
using namespace velmora;

namespace {

using PythonRings = std::vector<std::vector<std::array<double, 2>>>;

// Turns Python values into the library's types, runs its area masks and figures of merit, and
// hands the result structs back as dicts. Rings arrive as nested lists and are copied into Rings,
// and statistic names go through one lookup that raises on an unknown name. The map and scenario
// figures run with the GIL released and build their dicts after it is held again. bindMerit
// registers it all and adds scenario_figure from one template, once per scenario type. The metric
// lookup and the propagator adapter are handed in by the caller as function pointers.
Rings ringsOf(const PythonRings& rings) {
    Rings result;
    for (const auto& ring : rings) {
        result.emplace_back();
        for (const auto& vertex : ring) result.back().push_back({vertex[0], vertex[1]});
    }
    return result;
}

// The enumerator whose name `nameOf` gives, else std::invalid_argument.
template <class Enum>
Enum named(const std::string& name, const char* (*nameOf)(Enum), std::initializer_list<Enum> all,
           const char* argument) {
    // Collects the names passed over, so that when the loop ends without a match the message can
    // list the whole set in the order of `all`, with a comma before each name but the first.
    std::string names;
    for (const Enum value : all) {
        if (name == nameOf(value)) return value;
        names += std::string(names.empty() ? "" : ", ") + nameOf(value);
    }
    // pybind11 turns std::invalid_argument into Python's ValueError. `argument` opens the message,
    // which tells a bad "statistic" from a bad "time statistic" in scenario_figure, where both are
    // given.
    throw std::invalid_argument(std::string(argument) + " must be one of " + names + ", got \"" +
                                name + "\"");
}

Statistic statisticNamed(const std::string& name) {
    // An enumerator left out of this list cannot be chosen from Python even if statisticName has a
    // name for it, so a new statistic has to be added here too.
    return named(name, statisticName,
                 {Statistic::mean, Statistic::median, Statistic::percentile, Statistic::worst,
                  Statistic::shareBelow},
                 "statistic");
}

TimeStatistic timeStatisticNamed(const std::string& name) {
    return named(name, timeStatisticName,
                 {TimeStatistic::mean, TimeStatistic::worst, TimeStatistic::shareBelow,
                  TimeStatistic::longestGap},
                 "time statistic");
}

// scenario_figure of a defined model's scenario or a general one.
template <class ParsedScenario>
void defScenarioFigure(py::module_& module, MetricNamed metricNamed, PropagatorOf propagatorOf) {
    module.def(
        "scenario_figure",
        [metricNamed, propagatorOf](const ParsedScenario& scenario, const std::string& metric,
                                    const AreaMask& area, const std::string& statistic,
                                    double percentile, double threshold,
                                    const std::string& overTime, double timeThreshold,
                                    unsigned threads, const py::object& propagator) {
            // The three names are resolved first, while the GIL is held: metricNamed reports a bad
            // name by creating a Python exception, and a wrong name should cost no map
            // computation.
            const Metric chosen = metricNamed(metric);
            const FigureRequest request{statisticNamed(statistic), percentile, threshold};
            const TimeStatistic overEpochs = timeStatisticNamed(overTime);
            MapOptions options;
            options.threads = threads;
            // The propagator is Python's: it takes the GIL back for each state.
            TlePropagator propagate;
            if (!propagator.is_none()) {
                // Captures the Python object by reference, so copying this lambda changes no
                // Python reference count and is possible without the GIL. The reference stays
                // valid because the argument outlives the call of scenarioFigure below.
                propagate = [&propagator, propagatorOf](const TwoLineElements& tle, double at) {
                    py::gil_scoped_acquire gil;
                    // propagatorOf returns an adapter with its own reference to the callable. It
                    // is built and destroyed within this statement, while `gil` is still held, as
                    // a change of reference count requires.
                    return propagatorOf(propagator)(tle, at);
                };
            }
            // Declared outside the block so that the result survives it: the end of the block
            // takes the GIL back, and the dict may only be built after that.
            ScenarioFigure figure{};
            {
                py::gil_scoped_release release;
                figure = scenarioFigure(scenario, chosen, area, request, overEpochs, timeThreshold,
                                        options, propagate);
            }
            py::dict result;
            result["figure"] = figure.value;
            result["share_below"] = figure.shareBelow;
            result["nodes"] = figure.nodes;
            result["no_fix"] = figure.noFix;
            result["epochs"] = figure.epochs;
            result["no_fix_epochs"] = figure.noFixEpochs;
            return result;
        },
        py::arg("scenario"), py::arg("metric"), py::arg("area"), py::arg("statistic"),
        py::arg("percentile"), py::arg("threshold"), py::arg("over_time"),
        py::arg("time_threshold"), py::arg("threads"), py::arg("propagator") = py::none(),
        "A study's figures of a parsed scenario, computed without the GIL: the map of metric at "
        "each epoch (its system alone without a time span) reduced over the area as "
        "figure_of_merit, and over the epochs as time_figure with over_time. A dict: figure, "
        "share_below, nodes, no_fix (node-epochs), epochs, no_fix_epochs.");
}

}  // namespace

void bindMerit(py::module_& module, MetricNamed metricNamed, PropagatorOf propagatorOf) {
    py::class_<AreaMask>(module, "AreaMask",
                         "Which nodes of a grid a figure of merit is taken over.")
        .def_static("whole", &AreaMask::whole, py::arg("grid"), "Every node of the grid.")
        .def_static(
            "of",
            [](const Grid& grid, const PythonRings& rings, const std::string& argument) {
                return AreaMask::of(grid, ringsOf(rings), argument);
            },
            py::arg("grid"), py::arg("rings"), py::arg("argument") = "area",
            "The nodes inside the rings (each a list of (longitude, latitude) vertices, "
            "degrees; even-odd: holes and several polygons together). ArgumentError naming "
            "`argument` for a bad ring or when no node lies inside.")
        .def_property_readonly("nodes", &AreaMask::nodes, "Nodes inside.")
        .def_property_readonly(
            "inside",
            [](const AreaMask& mask) {
                py::array_t<bool> inside({mask.rows(), mask.columns()});
                bool* out = inside.mutable_data();
                // A copy, so Python can change the array without touching the mask. The array is
                // filled row by row: with 4 columns, n = 6 lands on row 1, column 2. It has rows x
                // columns entries, so inside() must hold no more than that.
                for (std::size_t n = 0; n < mask.inside().size(); ++n) out[n] = mask.inside()[n];
                return inside;
            },
            "A (rows, columns) boolean array, true inside.");

    module.def(
        "inside_rings",
        [](const PythonRings& rings, double longitude, double latitude) {
            return insideRings(ringsOf(rings), {longitude, latitude});
        },
        py::arg("rings"), py::arg("longitude"), py::arg("latitude"),
        "Whether the point (degrees) lies inside the rings, by the even-odd rule; a longitude "
        "counts also +-360.");

    module.def(
        "figure_of_merit",
        [](const Map& map, const AreaMask& area, const std::string& statistic, double percentile,
           double threshold) {
            const FigureRequest request{statisticNamed(statistic), percentile, threshold};
            Figure figure{};
            {
                // The arguments are C++ objects by now, so nothing in this block needs Python and
                // other Python threads can run meanwhile.
                py::gil_scoped_release release;
                figure = figureOfMerit(map, area, request);
            }
            py::dict result;
            result["value"] = figure.value;
            result["nodes"] = figure.nodes;
            result["no_fix"] = figure.noFix;
            result["share_below"] = figure.shareBelow;
            return result;
        },
        py::arg("map"), py::arg("area"), py::arg("statistic"), py::arg("percentile") = 50.0,
        py::arg("threshold") = std::numeric_limits<double>::quiet_NaN(),
        "The figure of merit of a map over the area: statistic 'mean', 'median', 'percentile' "
        "(percentile in [0, 100]) or 'worst' of the nodes with a fix (m), or 'below', the share "
        "of the area's nodes with a fix below threshold (m). A dict: value (NaN without any "
        "fix), nodes (in the area), no_fix (of those), share_below (NaN without a threshold).");

    module.def(
        "time_figure",
        [](const std::vector<double>& figures, double step, const std::string& statistic,
           double threshold) {
            const TimeFigure figure =
                timeFigure(figures, step, timeStatisticNamed(statistic), threshold);
            py::dict result;
            result["value"] = figure.value;
            result["epochs"] = figure.epochs;
            result["no_fix"] = figure.noFix;
            return result;
        },
        py::arg("figures"), py::arg("step"), py::arg("statistic"),
        py::arg("threshold") = std::numeric_limits<double>::quiet_NaN(),
        "A figure of merit over time from its value at epochs `step` s apart (NaN: no fix): "
        "'mean' or 'worst' of those with a value, 'below', the share of the epochs below "
        "threshold, or 'gap', the longest run of epochs not below it, s. A dict: value, "
        "epochs, no_fix.");

    // Both calls register the same Python name, which pybind11 treats as overloads: it tries
    // Scenario first and goes on to GeneralScenario when the argument is not one. The remaining
    // parameters are the same for both.
    defScenarioFigure<Scenario>(module, metricNamed, propagatorOf);
    defScenarioFigure<GeneralScenario>(module, metricNamed, propagatorOf);
}
