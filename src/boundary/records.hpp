// The records of the C interface, read from the caller's arrays of doubles.
#pragma once

#include "kernels/geodesy.hpp"
#include "models/platform.hpp"

namespace velmora::internal {

// MapArea as the C interface passes it: latitude bounds first, degrees.
struct MapArea {
    double latStart;
    double latEnd;
    double lonStart;
    double lonEnd;
};

inline EcefPoint readEcefPoint(const double* record) { return {record[0], record[1], record[2]}; }

inline GeodeticPoint readGeodeticPoint(const double* record) {
    return {record[0], record[1], record[2]};
}

inline PlatformState readPlatformState(const double* record) {
    return {{record[0], record[1], record[2]}, {record[3], record[4], record[5]}};
}

inline MapArea readMapArea(const double* record) {
    return {record[0], record[1], record[2], record[3]};
}

}  // namespace velmora::internal
