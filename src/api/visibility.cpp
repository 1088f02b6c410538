/*
 * Computes the elevation at which a site sees a platform and uses it to refuse a mask that would
 * hide a platform from the reference station. The angle comes from the sine between the unit line
 * of sight and the local vertical.
 */
#include "api/visibility.hpp"

#include <algorithm>
#include <cmath>

#include "api/checks.hpp"
#include "api/system_data.hpp"

namespace velmora::internal {

double elevation(const velmora::GeodeticPoint& site, const velmora::EcefPoint& platform) {
    const Vector3 here = geodeticToEcef(geodetic(site));
    const double latitude = DEG_TO_RAD * site.latitude;
    const double longitude = DEG_TO_RAD * site.longitude;
    const Vector3 up{std::cos(latitude) * std::cos(longitude),
                     std::cos(latitude) * std::sin(longitude), std::sin(latitude)};
    const double sine = dot3(unitVector(difference(vector(platform), here)), up);
    // Rounding can push the sine just past 1, where asin would give NaN.
    return std::asin(std::clamp(sine, -1.0, 1.0)) * RAD_TO_DEG;
}

double sinElevationMask(double elevationMask) {
    // -2 lies below every possible sine, so even a platform straight below passes.
    return elevationMask <= -90 ? -2.0 : std::sin(DEG_TO_RAD * elevationMask);
}

void requireMask(const System& system, double elevationMask) {
    requireElevationMask(elevationMask);
    if (elevationMask <= -90 || !system.hasReference()) return;
    for (int k = 0; k < system.platformCount(); ++k) {
        const double seen = elevation(system.reference(), system.platform(k).position);
        if (!(seen >= elevationMask)) {
            // Rounded to hundredths only for the message; the comparison uses the full value.
            reject("reference", std::round(seen * 100) / 100,
                   "must see platform " + std::to_string(k + 1) +
                       " to calibrate through it, at an elevation of at least the mask " +
                       formatNumber(elevationMask) + " degrees; its elevation there");
        }
    }
}

}  // namespace velmora::internal
