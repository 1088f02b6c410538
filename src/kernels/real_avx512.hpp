// Eight doubles in one AVX-512 register, as a Real (real.hpp): the same
// operations, each lane rounding as a double would. A comparison gives a
// mask register and a select is a masked blend, written with the
// intrinsics so that every compiler emits them as such (GCC 12 turns the
// comparisons of 512-bit vector extensions into scalar code).
//
// These functions carry the AVX-512 target and are not always_inline: a
// compiler refuses to force code of a wider target into the generic
// templates of real.hpp. The AVX-512 rows are flattened (walk_rows.hpp),
// which inlines them there; nothing else calls them.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

namespace velmora::internal {

#define VELMORA_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl")]] inline

// Which of the eight lanes a comparison holds in: bit n for lane n.
struct Avx512Mask {
    __mmask8 bits;

    bool operator[](int n) const { return (bits >> n) & 1; }
};

inline Avx512Mask operator&(Avx512Mask a, Avx512Mask b) {
    return {static_cast<__mmask8>(a.bits & b.bits)};
}

inline Avx512Mask operator~(Avx512Mask a) { return {static_cast<__mmask8>(~a.bits)}; }

inline bool everyLane(Avx512Mask mask) { return mask.bits == 0xff; }

struct Avx512Real {
    typedef double Vector __attribute__((vector_size(64)));
    // The arithmetic is the vector extension's: compilers emit it as one
    // instruction per operation at this width.
    Vector v;

    VELMORA_AVX512 double operator[](int n) const { return v[n]; }
};

VELMORA_AVX512 Avx512Real operator-(Avx512Real a) { return {-a.v}; }

#define VELMORA_AVX512_ARITHMETIC(op)                                                  \
    VELMORA_AVX512 Avx512Real operator op(Avx512Real a, Avx512Real b) {               \
        return {a.v op b.v};                                                           \
    }                                                                                  \
    VELMORA_AVX512 Avx512Real operator op(Avx512Real a, double b) { return {a.v op b}; } \
    VELMORA_AVX512 Avx512Real operator op(double a, Avx512Real b) { return {a op b.v}; }
VELMORA_AVX512_ARITHMETIC(+)
VELMORA_AVX512_ARITHMETIC(-)
VELMORA_AVX512_ARITHMETIC(*)
VELMORA_AVX512_ARITHMETIC(/)
#undef VELMORA_AVX512_ARITHMETIC

// Each comparison with the predicate of the C operator on doubles: ordered
// (false with a NaN) but for !=, which a NaN satisfies.
#define VELMORA_AVX512_COMPARISON(op, predicate)                                       \
    VELMORA_AVX512 Avx512Mask operator op(Avx512Real a, Avx512Real b) {               \
        return {_mm512_cmp_pd_mask(a.v, b.v, predicate)};                              \
    }                                                                                  \
    VELMORA_AVX512 Avx512Mask operator op(Avx512Real a, double b) {                   \
        return {_mm512_cmp_pd_mask(a.v, _mm512_set1_pd(b), predicate)};                \
    }
VELMORA_AVX512_COMPARISON(<, _CMP_LT_OQ)
VELMORA_AVX512_COMPARISON(>, _CMP_GT_OQ)
VELMORA_AVX512_COMPARISON(>=, _CMP_GE_OQ)
VELMORA_AVX512_COMPARISON(==, _CMP_EQ_OQ)
VELMORA_AVX512_COMPARISON(!=, _CMP_NEQ_UQ)
#undef VELMORA_AVX512_COMPARISON

// The functions of real.hpp that a lane type needs in its own form, found
// by argument-dependent lookup (everyLane above too); broadcast and allLanes need none (the
// vector inside is broadcast, and a mask is complemented).
VELMORA_AVX512 Avx512Real sqrt(Avx512Real x) {
    // Every lane masked in: the unmasked form leaves GCC 12 warning of its
    // undefined pass-through operand.
    return {_mm512_mask_sqrt_pd(x.v, 0xff, x.v)};
}

VELMORA_AVX512 Avx512Real abs(Avx512Real x) { return {_mm512_abs_pd(x.v)}; }

VELMORA_AVX512 Avx512Real select(Avx512Mask mask, Avx512Real a, Avx512Real b) {
    return {_mm512_mask_blend_pd(mask.bits, b.v, a.v)};
}

}  // namespace velmora::internal

#endif
