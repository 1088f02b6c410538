// GeoJSON (RFC 7946) of a map's contour lines and of the error ellipses'
// outlines: one schema for every program that writes them.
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

// The ellipse of an emitter, named as the scenario names the emitter.
struct EmitterEllipse {
    std::string emitter;  // the emitter's name
    Ellipse ellipse;      // its ellipse of one probability
};

// A FeatureCollection, as one line of JSON text, of the ellipses'
// outlines: a Feature for each ellipse in the order given, its geometry
// the rings of Ellipse::rings() (cut at the antimeridian) as a Polygon, or
// a MultiPolygon of one ring each where it crosses the antimeridian, or
// null without an outline; its properties
//   {"emitter": <name>, "probability": <in (0, 1)>, "gdop_m": <of the fix>,
//    "semi_major_m", "semi_minor_m", "orientation_deg" (of the major axis,
//    clockwise from north), "cep50_m"},
// each number null where it does not exist, and without an outline one
// more: "no_fix" (why there is no fix, the fix's noFix) or, with a fix,
// "problem" (why its outline is no polygon on the Earth).
VELMORA_CPP_API std::string ellipseGeoJson(const std::vector<EmitterEllipse>& ellipses);

}  // namespace velmora

#endif  // VELMORA_GEOJSON_HPP
