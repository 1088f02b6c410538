// Realistic geometry for the benchmarks: geostationary relays for 2X1D and
// DTFO over China, three low-orbit platforms for 2DFO over the equator.
#pragma once

#include <array>

namespace velmora::bench {

struct GeostationaryPair {
    std::array<double, 6> platform1{-7321702, 41523434, 0, 3, -1.5, 2};
    std::array<double, 6> platform2{-14766144, 39493846, 0, -2.5, 1, -3};
    std::array<double, 3> station{116.3, 39.9, 50};
    std::array<double, 3> reference{121.5, 31.2, 10};
};

struct LowOrbitTrio {
    std::array<double, 6> platform1{0, 7378137.4, 0, 7000, 0, 0};
    std::array<double, 6> platform2{500000, 7300000, 300000, 0, 0, 7000};
    std::array<double, 6> platform3{-400000, 7350000, -500000, 6000, 0, 3000};
};

// A square of `nodes` x `nodes` grid nodes, 0.01 degree apart, starting at
// (latStart, lonStart). The end bounds sit half a step inside the last
// node so the count is exact.
inline std::array<double, 4> squareArea(double latStart, double lonStart, int nodes) {
    const double span = 0.01 * (nodes - 1) + 0.005;
    return {latStart, latStart + span, lonStart, lonStart + span};
}

}  // namespace velmora::bench
