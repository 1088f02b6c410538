// What a platform sees of the Earth: elevations and the reference station's
// calibration paths.
#pragma once

#include "velmora.hpp"

namespace velmora::internal {

// Elevation, degrees, of `platform` above the horizon of the geodetic
// point `site` (the angle between the line of sight and the plane normal
// to the ellipsoid there).
double elevation(const velmora::GeodeticPoint& site, const velmora::EcefPoint& platform);

// The sine the map rows compare the up component of each unit line of
// sight with: sin(mask), or below -1 when the mask is -90 (off).
double sinElevationMask(double elevationMask);

// The elevation mask of a map or a fix of the system, checked before
// anything is computed or held: degrees in [-90, 90]; and, as the reference
// station calibrates through every platform, it must see them above the
// mask (nothing is required with the mask off or without a reference).
// ArgumentError naming the mask, or the reference and the platform.
void requireMask(const System& system, double elevationMask);

}  // namespace velmora::internal
