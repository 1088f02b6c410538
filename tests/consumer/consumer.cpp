// An application of the installed C++ API, built with find_package at the
// lowest standard the header supports.
#include <cmath>
#include <cstdio>
#include <velmora.hpp>
#include <velmora/geojson.hpp>
#include <velmora/levels.hpp>
#include <velmora/registry.hpp>

int main() {
    const velmora::PlatformState leo1{{0, 7378137.4, 0}, {7000, 0, 0}};
    const velmora::PlatformState leo2{{500000, 7300000, 300000}, {0, 0, 7000}};
    const velmora::PlatformState leo3{{-400000, 7350000, -500000}, {6000, 0, 3000}};
    // The same platforms, deviations and carrier frequency as the 2DFO case of the C header test,
    // so the first node must come to the same 723.759269 m.
    const velmora::System system =
        velmora::System::frequencyDifferences(leo1, leo2, leo3, {1, 10, 0.1}, 1e9);
    velmora::MapOptions options;
    options.threads = 2;
    const velmora::Map map = velmora::gdopMap(system, velmora::Grid({0, 1, 90, 91}, 1.0), options);
    // The point is longitude first, while the grid takes its latitudes first: {90, 0} is the
    // corner of the grid at latitude 0 and longitude 90.
    const velmora::Ellipse ellipse = velmora::errorEllipse(system, {90, 0}, 0.5);
    const velmora::ModelDescription& model = velmora::describeModel(system.model());
    // The map products' headers are installed beside it.
    const velmora::Levels levels = velmora::contourLevels(map.values(), map.size());
    const std::string geojson =
        velmora::contourGeoJson(velmora::contourLines(map, levels.values), velmora::Metric::gdop);
    std::printf("velmora %s (C++ %ld): %s, first node %.9g m, CEP50 %.6g m, %zu levels\n",
                VELMORA_VERSION_STRING, static_cast<long>(__cplusplus), model.tag.c_str(),
                map.at(0, 0), ellipse.numbers().cep50, levels.values.size());
    // The exit status is 0 only if the numbers, the outline, the model's description and the map
    // products all hold. The GeoJSON search includes the space after the colon, so it depends on
    // the writer's exact spacing.
    return std::fabs(map.at(0, 0) - 723.759269) < 1e-6 && ellipse.hasOutline() &&
                   model.platformCount == system.platformCount() && levels.values.size() >= 2 &&
                   geojson.find("\"metric\": \"gdop\"") != std::string::npos
               ? 0
               : 1;
}
