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

// The reference station calibrates through every platform, so it must see
// them: ArgumentError naming the reference and the platform otherwise.
// Nothing is required with the mask off or without a reference.
void requireReferenceSeesPlatforms(const System& system, double elevationMask);

}  // namespace velmora::internal
