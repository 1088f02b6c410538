// GeoJSON (RFC 7946) of a map's contour lines: one schema for every
// program that writes them.
#ifndef VELMORA_GEOJSON_HPP
#define VELMORA_GEOJSON_HPP

#include <string>
#include <vector>

#include "velmora.hpp"
#include "velmora/contours.hpp"

namespace velmora {

// The name of a metric as files and the command line write it: "gdop",
// "cep50" or "semimajor".
VELMORA_CPP_API const char* metricName(Metric metric);

// A FeatureCollection, as one line of JSON text, of the contour lines of a
// map of `metric`: a Feature for each level that has lines, its geometry a
// MultiLineString of the lines cut at the antimeridian
// (antimeridianPieces), its properties
//   {"metric": "gdop" | "cep50" | "semimajor", "value": <level>, "unit": "m"}.
// Numbers are written with the shortest digits that give the same double.
VELMORA_CPP_API std::string contourGeoJson(const std::vector<ContourLevel>& contours,
                                           Metric metric);

}  // namespace velmora

#endif  // VELMORA_GEOJSON_HPP
