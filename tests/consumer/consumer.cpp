// An application of the installed library, built with find_package.
#include <cmath>
#include <cstdio>
#include <velmora.hpp>

int main() {
    const velmora::PlatformState leo1{{0, 7378137.4, 0}, {7000, 0, 0}};
    const velmora::PlatformState leo2{{500000, 7300000, 300000}, {0, 0, 7000}};
    const velmora::PlatformState leo3{{-400000, 7350000, -500000}, {6000, 0, 3000}};
    const velmora::Map map = velmora::gdopMap2DFO(leo1, leo2, leo3, {0, 1, 90, 91}, 1.0,
                                                  {1, 10, 0.1}, 1e9, {.threads = 2});
    const velmora::Outline outline =
        velmora::errorEllipse2DFO(leo1, leo2, leo3, {90, 0}, {1, 10, 0.1}, 1e9, 0.5);
    std::printf("first node %.9g m, outline starts at (%.6f, %.6f)\n", map.at(0, 0),
                outline.point(0).longitude, outline.point(0).latitude);
    return std::fabs(map.at(0, 0) - 723.759269) < 1e-6 ? 0 : 1;
}
