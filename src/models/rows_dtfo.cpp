// The map rows of the DTFO model, on every instruction set.
#include "models/walk_rows.hpp"

namespace velmora::internal {

VELMORA_MAP_ROWS(ScenarioDTFO<>);

}  // namespace velmora::internal
