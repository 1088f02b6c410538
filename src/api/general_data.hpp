// What a GeneralSystem holds: its description, and the scenario the core
// evaluates (model_general.hpp).
#pragma once

#include "models/model_general.hpp"
#include "velmora/general.hpp"

namespace velmora {

struct GeneralSystem::Data {
    GeneralDescription description;
    internal::GeneralScenario scenario;  // exact surface: heightVariance 0
};

}  // namespace velmora
