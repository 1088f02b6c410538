// The map rows of the 2DFO model, on every instruction set.
#include "models/walk_rows.hpp"

namespace velmora::internal {

VELMORA_MAP_ROWS(Scenario2DFO<>);

}  // namespace velmora::internal
