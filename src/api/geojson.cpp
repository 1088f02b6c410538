#include "velmora/geojson.hpp"

namespace velmora {

namespace {

// A finite number (GeoJSON has no NaN) in the shortest digits that give
// the same double.
void appendNumber(std::string& text, double value) { text += formatNumber(value); }

}  // namespace

const char* metricName(Metric metric) {
    switch (metric) {
        case Metric::gdop: return "gdop";
        case Metric::cep50: return "cep50";
        case Metric::semiMajor: return "semimajor";
    }
    return "gdop";
}

std::string contourGeoJson(const std::vector<ContourLevel>& contours, Metric metric) {
    std::string text = R"({"type": "FeatureCollection", "features": [)";
    bool firstFeature = true;
    for (const ContourLevel& contour : contours) {
        std::vector<Line> pieces;
        for (const Line& line : contour.lines) {
            for (Line& piece : antimeridianPieces(line)) pieces.push_back(std::move(piece));
        }
        if (pieces.empty()) continue;
        if (!firstFeature) text += ", ";
        firstFeature = false;
        text += R"({"type": "Feature", "geometry": {"type": "MultiLineString", "coordinates": [)";
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            text += p == 0 ? "[" : ", [";
            for (std::size_t n = 0; n < pieces[p].size(); ++n) {
                text += n == 0 ? "[" : ", [";
                appendNumber(text, pieces[p][n].longitude);
                text += ", ";
                appendNumber(text, pieces[p][n].latitude);
                text += "]";
            }
            text += "]";
        }
        text += R"(]}, "properties": {"metric": ")";
        text += metricName(metric);
        text += R"(", "value": )";
        appendNumber(text, contour.level);
        text += R"(, "unit": "m"}})";
    }
    text += "]}";
    return text;
}

}  // namespace velmora
