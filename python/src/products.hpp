// The map products of the C++ API for Python (python/src/products.cpp),
// and what they share with the rest of the module (module.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "velmora.hpp"

// The Metric of its Python name, or the module's ArgumentError.
using MetricNamed = velmora::Metric (*)(const std::string& name);

// Levels, contour lines, GeoJSON and colours, into the module.
void bindProducts(pybind11::module_& module, MetricNamed metricNamed);
