/*
 * Turns the maps' choice of instruction set into one decision per process: names and processor
 * checks feed a single pass over INSTRUCTION_SETS, and its result is kept in a static. The pass
 * relies on that list running from narrowest to widest, since the last set that runs wins unless
 * the environment names one.
 */
#include "models/walk.hpp"

#include <cstdlib>
#include <cstring>

namespace velmora::internal {

const char* nameOf(InstructionSet instructionSet) {
    switch (instructionSet) {
        case InstructionSet::avx2:
            return "avx2";
        case InstructionSet::avx512:
            return "avx512";
        case InstructionSet::baseline:
            break;
    }
    return "baseline";
}

bool processorRuns(InstructionSet instructionSet) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (instructionSet) {
        case InstructionSet::avx2:
            return __builtin_cpu_supports("avx2");
        case InstructionSet::avx512:
            // All three features must be present, because rowOnAvx512 is compiled for the three
            // together.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl");
        case InstructionSet::baseline:
            break;
    }
#endif
    return instructionSet == InstructionSet::baseline;
}

namespace {

InstructionSet chosenInstructionSet() {
    const char* named = std::getenv("VELMORA_INSTRUCTION_SET");
    InstructionSet widest = InstructionSet::baseline;
    for (const InstructionSet instructionSet : INSTRUCTION_SETS) {
        // Tested before the name, so naming a set this processor lacks has the same effect as an
        // unknown name: the widest runnable one is used.
        if (!processorRuns(instructionSet)) continue;
        if (named && std::strcmp(named, nameOf(instructionSet)) == 0) return instructionSet;
        widest = instructionSet;
    }
    return widest;
}

}  // namespace

InstructionSet fastestInstructionSet() {
    static const InstructionSet chosen = chosenInstructionSet();
    return chosen;
}

}  // namespace velmora::internal
