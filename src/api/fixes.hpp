// What a fix at one emitter and a map node share: whether there is a fix
// at all, and the parts of the error budget.
#pragma once

#include <cmath>

#include "models/evaluate.hpp"
#include "velmora.hpp"

namespace velmora::internal {

// Whether a point's measurements give a fix: every platform seen, and the
// covariance finite (not singular). Where not, no number derived from the
// fix exists.
inline bool fixExists(const PointFix& fix) {
    if (fix.hidden != 0) return false;
    for (const double entry : fix.covariance) {
        if (!std::isfinite(entry)) return false;
    }
    return true;
}

// The parts of an error budget, in their order: every model's first two,
// and the third for the models whose platforms move.
inline constexpr const char* BUDGET_PART_NAMES[] = {"measurement noise", "platform position",
                                                    "platform velocity"};

inline int budgetPartCount(Model model) { return model == Model::pathDifferences ? 2 : 3; }

}  // namespace velmora::internal
