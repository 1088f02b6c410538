// The map products of the C++ API for Python (python/src/products.cpp),
// and what they share with the rest of the module (module.cpp).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "velmora.hpp"

// The Metric of its Python name, or the module's ArgumentError.
using MetricNamed = velmora::Metric (*)(const std::string& name);

// Points as an (n, 2) array of longitude, latitude.
inline pybind11::array_t<double> pointsArray(const std::vector<velmora::EmitterPosition>& points) {
    pybind11::array_t<double> array(
        {static_cast<pybind11::ssize_t>(points.size()), pybind11::ssize_t{2}});
    double* out = array.mutable_data();
    for (std::size_t n = 0; n < points.size(); ++n) {
        out[2 * n] = points[n].longitude;
        out[2 * n + 1] = points[n].latitude;
    }
    return array;
}

// Levels, contour lines, GeoJSON and colours, into the module.
void bindProducts(pybind11::module_& module, MetricNamed metricNamed);

// The TLE propagator of a Python callable (none for None).
using PropagatorOf = velmora::TlePropagator (*)(const pybind11::object& callable);

// Figures of merit (python/src/merit.cpp), into the module.
void bindMerit(pybind11::module_& module, MetricNamed metricNamed, PropagatorOf propagatorOf);
