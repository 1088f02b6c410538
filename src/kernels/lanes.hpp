// Several grid nodes evaluated side by side. A lane vector holds one double
// per node; every operation acts on each lane exactly as the scalar
// operation would (IEEE +, -, *, / and sqrt round the same in a vector
// register as in a scalar one), so a lane gives the bits the scalar kernels
// give. The width is a template parameter: two lanes fill an SSE2
// register, four an AVX2 one.
//
// Everything here is always inlined: the map rows that use it are compiled
// once per instruction set (see mapRow* in the models) and each copy must
// carry its own instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/constants.hpp"
#include "kernels/geodesy.hpp"
#include "kernels/instruction_set.hpp"

namespace velmora::lanes {

static_assert(WIDEST_LANES == 4, "the AVX2 rows use four lanes");

template <int Width>
struct LaneTypes {
    typedef double Real __attribute__((vector_size(Width * sizeof(double))));
    // All bits set in a lane where a condition holds, none where it fails.
    typedef std::int64_t Mask __attribute__((vector_size(Width * sizeof(double))));
};

template <class Real>
inline constexpr int widthOf = static_cast<int>(sizeof(Real) / sizeof(double));

template <class Real>
using MaskOf = typename LaneTypes<widthOf<Real>>::Mask;

#define VELMORA_LANES [[gnu::always_inline]] inline
// The same for the lambda that evaluates a lane group: a call that is not
// inlined would pass vectors between code of two instruction sets.
#define VELMORA_LANES_LAMBDA __attribute__((always_inline))
// The loops over matrix indices must unroll completely: the indices then
// become constants, and the matrix stays in registers.
#define VELMORA_UNROLL _Pragma("GCC unroll 16")

template <class Real>
VELMORA_LANES Real broadcast(double value) {
    return Real{} + value;
}

template <class Real>
VELMORA_LANES Real load(const double* values) {
    Real lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

template <class Real>
VELMORA_LANES void store(double* values, Real lanes) {
    std::memcpy(values, &lanes, sizeof lanes);
}

template <class Real>
VELMORA_LANES Real sqrt(Real x) {
    // Written per lane; the compiler turns it into one vector square root.
    Real root;
    for (int lane = 0; lane < widthOf<Real>; ++lane) {
        root[lane] = __builtin_sqrt(x[lane]);
    }
    return root;
}

template <class Real>
VELMORA_LANES Real abs(Real x) {
    return reinterpret_cast<Real>(reinterpret_cast<MaskOf<Real>>(x) & INT64_MAX);
}

// a where the mask is set, b elsewhere.
template <class Real>
VELMORA_LANES Real select(MaskOf<Real> mask, Real a, Real b) {
    using Mask = MaskOf<Real>;
    return reinterpret_cast<Real>((reinterpret_cast<Mask>(a) & mask) |
                                  (reinterpret_cast<Mask>(b) & ~mask));
}

template <class Real>
VELMORA_LANES void swapWhere(MaskOf<Real> mask, Real& a, Real& b) {
    const Real first = a;
    a = select(mask, b, a);
    b = select(mask, first, b);
}

// A 3-vector per lane.
template <class Real>
struct Vector {
    Real x, y, z;
};

template <class Real>
VELMORA_LANES Vector<Real> difference(const Vector<Real>& a, const Vector<Real>& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <class Real>
VELMORA_LANES Vector<Real> operator-(const Vector<Real>& v) {
    return {-v.x, -v.y, -v.z};
}

template <class Real>
VELMORA_LANES Vector<Real> scaled(Real factor, const Vector<Real>& v) {
    return {factor * v.x, factor * v.y, factor * v.z};
}

template <class Real>
VELMORA_LANES Vector<Real> broadcast(const std::array<double, 3>& v) {
    return {broadcast<Real>(v[0]), broadcast<Real>(v[1]), broadcast<Real>(v[2])};
}

// The scalar kernel sums 0 + z^2 + y^2 + x^2; 0 + z^2 is z^2 itself.
template <class Real>
VELMORA_LANES Real norm(const Vector<Real>& v) {
    return sqrt((v.z * v.z + v.y * v.y) + v.x * v.x);
}

template <class Real>
VELMORA_LANES Real dot(const Vector<Real>& a, const Vector<Real>& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

template <class Real>
struct LineOfSight {
    Real range;
    Vector<Real> direction;
};

template <class Real>
VELMORA_LANES LineOfSight<Real> lineOfSight(const Vector<Real>& from, const Vector<Real>& to) {
    const Vector<Real> offset = difference(to, from);
    const Real range = norm(offset);
    return {range, scaled(1 / range, offset)};
}

template <class Real>
VELMORA_LANES Vector<Real> fdoaGradient(double carrier, Real range, const Vector<Real>& velocity,
                                        const Vector<Real>& lineOfSight) {
    const Real scale = carrier / (range * SPEED_OF_LIGHT);
    return scaled(scale, difference(velocity, scaled(dot(velocity, lineOfSight), lineOfSight)));
}

// The grid nodes of a lane group, all on one circle of latitude at height 0,
// and the surface-constraint rows there (see ellipsoidConstraintRow).
template <class Real>
struct NodeGroup {
    Vector<Real> emitter;
    Vector<Real> constraint;
};

// constraintZ: the z entry of the constraint row, the same all along the
// circle.
template <class Real>
VELMORA_LANES NodeGroup<Real> nodeGroup(const ParallelCircle& circle, double constraintZ,
                                        Real cosLongitude, Real sinLongitude) {
    const Vector<Real> emitter{(cosLongitude * circle.normalRadius) * circle.cosLatitude,
                               (sinLongitude * circle.normalRadius) * circle.cosLatitude,
                               broadcast<Real>(circle.z)};
    return {
        emitter,
        {emitter.x * TWO_OVER_EARTH_A, emitter.y * TWO_OVER_EARTH_A, broadcast<Real>(constraintZ)}};
}

// A 3x3 matrix per lane, row-major.
template <class Real>
struct Matrix {
    Real at[9];
};

template <class Real>
VELMORA_LANES Matrix<Real> fromRows(const Vector<Real>& row0, const Vector<Real>& row1,
                                    const Vector<Real>& row2) {
    return {{row0.x, row0.y, row0.z, row1.x, row1.y, row1.z, row2.x, row2.y, row2.z}};
}

// Rows (columns) k and n exchanged in the lanes where the mask is set.
template <class Real>
VELMORA_LANES void swapRowsWhere(MaskOf<Real> mask, Matrix<Real>& a, int k, int n) {
    VELMORA_UNROLL
    for (int j = 0; j < 3; ++j) swapWhere(mask, a.at[3 * k + j], a.at[3 * n + j]);
}

template <class Real>
VELMORA_LANES void swapColumnsWhere(MaskOf<Real> mask, Matrix<Real>& a, int k, int n) {
    VELMORA_UNROLL
    for (int i = 0; i < 3; ++i) swapWhere(mask, a.at[3 * i + k], a.at[3 * i + n]);
}

// Lane by lane what invert3 does: Gauss-Jordan elimination with full
// pivoting, the same pivot in each lane as the scalar search would choose
// (first largest |entry| in row-major order, NaN never chosen), the swaps
// done as selects. Returns the lanes where every pivot passed the
// singularity test; the others hold garbage and must be discarded.
template <class Real>
VELMORA_LANES MaskOf<Real> invert(Matrix<Real>& a) {
    using Mask = MaskOf<Real>;
    Mask completed = Mask{} - 1;
    Mask pivotRowIs[3][3] = {};     // [stage][row]
    Mask pivotColumnIs[3][3] = {};  // [stage][column]
    VELMORA_UNROLL
    for (int k = 0; k < 3; ++k) {
        // The pivot's row and column are tracked as lane values; a lane
        // where no entry beats 0 is singular and its swaps do not matter.
        Real largest = broadcast<Real>(0.0);
        Real pivotRow = broadcast<Real>(k);
        Real pivotColumn = broadcast<Real>(k);
        VELMORA_UNROLL
        for (int i = k; i < 3; ++i) {
            VELMORA_UNROLL
            for (int j = k; j < 3; ++j) {
                const Real magnitude = abs(a.at[3 * i + j]);
                const Mask larger = magnitude > largest;
                largest = select(larger, magnitude, largest);
                pivotRow = select(larger, broadcast<Real>(i), pivotRow);
                pivotColumn = select(larger, broadcast<Real>(j), pivotColumn);
            }
        }
        completed &= (largest + 1.0) != 1.0;
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            pivotRowIs[k][n] = pivotRow == n;
            pivotColumnIs[k][n] = pivotColumn == n;
        }
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapRowsWhere(pivotRowIs[k][n], a, k, n);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapColumnsWhere(pivotColumnIs[k][n], a, k, n);

        Real* row = &a.at[3 * k];
        row[k] = 1 / row[k];
        VELMORA_UNROLL
        for (int j = 0; j < 3; ++j) {
            if (j != k) row[j] = row[j] * row[k];
        }
        VELMORA_UNROLL
        for (int i = 0; i < 3; ++i) {
            VELMORA_UNROLL
            for (int j = 0; j < 3; ++j) {
                if (i != k && j != k) a.at[3 * i + j] = a.at[3 * i + j] - a.at[3 * i + k] * row[j];
            }
        }
        VELMORA_UNROLL
        for (int i = 0; i < 3; ++i) {
            if (i != k) a.at[3 * i + k] = -a.at[3 * i + k] * row[k];
        }
    }
    // Undo the permutations, last stage first, as invert3 does.
    VELMORA_UNROLL
    for (int k = 2; k >= 0; --k) {
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapRowsWhere(pivotColumnIs[k][n], a, k, n);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapColumnsWhere(pivotRowIs[k][n], a, k, n);
    }
    return completed;
}

// Entry [r][c] of J S J^T for S = variance * I, from rows r and c of J:
// what the product of J with S J^T sums, less the terms of S's zero
// off-diagonal entries, which add exact zeros.
template <class Real>
VELMORA_LANES Real spreadProduct(const Vector<Real>& rowR, double variance,
                                 const Vector<Real>& rowC) {
    return ((rowR.x * (variance * rowC.x) + 0.0) + rowR.y * (variance * rowC.y)) +
           rowR.z * (variance * rowC.z);
}

// The measurement covariance R of every model: only its upper-left 2x2
// block is non-zero, the constraint row being noiseless.
template <class Real>
struct MeasurementCovariance {
    Real r00, r01, r10, r11;
};

// GDOP of the fix, sqrt of the trace of H^-1 R H^-T, from the inverted
// measurement matrix: only the diagonal of the product is formed, and only
// the terms of R's non-zero block. Lanes where the inversion did not
// complete give NaN.
template <class Real>
VELMORA_LANES Real gdop(const Matrix<Real>& inverse, const MeasurementCovariance<Real>& r,
                        MaskOf<Real> completed) {
    Real diagonal[3];
    VELMORA_UNROLL
    for (int j = 0; j < 3; ++j) {
        const Real h0 = inverse.at[3 * j];
        const Real h1 = inverse.at[3 * j + 1];
        const Real t0 = (r.r00 * h0 + 0.0) + r.r01 * h1;
        const Real t1 = (r.r10 * h0 + 0.0) + r.r11 * h1;
        diagonal[j] = (h0 * t0 + 0.0) + h1 * t1;
    }
    const Real root = sqrt((diagonal[0] + diagonal[1]) + diagonal[2]);
    return select(completed, root, broadcast<Real>(__builtin_nan("")));
}

// Runs `group(cosLongitude, sinLongitude)` over the nodes of a map row, a
// lane vector at a time, and stores what it gives. The trigonometric arrays
// are padded to a multiple of WIDEST_LANES; the padding lanes are not stored.
template <class Real, class Group>
VELMORA_LANES void forEachGroup(const MapRow& row, Group&& group) {
    constexpr int width = widthOf<Real>;
    int column = 0;
    for (; column + width <= row.columns; column += width) {
        store(row.out + column, group(load<Real>(row.cosLongitudes + column),
                                      load<Real>(row.sinLongitudes + column)));
    }
    if (column < row.columns) {
        double tail[width];
        store(tail, group(load<Real>(row.cosLongitudes + column),
                          load<Real>(row.sinLongitudes + column)));
        std::memcpy(row.out + column, tail,
                    sizeof(double) * static_cast<std::size_t>(row.columns - column));
    }
}

}  // namespace velmora::lanes
