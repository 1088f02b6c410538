// What a System holds: its public records, and its model's scenario as the
// core evaluates it.
#pragma once

#include <array>
#include <optional>
#include <variant>

#include "models/evaluate.hpp"
#include "velmora.hpp"

namespace velmora {

struct System::Data {
    Model model;
    int platformCount;
    std::array<PlatformState, 3> platforms;
    std::optional<GeodeticPoint> station;
    std::optional<GeodeticPoint> reference;
    Quantities quantities;
    std::variant<internal::Scenario2X1D<>, internal::ScenarioDTFO<>, internal::Scenario2DFO<>>
        scenario;
};

}  // namespace velmora

namespace velmora::internal {

inline Vector3 vector(const velmora::EcefPoint& point) { return {point.x, point.y, point.z}; }

inline internal::PlatformState platformState(const velmora::PlatformState& state) {
    return {vector(state.position), vector(state.velocity)};
}

inline internal::GeodeticPoint geodetic(const velmora::GeodeticPoint& point) {
    return {point.longitude, point.latitude, point.height};
}

// Calls visit(scenario) with the system's model scenario.
template <class Visit>
decltype(auto) withScenario(const System& system, Visit&& visit) {
    return std::visit(std::forward<Visit>(visit), system.data().scenario);
}

}  // namespace velmora::internal
