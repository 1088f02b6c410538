// The arithmetic every kernel is written in. A Real is either one double
// (the evaluation of one point) or a vector of doubles, one per grid node
// (the map walk, a "lane" per node). Every operation acts on each lane
// exactly as it acts on a double: IEEE +, -, *, / and sqrt round the same
// in a vector register as in a scalar one, comparisons give a mask of lanes
// instead of a bool, and a choice between two values is a select. A kernel
// written once over Real therefore gives the same bits in every lane as it
// gives for a double.
//
// Everything here is always inlined: the map rows are compiled once per
// instruction set (see walk.hpp) and each copy must carry its own
// instructions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace velmora::internal {

#define VELMORA_INLINE [[gnu::always_inline]] inline
// The same for a lambda that is called per lane group: a call that is not
// inlined would pass vectors between code of two instruction sets.
#define VELMORA_INLINE_LAMBDA __attribute__((always_inline))
// Loops over vector and matrix indices unroll completely: the indices then
// become constants, and the matrix stays in registers.
#define VELMORA_UNROLL _Pragma("GCC unroll 16")

// Width doubles side by side.
template <int Width>
struct Lanes {
    typedef double Real __attribute__((vector_size(Width * sizeof(double))));
};

template <class Real>
inline constexpr bool isScalar = std::is_same_v<Real, double>;

template <class Real>
inline constexpr int widthOf = static_cast<int>(sizeof(Real) / sizeof(double));

// What a comparison of two Reals gives: bool for a double; for lanes, an
// integer vector with all bits set where the comparison holds.
template <class Real>
using MaskOf = decltype(Real{} < Real{});

// Every lane of a mask set.
template <class Real>
VELMORA_INLINE MaskOf<Real> allLanes() {
    if constexpr (isScalar<Real>) {
        return true;
    } else {
        return ~MaskOf<Real>{};
    }
}

template <class Real, std::size_t... Lane>
VELMORA_INLINE Real repeated(double value, std::index_sequence<Lane...>) {
    return Real{(static_cast<void>(Lane), value)...};
}

// The same value in every lane, bit for bit (-0.0 included).
template <class Real>
VELMORA_INLINE Real broadcast(double value) {
    if constexpr (isScalar<Real>) {
        return value;
    } else if constexpr (requires { typename Real::Vector; }) {
        // A lane type that wraps a vector: the vector broadcast.
        return Real{broadcast<typename Real::Vector>(value)};
    } else {
        return repeated<Real>(value, std::make_index_sequence<widthOf<Real>>());
    }
}

template <class Real>
VELMORA_INLINE Real load(const double* values) {
    Real lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

template <class Real>
VELMORA_INLINE void store(double* values, Real lanes) {
    std::memcpy(values, &lanes, sizeof lanes);
}

template <class Real>
VELMORA_INLINE Real sqrt(Real x) {
    if constexpr (isScalar<Real>) {
        return std::sqrt(x);
    } else {
        // Written per lane; the compiler makes it one vector square root.
        Real root;
        VELMORA_UNROLL
        for (int lane = 0; lane < widthOf<Real>; ++lane) root[lane] = __builtin_sqrt(x[lane]);
        return root;
    }
}

template <class Real>
VELMORA_INLINE Real abs(Real x) {
    if constexpr (isScalar<Real>) {
        return std::fabs(x);
    } else {
        using Mask = MaskOf<Real>;
        return reinterpret_cast<Real>(reinterpret_cast<Mask>(x) & INT64_MAX);
    }
}

// a where the mask is set, b elsewhere.
template <class Real>
VELMORA_INLINE Real select(MaskOf<Real> mask, Real a, Real b) {
    // For lanes, a vector conditional: one blend instruction.
    return mask ? a : b;
}

template <class Real>
VELMORA_INLINE void swapWhere(MaskOf<Real> mask, Real& a, Real& b) {
    const Real first = a;
    a = select(mask, b, a);
    b = select(mask, first, b);
}

// Lane n of a value (the value itself for a double).
template <class Real>
VELMORA_INLINE double lane(const Real& value, int n) {
    if constexpr (isScalar<Real>) {
        (void)n;
        return value;
    } else {
        return value[n];
    }
}

// Lane n of a mask, as a bool.
template <class Real>
VELMORA_INLINE bool laneSet(const MaskOf<Real>& mask, int n) {
    if constexpr (isScalar<Real>) {
        (void)n;
        return mask;
    } else {
        return mask[n] != 0;
    }
}

// Whether every lane of a mask is set.
template <class Mask>
VELMORA_INLINE bool everyLane(Mask mask) {
    auto all = mask[0];
    VELMORA_UNROLL
    for (int n = 1; n < static_cast<int>(sizeof mask / sizeof all); ++n) all = all & mask[n];
    return all != 0;
}

}  // namespace velmora::internal

// The AVX-512 form of a Real, with its own forms of some functions above.
#include "kernels/real_avx512.hpp"
