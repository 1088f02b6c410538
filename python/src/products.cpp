// velmora._native's map products: contour levels and their labels,
// contour lines, their GeoJSON and the ellipses', and the colours of
// values; arrays in, arrays out.
#include "products.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velmora/colours.hpp"
#include "velmora/contours.hpp"
#include "velmora/epoch_summary.hpp"
#include "velmora/geojson.hpp"
#include "velmora/levels.hpp"

namespace py = pybind11;
using namespace velmora;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Copies the elements in C order, whatever the number of dimensions. The plain pointer range is
// valid because Doubles converts its input to contiguous doubles, and the copy no longer depends
// on the Python object.
std::vector<double> listed(const Doubles& values) {
    return std::vector<double>(values.data(), values.data() + values.size());
}

// A map's values, checked against its axes: (latitudes, longitudes).
void requireShape(const Doubles& values, std::size_t rows, std::size_t columns) {
    // The number of dimensions is tested first, since shape(0) and shape(1) may only be asked of
    // an array that has them.
    if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(0)) != rows ||
        static_cast<std::size_t>(values.shape(1)) != columns) {
        std::string shape;
        for (py::ssize_t k = 0; k < values.ndim(); ++k) {
            shape += (k == 0 ? "" : ", ") + std::to_string(values.shape(k));
        }
        throw py::value_error("values must have the shape (latitudes, longitudes) = (" +
                              std::to_string(rows) + ", " + std::to_string(columns) + "), got (" +
                              shape + ")");
    }
}

// The tracing step shared by contour_lines and contour_geojson. Whatever may raise a Python error
// happens first, under the GIL; the tracing itself, on copied axes and levels and the values' own
// buffer, runs without it.
std::vector<ContourLevel> traced(const Doubles& values, const Doubles& latitudes,
                                 const Doubles& longitudes, const Doubles& levels) {
    const std::vector<double> lat = listed(latitudes);
    const std::vector<double> lon = listed(longitudes);
    // contourLines gets a bare pointer and works out each node's offset from the axes' lengths, so
    // a smaller array would be read past its end.
    requireShape(values, lat.size(), lon.size());
    const std::vector<double> chosen = listed(levels);
    // Lets other Python threads run during the tracing. The destructor takes the GIL back on
    // return and also when contourLines throws, as it does for a level that is not finite, so the
    // exception is translated with the GIL held.
    py::gil_scoped_release release;
    return contourLines(values.data(), lat, lon, chosen);
}

}  // namespace

void bindProducts(py::module_& module, MetricNamed metricNamed) {
    module.attr("LOG_SCALE_RATIO") = LOG_SCALE_RATIO;
    // contourLines thins both axes of a larger map by one stride, the longer side divided by this
    // and rounded up; the constant lets Python callers tell when that happens.
    module.attr("LARGEST_TRACED_SIDE") = LARGEST_TRACED_SIDE;

    module.def(
        "contour_levels",
        [](const Doubles& values, std::optional<std::pair<double, double>> valueRange,
           std::optional<std::vector<double>> explicitLevels) {
            std::optional<ValueRange> range;
            if (valueRange) range = ValueRange{valueRange->first, valueRange->second};
            // None and an empty list of explicit levels both arrive as an empty vector, so the two
            // cannot be told apart from here on.
            const Levels levels = contourLevels(values.data(), static_cast<std::size_t>(values.size()),
                                                range, explicitLevels.value_or(std::vector<double>{}));
            return py::make_tuple(py::array(py::cast(levels.values)), levels.logarithmic);
        },
        py::arg("values"), py::arg("value_range") = py::none(), py::arg("explicit_levels") = py::none(),
        "(levels, logarithmic) of a map's values (m, any shape): the explicit levels when given, "
        "else round levels over value_range = (low, high) or over the positive finite values; "
        "levels is empty when there is nothing to show.");

    module.def(
        "summarise_epochs",
        [](const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
           std::optional<double> threshold) {
            // Sizes are read at indices 1 and 2 below, so other numbers of dimensions are refused
            // first; pybind11 turns std::invalid_argument into a ValueError.
            if (values.ndim() != 3) {
                throw std::invalid_argument("values must be epochs x rows x columns, got " +
                                            std::to_string(values.ndim()) + " dimensions");
            }
            const auto epochs = static_cast<std::size_t>(values.shape(0));
            // Values of 10 x 3 x 4 are 10 epochs of 12 nodes, and each result is then 3 x 4.
            const std::vector<py::ssize_t> shape{values.shape(1), values.shape(2)};
            // Declared outside the block to outlive it: the block's end takes the GIL back, which
            // the dict and arrays below need.
            EpochSummary summary;
            {
                py::gil_scoped_release release;
                // NaN stands in for a threshold that was not given.
                summary = summariseEpochs(values.data(), epochs,
                                          static_cast<std::size_t>(shape[0] * shape[1]),
                                          threshold.value_or(std::nan("")));
            }
            py::dict result;
            // Copies one part into a new array. A part must hold exactly rows x columns values, as
            // the copy is bounded by the part's length and not by the array's.
            const auto add = [&](const char* name, const std::vector<double>& part) {
                py::array_t<double> array(shape);
                std::copy(part.begin(), part.end(), array.mutable_data());
                result[name] = array;
            };
            add("best", summary.best);
            add("worst", summary.worst);
            add("median", summary.median);
            add("coverage", summary.coverage);
            // Without a threshold the key is missing rather than filled with NaN, so Python
            // callers must allow for its absence.
            if (threshold) add("below", summary.below);
            return result;
        },
        py::arg("values"), py::arg("threshold") = py::none(),
        "What a time span's maps (values: epochs x rows x columns, m; NaN where no fix) give at "
        "each node, as rows x columns arrays: best, worst and median over the epochs with a fix "
        "(m; NaN at none), coverage (the share of the epochs with a fix) and, with a threshold "
        "(m, > 0), below (the share with a value below it).");

    module.def("level_label", &levelLabel, py::arg("metres"),
               "A contour level (m) as the labels write it: '500 m', '2.5 km', '1,000 km'.");
    module.def("level_number", &levelNumber, py::arg("metres"), py::arg("kilometres"),
               "A contour level's number as a scale in one unit writes it, no unit: in km when "
               "kilometres, else in m, thousands grouped ('1,500', '40.85042').");

    module.def(
        "contour_lines",
        [](const Doubles& values, const Doubles& latitudes, const Doubles& longitudes,
           const Doubles& levels) {
            py::list result;
            // The vector that traced returns lives until the loop ends, and the GIL is held again
            // by now, which building lists and arrays requires.
            for (const ContourLevel& contour : traced(values, latitudes, longitudes, levels)) {
                py::list lines;
                for (const Line& line : contour.lines) lines.append(pointsArray(line));
                result.append(py::make_tuple(contour.level, lines));
            }
            return result;
        },
        py::arg("values"), py::arg("latitudes"), py::arg("longitudes"), py::arg("levels"),
        "[(level, [n x 2 arrays of longitude, latitude])] for each level (m): the contour lines of "
        "values[i, j] at latitudes[i], longitudes[j] (degrees, the longitudes continuous across "
        "the antimeridian), NaN nodes left out; a closed line ends on its first point.");

    // metricNamed is a plain function pointer captured by value, so the binding stays valid after
    // bindProducts has returned.
    module.def(
        "contour_geojson",
        [metricNamed](const Doubles& values, const Doubles& latitudes, const Doubles& longitudes,
                      const Doubles& levels, const std::string& metric) {
            // Looked up before the tracing, so that an unknown name is refused before the costly
            // work.
            const Metric chosen = metricNamed(metric);
            return contourGeoJson(traced(values, latitudes, longitudes, levels), chosen);
        },
        py::arg("values"), py::arg("latitudes"), py::arg("longitudes"), py::arg("levels"),
        py::arg("metric"),
        "The contour lines (see contour_lines) as GeoJSON text: a FeatureCollection of one "
        "MultiLineString per level, cut at the antimeridian, with properties metric, value and "
        "unit.");

    module.def(
        "ellipse_geojson",
        [](const System& system,
           const std::vector<std::tuple<std::string, double, double, double>>& emitters,
           double elevationMask) {
            std::vector<EmitterEllipse> ellipses;
            for (const auto& [name, longitude, latitude, probability] : emitters) {
                // Longitude goes before latitude, the order in which EmitterPosition takes them.
                // If errorEllipse throws for one emitter, the whole call fails and no partial
                // collection is returned.
                ellipses.push_back({name, errorEllipse(system, {longitude, latitude}, probability,
                                                       elevationMask)});
            }
            return ellipseGeoJson(ellipses);
        },
        py::arg("system"), py::arg("emitters"), py::arg("elevation_mask"),
        "The error ellipses of `system` as GeoJSON text: emitters is a list of (name, longitude, "
        "latitude, probability), degrees; elevation_mask in degrees. A FeatureCollection of one "
        "Feature per ellipse: its rings (cut at the antimeridian) as a Polygon or MultiPolygon, "
        "null without an outline; properties emitter, probability, gdop_m, semi_major_m, "
        "semi_minor_m, orientation_deg, cep50_m (null where they do not exist), and no_fix (why "
        "there is no fix) or problem (why a fix has no outline) where there is no outline.");

    module.def(
        "viridis",
        [] {
            // A new array on each call, so a caller who changes it leaves the library's table as
            // it was.
            py::array_t<double> table({static_cast<py::ssize_t>(VIRIDIS_SIZE), py::ssize_t{3}});
            double* out = table.mutable_data();
            for (std::size_t n = 0; n < VIRIDIS_SIZE; ++n) {
                // Channel c of colour n lies at 3 * n + c, so the green of colour 2 is element 7.
                for (std::size_t c = 0; c < 3; ++c) out[3 * n + c] = viridis()[n][c];
            }
            return table;
        },
        "matplotlib's viridis: (256, 3) red, green, blue in [0, 1].");

    module.def(
        "colours",
        [](const Doubles& values, const Doubles& levels, bool logarithmic) {
            const ColourScale scale = colourScale({listed(levels), logarithmic});
            // The bytes must come as three per value in C order, the layout of the result once its
            // shape gains a last axis of 3: 4 x 5 values give 60 bytes and the shape (4, 5, 3).
            const std::vector<std::uint8_t> rgb =
                coloursOf(scale, values.data(), static_cast<std::size_t>(values.size()));
            std::vector<py::ssize_t> shape(values.shape(), values.shape() + values.ndim());
            shape.push_back(3);
            py::array_t<std::uint8_t> result(shape);
            std::copy(rgb.begin(), rgb.end(), result.mutable_data());
            return result;
        },
        py::arg("values"), py::arg("levels"), py::arg("logarithmic"),
        "The viridis colour (uint8 red, green, blue; black for NaN) of each value (m) on the "
        "scale from the first level to the last, logarithmic or linear, as matplotlib's "
        "colour map gives bytes: an array of the values' shape and 3.");
}
