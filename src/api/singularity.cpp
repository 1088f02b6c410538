// Why a system's measurements fix no emitter anywhere, where the system
// itself shows it. Each cause makes a row of the measurement matrix zero,
// or two rows alike, at every emitter position.
#include <string>

#include "api/system_data.hpp"

namespace velmora {

namespace {

// The comparison with zero is exact, so a platform with even a tiny velocity component counts as
// moving.
bool atRest(const PlatformState& platform) {
    return platform.velocity.x == 0 && platform.velocity.y == 0 && platform.velocity.z == 0;
}

bool samePosition(const PlatformState& a, const PlatformState& b) {
    return a.position.x == b.position.x && a.position.y == b.position.y &&
           a.position.z == b.position.z;
}

bool sameState(const PlatformState& a, const PlatformState& b) {
    return samePosition(a, b) && a.velocity.x == b.velocity.x && a.velocity.y == b.velocity.y &&
           a.velocity.z == b.velocity.z;
}

// Turns zero-based indices into the one-based numbers used in messages: pair(0, 2) gives
// "platforms 1 and 3".
std::string pair(int first, int second) {
    return "platforms " + std::to_string(first + 1) + " and " + std::to_string(second + 1);
}

const char* const NO_DOPPLER = ", so there is no Doppler to measure";

}  // namespace

// Returns the first cause found as a message, or an empty string when none of these exact tests
// matches. An empty result does not prove that the geometry is good.
std::string singularCause(const System& system) {
    const Model model = system.model();
    const int count = system.platformCount();
    const PlatformState* platforms[3] = {};
    // With two platforms the third pointer stays null, so the code for those models must touch
    // only the first two.
    for (int k = 0; k < count; ++k) platforms[k] = &system.platform(k);
    // The model has to be tested as well, because a pathDifferences system stores zero velocities
    // and would look at rest.
    if (model == Model::timeAndFrequency && atRest(*platforms[0]) && atRest(*platforms[1])) {
        return std::string(
                   "both platforms are at rest in the Earth-fixed frame (as geostationary "
                   "satellites neither inclined nor drifting are)") +
               NO_DOPPLER;
    }
    if (model == Model::frequencyDifferences) {
        // Counted before the pairs are examined, or three resting platforms would be reported as
        // platforms 1 and 2 only.
        int resting = 0;
        for (int k = 0; k < count; ++k) resting += atRest(*platforms[k]) ? 1 : 0;
        if (resting == 3) {
            return std::string("all three platforms are at rest in the Earth-fixed frame") +
                   NO_DOPPLER;
        }
        for (int a = 0; a < count; ++a) {
            for (int b = a + 1; b < count; ++b) {
                if (atRest(*platforms[a]) && atRest(*platforms[b])) {
                    return pair(a, b) +
                           " are at rest in the Earth-fixed frame, so the two frequency "
                           "differences hold the Doppler of one platform only, which fixes no "
                           "position";
                }
                // Velocity matters here: two platforms at one position but moving differently
                // still hear different Doppler.
                if (sameState(*platforms[a], *platforms[b])) {
                    return pair(a, b) +
                           " have the same position and velocity, so they hear the same Doppler "
                           "and the two frequency differences fix no position";
                }
            }
        }
        // Leaves before the position test below, since a shared position alone is no cause for
        // this model.
        return {};
    }
    if (samePosition(*platforms[0], *platforms[1])) {
        return pair(0, 1) + " are at the same position, so the " +
               (model == Model::pathDifferences ? "difference of the paths through them"
                                                : "time difference between them") +
               " is the same wherever the emitter is";
    }
    return {};
}

}  // namespace velmora
