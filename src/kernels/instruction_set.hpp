// The map rows are compiled twice: for the x86-64 baseline (SSE2, two lanes
// per register) and for AVX2 (four). The library picks the widest the
// processor has at every map call; both give the same bits, since IEEE
// arithmetic rounds the same at every vector width.
#pragma once

#include "kernels/geodesy.hpp"

namespace velmora {

enum class InstructionSet { baseline, avx2 };

// Lanes of the widest instruction set: map rows are padded to a multiple.
inline constexpr int WIDEST_LANES = 4;

// The widest instruction set this processor runs.
InstructionSet fastestInstructionSet();

// One row of a map: the circle of latitude (height 0), the cosine and sine
// of every column's longitude (padded to a whole number of lane groups), the
// number of columns and where their values go.
struct MapRow {
    ParallelCircle circle;
    const double* cosLongitudes;
    const double* sinLongitudes;
    int columns;
    double* out;
};

// Narrow and Wide are a model's always-inlined row body for two and four
// lanes; these wrappers give each a body of its own for its instruction set.
// flatten pulls every helper into that body, so no instruction of the wider
// set leaks into shared code.

template <class Scenario, void (*Narrow)(const Scenario&, const MapRow&)>
[[gnu::flatten]] void rowOnBaseline(const Scenario& scenario, const MapRow& row) {
    Narrow(scenario, row);
}

template <class Scenario, void (*Wide)(const Scenario&, const MapRow&)>
[[gnu::target("avx2"), gnu::flatten]] void rowOnAvx2(const Scenario& scenario, const MapRow& row) {
    Wide(scenario, row);
}

template <class Scenario, void (*Narrow)(const Scenario&, const MapRow&),
          void (*Wide)(const Scenario&, const MapRow&)>
void rowOn(InstructionSet instructionSet, const Scenario& scenario, const MapRow& row) {
    if (instructionSet == InstructionSet::avx2) {
        rowOnAvx2<Scenario, Wide>(scenario, row);
    } else {
        rowOnBaseline<Scenario, Narrow>(scenario, row);
    }
}

}  // namespace velmora
