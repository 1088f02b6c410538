// The map walk: the nodes of one map row evaluated a lane group at a time,
// each node exactly as the evaluation of that one point (evaluate.hpp)
// would evaluate it, since both are the same template over Real.
//
// A row is compiled three times on x86-64: for the baseline (SSE2, two
// lanes per register), for AVX2 (four) and for AVX-512F/DQ/VL (eight). The
// widest the processor has is picked at run time; all give the same bits,
// since IEEE arithmetic rounds the same at every vector width. Elsewhere
// the portable two-lane form is the only one.
#pragma once

#include <cstdint>

#include "kernels/geodesy.hpp"

namespace velmora::internal {

enum class InstructionSet { baseline, avx2, avx512 };

inline constexpr InstructionSet INSTRUCTION_SETS[] = {InstructionSet::baseline,
                                                      InstructionSet::avx2, InstructionSet::avx512};

// "baseline", "avx2" or "avx512".
const char* nameOf(InstructionSet instructionSet);

// Whether this processor runs the rows of that instruction set (always for
// the baseline; never for the x86 sets elsewhere).
bool processorRuns(InstructionSet instructionSet);

// The instruction set the maps use: the widest this processor runs, unless
// the environment variable VELMORA_INSTRUCTION_SET names another that it
// runs ("baseline", "avx2", "avx512"), which lets the tests and benchmarks
// take every path through the exports. Read once per process.
InstructionSet fastestInstructionSet();

// Lanes of the widest instruction set: the trigonometry of a row is padded
// to a multiple of it.
inline constexpr int WIDEST_LANES = 8;

// One row of a map: its circle of latitude (height 0) and the cosine and
// sine of every column's longitude, padded to a whole number of lane
// groups with any valid longitude's values.
struct RowNodes {
    ParallelCircle circle;
    const double* cosLongitudes;
    const double* sinLongitudes;
    std::int64_t columns;
};

// What a row walk writes, one value per column.

// The GDOP of each node, m.
struct GdopRow {
    double* gdop;
};

// The GDOP where every platform is at or above the elevation mask as seen
// from the node, NaN elsewhere; and which platforms are below it there
// (bit k for platform k + 1, 0 where all are seen).
struct VisibleGdopRow {
    double* gdop;
    std::uint8_t* hidden;
    double sinElevationMask;  // sine of the lowest elevation that counts as seen
};

// The visible GDOP, and that of each part of the error budget alone:
// measurement noise, platform position, platform velocity (zero for a
// model without velocities).
struct BudgetRow {
    VisibleGdopRow total;
    double* noise;
    double* position;
    double* velocity;
};

// Fills one row's output for `scenario` on the given instruction set.
// Defined for every model's scenario and every output above.
template <class Scenario, class Output>
void mapRow(InstructionSet instructionSet, const Scenario& scenario, const RowNodes& row,
            const Output& output);

}  // namespace velmora::internal
