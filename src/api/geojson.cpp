/*
 * Builds GeoJSON FeatureCollection text by appending to one string, with longitude before latitude
 * in each point. Contours give one MultiLineString feature per level, after their lines are cut at
 * the antimeridian. Ellipses give one feature each, even without an outline, so that the
 * properties can tell why the geometry is null.
 */
#include "velmora/geojson.hpp"

#include "api/json_text.hpp"

namespace velmora {

namespace {

// A finite number (GeoJSON has no NaN) in the shortest digits that give
// the same double.
void appendNumber(std::string& text, double value) { text += formatNumber(value); }

// [[longitude, latitude], ...] of a ring or line.
void appendPoints(std::string& text, const std::vector<EmitterPosition>& points) {
    // Needs at least one point, because the outer bracket is opened together with the first one.
    for (std::size_t n = 0; n < points.size(); ++n) {
        text += n == 0 ? "[[" : ", [";
        appendNumber(text, points[n].longitude);
        text += ", ";
        appendNumber(text, points[n].latitude);
        text += "]";
    }
    text += "]";
}

void appendOutline(std::string& text, const Ellipse& ellipse) {
    const std::vector<std::vector<EmitterPosition>> rings = ellipse.rings();
    if (rings.empty()) {
        text += "null";
        return;
    }
    // A MultiPolygon nests one level deeper than a Polygon: each ring is wrapped as a polygon of
    // its own, so two rings give [[ring], [ring]] where a single one gives [ring].
    const bool one = rings.size() == 1;
    text += one ? R"({"type": "Polygon", "coordinates": [)"
                : R"({"type": "MultiPolygon", "coordinates": [)";
    for (std::size_t r = 0; r < rings.size(); ++r) {
        if (r > 0) text += ", ";
        if (!one) text += "[";
        appendPoints(text, rings[r]);
        if (!one) text += "]";
    }
    text += "]}";
}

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
        // A level without pieces leaves no feature, so the separator hangs on whether a feature
        // was written and not on the level's index.
        if (pieces.empty()) continue;
        if (!firstFeature) text += ", ";
        firstFeature = false;
        text += R"({"type": "Feature", "geometry": {"type": "MultiLineString", "coordinates": [)";
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (p > 0) text += ", ";
            appendPoints(text, pieces[p]);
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

std::string ellipseGeoJson(const std::vector<EmitterEllipse>& ellipses) {
    using json_text::number;
    std::string text = R"({"type": "FeatureCollection", "features": [)";
    for (std::size_t k = 0; k < ellipses.size(); ++k) {
        const Ellipse& ellipse = ellipses[k].ellipse;
        const EllipseNumbers& numbers = ellipse.numbers();
        text += k == 0 ? R"({"type": "Feature", "geometry": )" : R"(, {"type": "Feature", "geometry": )";
        appendOutline(text, ellipse);
        // These numbers become null when they are not finite, which keeps the text valid JSON for
        // an emitter without a fix.
        text += R"(, "properties": {"emitter": )" + json_text::quoted(ellipses[k].emitter) +
                R"(, "probability": )" + number(numbers.probability) +
                R"(, "gdop_m": )" + number(ellipse.fix().gdop) +
                R"(, "semi_major_m": )" + number(numbers.semiMajor) +
                R"(, "semi_minor_m": )" + number(numbers.semiMinor) +
                R"(, "orientation_deg": )" + number(numbers.orientation) +
                R"(, "cep50_m": )" + number(numbers.cep50);
        // A missing fix takes precedence over a missing outline, so at most one of the two reasons
        // is written.
        if (!ellipse.fix().exists()) {
            text += R"(, "no_fix": )" + json_text::quoted(ellipse.fix().noFix);
        } else if (!ellipse.hasOutline()) {
            text += R"(, "problem": )" + json_text::quoted(ellipse.problem());
        }
        text += "}}";
    }
    text += "]}";
    return text;
}

}  // namespace velmora
