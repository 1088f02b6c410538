// Four grid nodes evaluated side by side. A Lanes value holds one double per
// node; every operation acts on each lane exactly as the scalar operation
// would (IEEE +, -, *, / and sqrt round the same in a vector register as in
// a scalar one), so a lane gives the bits the scalar kernels give.
//
// Everything here is always inlined: the map rows that use it are compiled
// once per instruction set (see mapRow* in the models) and each copy must
// carry its own instructions.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/constants.hpp"
#include "kernels/geodesy.hpp"
#include "kernels/instruction_set.hpp"

namespace velmora::lanes {

inline constexpr int WIDTH = 4;

typedef double Lanes __attribute__((vector_size(WIDTH * sizeof(double))));
// All bits set in a lane where a condition holds, none where it fails.
typedef std::int64_t Mask __attribute__((vector_size(WIDTH * sizeof(double))));

#define VELMORA_LANES [[gnu::always_inline]] inline
// The loops over matrix indices must unroll completely: the indices then
// become constants, and the matrix stays in registers.
#define VELMORA_UNROLL _Pragma("GCC unroll 16")

VELMORA_LANES Lanes broadcast(double value) { return Lanes{} + value; }

VELMORA_LANES Mask broadcastMask(std::int64_t value) { return Mask{} + value; }

VELMORA_LANES Lanes load(const double* values) {
    Lanes lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

VELMORA_LANES void store(double* values, Lanes lanes) {
    std::memcpy(values, &lanes, sizeof lanes);
}

VELMORA_LANES Lanes sqrt(Lanes x) {
    // Written per lane; the compiler turns it into one vector square root.
    Lanes root;
    for (int lane = 0; lane < WIDTH; ++lane) {
        root[lane] = __builtin_sqrt(x[lane]);
    }
    return root;
}

VELMORA_LANES Lanes abs(Lanes x) {
    return reinterpret_cast<Lanes>(reinterpret_cast<Mask>(x) & INT64_MAX);
}

// a where the mask is set, b elsewhere.
VELMORA_LANES Lanes select(Mask mask, Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>((reinterpret_cast<Mask>(a) & mask) |
                                   (reinterpret_cast<Mask>(b) & ~mask));
}

VELMORA_LANES void swapWhere(Mask mask, Lanes& a, Lanes& b) {
    const Lanes first = a;
    a = select(mask, b, a);
    b = select(mask, first, b);
}

// A 3-vector per lane.
struct Vector {
    Lanes x, y, z;
};

VELMORA_LANES Vector difference(const Vector& a, const Vector& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

VELMORA_LANES Vector operator-(const Vector& v) { return {-v.x, -v.y, -v.z}; }

VELMORA_LANES Vector scaled(Lanes factor, const Vector& v) {
    return {factor * v.x, factor * v.y, factor * v.z};
}

VELMORA_LANES Vector broadcast(const std::array<double, 3>& v) {
    return {broadcast(v[0]), broadcast(v[1]), broadcast(v[2])};
}

// The scalar kernel sums 0 + z^2 + y^2 + x^2; 0 + z^2 is z^2 itself.
VELMORA_LANES Lanes norm(const Vector& v) { return sqrt((v.z * v.z + v.y * v.y) + v.x * v.x); }

VELMORA_LANES Lanes dot(const Vector& a, const Vector& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

struct LineOfSight {
    Lanes range;
    Vector direction;
};

VELMORA_LANES LineOfSight lineOfSight(const Vector& from, const Vector& to) {
    const Vector offset = difference(to, from);
    const Lanes range = norm(offset);
    return {range, scaled(1 / range, offset)};
}

VELMORA_LANES Vector fdoaGradient(double carrier, Lanes range, const Vector& velocity,
                                  const Vector& lineOfSight) {
    const Lanes scale = carrier / (range * SPEED_OF_LIGHT);
    return scaled(scale, difference(velocity, scaled(dot(velocity, lineOfSight), lineOfSight)));
}

// The grid nodes of a lane group, all on one circle of latitude at height 0,
// and the surface-constraint rows there (see ellipsoidConstraintRow).
struct NodeGroup {
    Vector emitter;
    Vector constraint;
};

// constraintZ: the z entry of the constraint row, the same all along the
// circle.
VELMORA_LANES NodeGroup nodeGroup(const ParallelCircle& circle, double constraintZ,
                                  Lanes cosLongitude, Lanes sinLongitude) {
    const Vector emitter{(cosLongitude * circle.normalRadius) * circle.cosLatitude,
                         (sinLongitude * circle.normalRadius) * circle.cosLatitude,
                         broadcast(circle.z)};
    return {emitter,
            {emitter.x * TWO_OVER_EARTH_A, emitter.y * TWO_OVER_EARTH_A, broadcast(constraintZ)}};
}

// A 3x3 matrix per lane, row-major.
struct Matrix {
    Lanes at[9];
};

VELMORA_LANES Matrix fromRows(const Vector& row0, const Vector& row1, const Vector& row2) {
    return {{row0.x, row0.y, row0.z, row1.x, row1.y, row1.z, row2.x, row2.y, row2.z}};
}

// Lane by lane what invert3 does: Gauss-Jordan elimination with full
// pivoting, the same pivot in each lane as the scalar search would choose
// (first largest |entry| in row-major order, NaN never chosen), the swaps
// done as selects. Returns the lanes where every pivot passed the
// singularity test; the others hold garbage and must be discarded.
VELMORA_LANES Mask invert(Matrix& a) {
    Mask completed = broadcastMask(-1);
    Mask pivotRowIs[3][3] = {};     // [stage][row]
    Mask pivotColumnIs[3][3] = {};  // [stage][column]
    VELMORA_UNROLL
    for (int k = 0; k < 3; ++k) {
        // The pivot's row and column are tracked as lane values; a lane
        // where no entry beats 0 is singular and its swaps do not matter.
        Lanes largest = broadcast(0.0);
        Lanes pivotRow = broadcast(k);
        Lanes pivotColumn = broadcast(k);
        VELMORA_UNROLL
        for (int i = k; i < 3; ++i) {
            VELMORA_UNROLL
            for (int j = k; j < 3; ++j) {
                const Lanes magnitude = abs(a.at[3 * i + j]);
                const Mask larger = magnitude > largest;
                largest = select(larger, magnitude, largest);
                pivotRow = select(larger, broadcast(i), pivotRow);
                pivotColumn = select(larger, broadcast(j), pivotColumn);
            }
        }
        Mask rowIs[3] = {};
        Mask columnIs[3] = {};
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            rowIs[n] = pivotRow == n;
            columnIs[n] = pivotColumn == n;
        }
        completed &= (largest + 1.0) != 1.0;
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            VELMORA_UNROLL
            for (int j = 0; j < 3; ++j) swapWhere(rowIs[n], a.at[3 * k + j], a.at[3 * n + j]);
        }
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            VELMORA_UNROLL
            for (int i = 0; i < 3; ++i) swapWhere(columnIs[n], a.at[3 * i + k], a.at[3 * i + n]);
        }
        VELMORA_UNROLL
        for (int n = 0; n < 3; ++n) {
            pivotRowIs[k][n] = rowIs[n];
            pivotColumnIs[k][n] = columnIs[n];
        }

        Lanes* row = &a.at[3 * k];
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
    VELMORA_UNROLL
    for (int k = 2; k >= 0; --k) {
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            VELMORA_UNROLL
            for (int j = 0; j < 3; ++j) {
                swapWhere(pivotColumnIs[k][n], a.at[3 * k + j], a.at[3 * n + j]);
            }
        }
        VELMORA_UNROLL
        for (int n = k + 1; n < 3; ++n) {
            VELMORA_UNROLL
            for (int i = 0; i < 3; ++i) {
                swapWhere(pivotRowIs[k][n], a.at[3 * i + k], a.at[3 * i + n]);
            }
        }
    }
    return completed;
}

// Entry [r][c] of J S J^T for S = variance * I, from rows r and c of J:
// what the product of J with S J^T sums, less the terms of S's zero
// off-diagonal entries, which add exact zeros.
VELMORA_LANES Lanes spreadProduct(const Vector& rowR, double variance, const Vector& rowC) {
    return ((rowR.x * (variance * rowC.x) + 0.0) + rowR.y * (variance * rowC.y)) +
           rowR.z * (variance * rowC.z);
}

// The measurement covariance R of every model: only its upper-left 2x2
// block is non-zero, the constraint row being noiseless.
struct MeasurementCovariance {
    Lanes r00, r01, r10, r11;
};

// GDOP of the fix, sqrt of the trace of H^-1 R H^-T, from the inverted
// measurement matrix: only the diagonal of the product is formed, and only
// the terms of R's non-zero block. Lanes where the inversion did not
// complete give NaN.
VELMORA_LANES Lanes gdop(const Matrix& inverse, const MeasurementCovariance& r, Mask completed) {
    Lanes diagonal[3];
    VELMORA_UNROLL
    for (int j = 0; j < 3; ++j) {
        const Lanes h0 = inverse.at[3 * j];
        const Lanes h1 = inverse.at[3 * j + 1];
        const Lanes t0 = (r.r00 * h0 + 0.0) + r.r01 * h1;
        const Lanes t1 = (r.r10 * h0 + 0.0) + r.r11 * h1;
        diagonal[j] = (h0 * t0 + 0.0) + h1 * t1;
    }
    const Lanes root = sqrt((diagonal[0] + diagonal[1]) + diagonal[2]);
    return select(completed, root, broadcast(__builtin_nan("")));
}

// Runs `group(cosLongitude, sinLongitude)` over the nodes of a map row,
// WIDTH at a time, and stores what it gives. The trigonometric arrays are
// padded to a whole number of groups; the padding lanes are not stored.
template <class Group>
VELMORA_LANES void forEachGroup(const MapRow& row, Group&& group) {
    int column = 0;
    for (; column + WIDTH <= row.columns; column += WIDTH) {
        store(row.out + column,
              group(load(row.cosLongitudes + column), load(row.sinLongitudes + column)));
    }
    if (column < row.columns) {
        double tail[WIDTH];
        store(tail, group(load(row.cosLongitudes + column), load(row.sinLongitudes + column)));
        std::memcpy(row.out + column, tail,
                    sizeof(double) * static_cast<std::size_t>(row.columns - column));
    }
}

}  // namespace velmora::lanes
