// The ellipse of a fix, whichever model made it.
#ifndef VELMORA_API_ELLIPSE_HPP
#define VELMORA_API_ELLIPSE_HPP

#include "velmora.hpp"

namespace velmora::internal {

// The ellipse that holds `fix` with `probability` (checked by the caller):
// its numbers, its outline about fix.emitter and what keeps the outline
// from standing for it.
Ellipse ellipseOf(const Fix& fix, double probability);

}  // namespace velmora::internal

#endif  // VELMORA_API_ELLIPSE_HPP
