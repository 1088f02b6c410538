#include "models/walk.hpp"

namespace velmora::internal {

InstructionSet fastestInstructionSet() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? InstructionSet::avx2 : InstructionSet::baseline;
#else
    return InstructionSet::baseline;
#endif
}

}  // namespace velmora::internal
