// 3x3 matrix kernels over row-major arrays of nine doubles: entry [i][j] is
// at index 3i + j. Products never alias their inputs.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

using Matrix3 = std::array<double, 9>;

inline constexpr Matrix3 ZERO_MATRIX3{};

inline constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Every entry NaN: the covariance of a fix that cannot be made.
inline constexpr Matrix3 NAN_MATRIX3{NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER,
                                     NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER,
                                     NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER};

// A matrix whose three rows are given.
constexpr Matrix3 fromRows(const std::array<double, 3>& row0, const std::array<double, 3>& row1,
                           const std::array<double, 3>& row2) {
    return {row0[0], row0[1], row0[2], row1[0], row1[1], row1[2], row2[0], row2[1], row2[2]};
}

// C = A B, each entry summed from 0.0 in the order of the inner index.
constexpr Matrix3 multiply3(const Matrix3& a, const Matrix3& b) {
    Matrix3 c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            c[3 * i + j] =
                ((a[3 * i] * b[j] + 0.0) + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
        }
    }
    return c;
}

// C = A B^T, each entry summed from 0.0 in the order of the inner index.
constexpr Matrix3 multiply3Transposed(const Matrix3& a, const Matrix3& b) {
    Matrix3 c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            c[3 * i + j] = ((a[3 * i] * b[3 * j] + 0.0) + a[3 * i + 1] * b[3 * j + 1]) +
                           a[3 * i + 2] * b[3 * j + 2];
        }
    }
    return c;
}

// J S J^T, the covariance that an error of covariance S gives through the
// Jacobian J.
constexpr Matrix3 congruence3(const Matrix3& jacobian, const Matrix3& covariance) {
    return multiply3(jacobian, multiply3Transposed(covariance, jacobian));
}

// A + B, entry by entry.
constexpr Matrix3 add3(const Matrix3& a, const Matrix3& b) {
    Matrix3 c{};
    for (int n = 0; n < 9; ++n) {
        c[n] = a[n] + b[n];
    }
    return c;
}

// In-place inverse by Gauss-Jordan elimination with full pivoting.
//
// Returns true when the inversion completed. It returns false, leaving `a`
// partly reduced, as soon as the largest remaining pivot candidate d
// satisfies d + 1 == 1 (d <= 2^-53): the matrix is singular to working
// precision. NaN entries are never chosen as pivot, so a block of zeros and
// NaNs counts as singular too. Callers must not use `a` after false.
//
// The pivot records (row and column of each stage) are local to the call.
inline bool invert3(Matrix3& a) {
    auto at = [&a](int row, int column) -> double& { return a[3 * row + column]; };
    std::array<int, 3> pivotRow{};
    std::array<int, 3> pivotColumn{};
    for (int k = 0; k < 3; ++k) {
        // Largest |entry| of the trailing block; strict comparison, so the
        // first in row-major order wins a tie.
        double largest = 0.0;
        for (int i = k; i < 3; ++i) {
            for (int j = k; j < 3; ++j) {
                if (std::fabs(at(i, j)) > largest) {
                    largest = std::fabs(at(i, j));
                    pivotRow[k] = i;
                    pivotColumn[k] = j;
                }
            }
        }
        if (largest + 1.0 == 1.0) {
            return false;
        }
        if (pivotRow[k] != k) {
            for (int j = 0; j < 3; ++j) {
                std::swap(at(k, j), at(pivotRow[k], j));
            }
        }
        if (pivotColumn[k] != k) {
            for (int i = 0; i < 3; ++i) {
                std::swap(at(i, k), at(i, pivotColumn[k]));
            }
        }
        at(k, k) = 1.0 / at(k, k);
        for (int j = 0; j < 3; ++j) {
            if (j != k) {
                at(k, j) = at(k, j) * at(k, k);
            }
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (i != k && j != k) {
                    at(i, j) = at(i, j) - at(i, k) * at(k, j);
                }
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (i != k) {
                at(i, k) = -at(i, k) * at(k, k);
            }
        }
    }
    // Undo the permutations, last stage first: the column swaps of the
    // input become row swaps of its inverse, and the row swaps column swaps.
    for (int k = 2; k >= 0; --k) {
        if (pivotColumn[k] != k) {
            for (int j = 0; j < 3; ++j) {
                std::swap(at(k, j), at(pivotColumn[k], j));
            }
        }
        if (pivotRow[k] != k) {
            for (int i = 0; i < 3; ++i) {
                std::swap(at(i, k), at(i, pivotRow[k]));
            }
        }
    }
    return true;
}

// P = H^-1 R H^-T, the covariance of a fix whose measurements have
// covariance R through the measurement matrix H. When H is singular to
// working precision there is no fix: every entry is NaN.
inline Matrix3 fixCovariance(Matrix3 measurementMatrix, const Matrix3& measurementCovariance) {
    if (!invert3(measurementMatrix)) {
        return NAN_MATRIX3;
    }
    return multiply3(measurementMatrix,
                     multiply3Transposed(measurementCovariance, measurementMatrix));
}

// Geometric dilution of precision of a fix with ECEF covariance P (m^2):
// the root of the trace, m.
inline double gdop(const Matrix3& covariance) {
    return std::sqrt((covariance[0] + covariance[4]) + covariance[8]);
}

}  // namespace velmora
