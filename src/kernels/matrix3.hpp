// 3x3 matrix kernels over row-major arrays of nine entries, entry [i][j] at
// index 3i + j, written once over Real (real.hpp). Products never alias
// their inputs.
#pragma once

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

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

// A pivot candidate: its magnitude (0 for a zero or NaN entry, which is
// never chosen) and its row and column.
template <class Real>
struct Candidate {
    Real magnitude;
    Real row;
    Real column;
};

// The earlier candidate unless the later one is strictly larger: the
// first largest of the two.
template <class Real>
VELMORA_INLINE Candidate<Real> firstLargest(const Candidate<Real>& earlier,
                                            const Candidate<Real>& later) {
    const MaskOf<Real> larger = later.magnitude > earlier.magnitude;
    return {select(larger, later.magnitude, earlier.magnitude),
            select(larger, later.row, earlier.row), select(larger, later.column, earlier.column)};
}

// The first largest |entry| of the trailing block from stage K, in
// row-major order, found as a pairwise tree: taking the later of two runs
// only where it is strictly larger keeps, at every level, the first
// largest of the run, as a scan from the first entry would. An entry that
// is zero or NaN enters as magnitude 0, which no later entry displaces
// unless larger: where nothing beats 0 the candidate is the first, (K, K),
// with magnitude 0.
template <class Real, int K>
VELMORA_INLINE Candidate<Real> pivotOf(const Matrix<Real>& a) {
    constexpr int side = 3 - K;
    constexpr int count = side * side;
    Candidate<Real> runs[count];
    VELMORA_UNROLL
    for (int n = 0; n < count; ++n) {
        const int i = K + n / side;
        const int j = K + n % side;
        const Real magnitude = abs(a[3 * i + j]);
        runs[n] = {select(magnitude > 0.0, magnitude, broadcast<Real>(0.0)), broadcast<Real>(i),
                   broadcast<Real>(j)};
    }
    VELMORA_UNROLL
    for (int width = 1; width < count; width *= 2) {
        VELMORA_UNROLL
        for (int n = 0; n + width < count; n += 2 * width) {
            runs[n] = firstLargest(runs[n], runs[n + width]);
        }
    }
    return runs[0];
}

// Stage k of the elimination, its pivot in place at [k][k]: the pivot row
// scaled by the pivot's reciprocal, the column eliminated from the other
// rows, and the column replaced by its part of the inverse.
template <class Real>
VELMORA_INLINE void eliminateColumn(Matrix<Real>& a, int k) {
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

// Where each stage's pivot was: [stage][n] is set where it lay in row
// (column) n, for n after the stage; and where the elimination completed.
template <class Real>
struct Pivots {
    MaskOf<Real> rowIs[3][3];
    MaskOf<Real> columnIs[3][3];
    MaskOf<Real> completed;
};

// Gauss-Jordan elimination with full pivoting, in place: the inverse of
// the matrix with its rows and columns permuted by the pivots.
//
// Each stage k takes as pivot the first largest |entry| of the trailing
// block in row-major order (a strict comparison, so a tie goes to the
// earlier entry; NaN is never chosen), swaps it into place, and eliminates
// its column. In lanes the swaps are selects, so every lane makes the
// choices a double would make.
//
// Completed is false (or the lanes unset) where some stage's largest
// candidate d satisfies d + 1 == 1 (d <= 2^-53), the matrix being singular
// to working precision, or where only zeros and NaN were left to choose
// from. There the matrix holds no meaningful values and must not be used.
template <class Real>
VELMORA_INLINE Pivots<Real> eliminate3(Matrix<Real>& a) {
    Pivots<Real> pivots{};
    pivots.completed = allLanes<Real>();
    VELMORA_UNROLL
    for (int k = 0; k < 3; ++k) {
        // Where no entry beats 0 the matrix is singular and the swaps do
        // not matter.
        const Candidate<Real> pivot = k == 0   ? pivotOf<Real, 0>(a)
                                      : k == 1 ? pivotOf<Real, 1>(a)
                                               : pivotOf<Real, 2>(a);
        pivots.completed = pivots.completed & ((pivot.magnitude + 1.0) != 1.0);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            pivots.rowIs[k][n] = pivot.row == static_cast<double>(n);
            pivots.columnIs[k][n] = pivot.column == static_cast<double>(n);
        }
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapRowsWhere<Real>(pivots.rowIs[k][n], a, k, n);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapColumnsWhere<Real>(pivots.columnIs[k][n], a, k, n);

        eliminateColumn(a, k);
    }
    return pivots;
}

// The permutations undone, last stage first: the column swaps of the input
// become row swaps of its inverse, and the row swaps column swaps.
template <class Real>
VELMORA_INLINE void unpermute3(Matrix<Real>& a, const Pivots<Real>& pivots) {
    VELMORA_UNROLL
    for (int k = 2; k >= 0; --k) {
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapRowsWhere<Real>(pivots.columnIs[k][n], a, k, n);
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) swapColumnsWhere<Real>(pivots.rowIs[k][n], a, k, n);
    }
}

// Columns 0 and 1 of a row of the inverse, read from the eliminated
// matrix without undoing the rest: the column swaps composed (stage 1
// exchanges columns 1 and 2, then stage 0 column 0 with 1 or 2), from row
// `from` of the eliminated matrix, which is that row of the inverse
// permuted.
template <class Real>
VELMORA_INLINE std::array<Real, 2> unpermutedColumns01(const Matrix<Real>& a,
                                                       const Pivots<Real>& pivots, int from) {
    const Real* row = &a[3 * from];
    const Real column1 = select(pivots.rowIs[1][2], row[2], row[1]);
    const Real column2 = select(pivots.rowIs[1][2], row[1], row[2]);
    return {select(pivots.rowIs[0][1], column1, select(pivots.rowIs[0][2], column2, row[0])),
            select(pivots.rowIs[0][1], row[0], column1)};
}

// ---- The elimination in a known order, for lanes
//
// In a map the lanes of a group almost always pivot alike, and neighbouring
// groups alike too. The walk then permutes the matrix once, in the order
// the last group's pivots took, and eliminates without swaps where every
// lane's pivot is where it expects it: the same operations on the same
// values as eliminate3, which a swap before stage 0 instead of at stage 1
// does not change (stage 0 treats rows 1 and 2, and columns 1 and 2,
// alike). Where some lane would pivot elsewhere, the general elimination
// runs instead.

// The six orders of three rows (columns): row k of the permuted matrix is
// row ORDERS[n][k] of the matrix.
inline constexpr int ORDERS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                     {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// Calls use(std::integral_constant<int, n>()) for the order number n: the
// permutation is a constant there, and moves no value through memory.
template <class Use>
VELMORA_INLINE void withOrder(int n, Use&& use) {
    switch (n) {
        case 0:
            use(std::integral_constant<int, 0>());
            break;
        case 1:
            use(std::integral_constant<int, 1>());
            break;
        case 2:
            use(std::integral_constant<int, 2>());
            break;
        case 3:
            use(std::integral_constant<int, 3>());
            break;
        case 4:
            use(std::integral_constant<int, 4>());
            break;
        default:
            use(std::integral_constant<int, 5>());
    }
}

// The orders of rows and of columns the pivots of an elimination took, as
// numbers of ORDERS.
struct PivotOrder {
    int rows = 0;
    int columns = 0;
};

// The number of the order that stage 0's swap of 0 with `first` and stage
// 1's of 1 with `second` make.
inline int orderAfterSwaps(int first, int second) {
    int order[3] = {0, 1, 2};
    std::swap(order[0], order[first]);
    std::swap(order[1], order[second]);
    for (int n = 0; n < 5; ++n) {
        if (order[0] == ORDERS[n][0] && order[1] == ORDERS[n][1]) return n;
    }
    return 5;
}

// The order lane n of a general elimination pivoted in.
template <class Real>
VELMORA_INLINE PivotOrder pivotOrderOf(const Pivots<Real>& pivots, int n) {
    const auto swappedWith = [&](const MaskOf<Real>(&is)[3], int k) VELMORA_INLINE_LAMBDA {
        return k == 0 && laneSet<Real>(is[2], n) ? 2 : laneSet<Real>(is[k + 1], n) ? k + 1 : k;
    };
    return {orderAfterSwaps(swappedWith(pivots.rowIs[0], 0), swappedWith(pivots.rowIs[1], 1)),
            orderAfterSwaps(swappedWith(pivots.columnIs[0], 0),
                            swappedWith(pivots.columnIs[1], 1))};
}

// Where the diagonal entry of stage K is the pivot eliminate3 takes
// whatever the order of the block: larger than 0 and strictly larger in
// magnitude than every other entry of the trailing block (NaN counting as
// 0).
template <class Real, int K>
VELMORA_INLINE MaskOf<Real> pivotOnDiagonal(const Matrix<Real>& a) {
    const Real pivot = abs(a[4 * K]);
    MaskOf<Real> holds = pivot > 0.0;
    VELMORA_UNROLL
    for (int i = K; i < 3; ++i) {
        VELMORA_UNROLL
        for (int j = K; j < 3; ++j) {
            if (i != K || j != K) holds = holds & ~(abs(a[3 * i + j]) >= pivot);
        }
    }
    return holds;
}

// Columns 0 and 1 of each row of the inverse, and where the elimination
// completed.
template <class Real>
struct InverseColumns01 {
    Real rows[3][2];
    MaskOf<Real> completed;
};

// The elimination of `a` in `order` where every lane pivots in it (see
// above), giving the inverse's columns 0 and 1 in `inverse`; false, with
// `inverse` unset, where some lane does not.
template <class Real>
VELMORA_INLINE bool eliminateInOrder(const Matrix<Real>& matrix, const PivotOrder& order,
                                     InverseColumns01<Real>& inverse) {
    Matrix<Real> a;
    withOrder(order.rows, [&](auto rows) VELMORA_INLINE_LAMBDA {
        VELMORA_UNROLL
        for (int n = 0; n < 9; ++n) a[n] = matrix[3 * ORDERS[rows][n / 3] + n % 3];
    });
    withOrder(order.columns, [&](auto columns) VELMORA_INLINE_LAMBDA {
        const Matrix<Real> rowsInOrder = a;
        VELMORA_UNROLL
        for (int n = 0; n < 9; ++n) a[n] = rowsInOrder[n - n % 3 + ORDERS[columns][n % 3]];
    });
    MaskOf<Real> completed = allLanes<Real>();
    VELMORA_UNROLL
    for (int k = 0; k < 3; ++k) {
        Real pivot;
        if (k < 2) {
            if (!everyLane(k == 0 ? pivotOnDiagonal<Real, 0>(a) : pivotOnDiagonal<Real, 1>(a))) {
                return false;
            }
            pivot = abs(a[4 * k]);
        } else {
            pivot = pivotOf<Real, 2>(a).magnitude;
        }
        completed = completed & ((pivot + 1.0) != 1.0);
        eliminateColumn(a, k);
    }
    // The permutations undone: entry [i][j] of the inverse is entry
    // [m][n] of the eliminated matrix where column m of the permuted
    // matrix was column i, and its row n was row j.
    withOrder(order.columns, [&](auto columns) VELMORA_INLINE_LAMBDA {
        withOrder(order.rows, [&](auto rows) VELMORA_INLINE_LAMBDA {
            VELMORA_UNROLL
            for (int m = 0; m < 3; ++m) {
                VELMORA_UNROLL
                for (int n = 0; n < 3; ++n) {
                    const int i = ORDERS[columns][m];
                    const int j = ORDERS[rows][n];
                    if (j < 2) inverse.rows[i][j] = a[3 * m + n];
                }
            }
        });
    });
    inverse.completed = completed;
    return true;
}

// In-place inverse by Gauss-Jordan elimination with full pivoting (see
// eliminate3), the permutations undone. Returns where it completed.
template <class Real>
VELMORA_INLINE MaskOf<Real> invert3(Matrix<Real>& a) {
    const Pivots<Real> pivots = eliminate3(a);
    unpermute3(a, pivots);
    return pivots.completed;
}

}  // namespace velmora::internal
