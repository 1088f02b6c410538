// 3x3 matrix kernels over row-major arrays of nine entries, entry [i][j] at
// index 3i + j, written once over Real (real.hpp). Products never alias
// their inputs.
#pragma once

#include <array>
#include <limits>

#include "kernels/geodesy.hpp"
#include "kernels/real.hpp"

namespace velmora::internal {

template <class Real>
using Matrix = std::array<Real, 9>;

using Matrix3 = Matrix<double>;

inline constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A matrix whose three rows are given.
template <class Real>
VELMORA_INLINE constexpr Matrix<Real> fromRows(const Vector<Real>& row0, const Vector<Real>& row1,
                                               const Vector<Real>& row2) {
    return {row0[0], row0[1], row0[2], row1[0], row1[1], row1[2], row2[0], row2[1], row2[2]};
}

// C = A B, each entry summed from 0.0 in the order of the inner index.
template <class Real>
VELMORA_INLINE constexpr Matrix<Real> multiply3(const Matrix<Real>& a, const Matrix<Real>& b) {
    Matrix<Real> c{};
    VELMORA_UNROLL
    for (int i = 0; i < 3; ++i) {
        VELMORA_UNROLL
        for (int j = 0; j < 3; ++j) {
            c[3 * i + j] =
                ((a[3 * i] * b[j] + 0.0) + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
        }
    }
    return c;
}

// C = A B^T, each entry summed from 0.0 in the order of the inner index.
template <class Real>
VELMORA_INLINE constexpr Matrix<Real> multiply3Transposed(const Matrix<Real>& a,
                                                          const Matrix<Real>& b) {
    Matrix<Real> c{};
    VELMORA_UNROLL
    for (int i = 0; i < 3; ++i) {
        VELMORA_UNROLL
        for (int j = 0; j < 3; ++j) {
            c[3 * i + j] = ((a[3 * i] * b[3 * j] + 0.0) + a[3 * i + 1] * b[3 * j + 1]) +
                           a[3 * i + 2] * b[3 * j + 2];
        }
    }
    return c;
}

// Rows (columns) k and n exchanged where the mask is set.
template <class Real>
VELMORA_INLINE void swapRowsWhere(MaskOf<Real> mask, Matrix<Real>& a, int k, int n) {
    VELMORA_UNROLL
    for (int j = 0; j < 3; ++j) swapWhere(mask, a[3 * k + j], a[3 * n + j]);
}

template <class Real>
VELMORA_INLINE void swapColumnsWhere(MaskOf<Real> mask, Matrix<Real>& a, int k, int n) {
    VELMORA_UNROLL
    for (int i = 0; i < 3; ++i) swapWhere(mask, a[3 * i + k], a[3 * i + n]);
}

// In-place inverse by Gauss-Jordan elimination with full pivoting.
//
// Each stage k takes as pivot the first largest |entry| of the trailing
// block in row-major order (a strict comparison, so a tie goes to the
// earlier entry; NaN is never chosen), swaps it into place, and eliminates
// its column; at the end the row and column swaps are undone, last stage
// first. In lanes the swaps are selects, so every lane makes the choices a
// double would make.
//
// Returns where the inversion completed: false (or the lanes unset) where
// some stage's largest candidate d satisfies d + 1 == 1 (d <= 2^-53), the
// matrix being singular to working precision, or where only zeros and NaN
// were left to choose from. There the matrix holds no meaningful values and
// must not be used.
template <class Real>
VELMORA_INLINE MaskOf<Real> invert3(Matrix<Real>& a) {
    using Mask = MaskOf<Real>;
    Mask completed = allLanes<Real>();
    Mask pivotRowIs[3][3] = {};     // [stage][row]: the stage's pivot lies in that row
    Mask pivotColumnIs[3][3] = {};  // [stage][column]
    VELMORA_UNROLL
    for (int k = 0; k < 3; ++k) {
        // The pivot's row and column are tracked as values; where no entry
        // beats 0 the matrix is singular and the swaps do not matter.
        Real largest = broadcast<Real>(0.0);
        Real pivotRow = broadcast<Real>(k);
        Real pivotColumn = broadcast<Real>(k);
        VELMORA_UNROLL
        for (int i = k; i < 3; ++i) {
            VELMORA_UNROLL
            for (int j = k; j < 3; ++j) {
                const Real magnitude = abs(a[3 * i + j]);
                const Mask larger = magnitude > largest;
                largest = select(larger, magnitude, largest);
                pivotRow = select(larger, broadcast<Real>(i), pivotRow);
                pivotColumn = select(larger, broadcast<Real>(j), pivotColumn);
            }
        }
        completed = completed & ((largest + 1.0) != 1.0);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            pivotRowIs[k][n] = pivotRow == static_cast<double>(n);
            pivotColumnIs[k][n] = pivotColumn == static_cast<double>(n);
        }
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapRowsWhere<Real>(pivotRowIs[k][n], a, k, n);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapColumnsWhere<Real>(pivotColumnIs[k][n], a, k, n);

        Real* row = &a[3 * k];
        row[k] = 1.0 / row[k];
        VELMORA_UNROLL
        for (int j = 0; j < 3; ++j) {
            if (j != k) row[j] = row[j] * row[k];
        }
        VELMORA_UNROLL
        for (int i = 0; i < 3; ++i) {
            VELMORA_UNROLL
            for (int j = 0; j < 3; ++j) {
                if (i != k && j != k) a[3 * i + j] = a[3 * i + j] - a[3 * i + k] * row[j];
            }
        }
        VELMORA_UNROLL
        for (int i = 0; i < 3; ++i) {
            if (i != k) a[3 * i + k] = -a[3 * i + k] * row[k];
        }
    }
    // Undo the permutations, last stage first: the column swaps of the
    // input become row swaps of its inverse, and the row swaps column swaps.
    VELMORA_UNROLL
    for (int k = 2; k >= 0; --k) {
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapRowsWhere<Real>(pivotColumnIs[k][n], a, k, n);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapColumnsWhere<Real>(pivotRowIs[k][n], a, k, n);
    }
    return completed;
}

}  // namespace velmora::internal
