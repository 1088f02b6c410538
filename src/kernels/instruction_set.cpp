/*
 * Picks AVX2 or the baseline by querying the processor.
 */
#include "kernels/instruction_set.hpp"

namespace velmora {

InstructionSet fastestInstructionSet() {
    // Lets the query below work even before constructors have run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? InstructionSet::avx2 : InstructionSet::baseline;
}

}  // namespace velmora
