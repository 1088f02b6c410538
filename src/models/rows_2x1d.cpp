// The map rows of the 2X1D model, on every instruction set.
#include "models/walk_rows.hpp"

namespace velmora::internal {

VELMORA_MAP_ROWS(Scenario2X1D<>);

}  // namespace velmora::internal
