// What every measurement model reduces to at one emitter position, written
// once over Real: the measurement matrix H (two measurement rows and the
// surface constraint), the Jacobian of the measurements with respect to
// each platform error, and the noise of the two measurements. From these
// the fix's covariance P = H^-1 R H^-T follows the same way for every
// model.
//
// R = sum over the error sources, in their order, of J S J^T (S = variance
// * I), then the measurement noise. Every Jacobian has a zero third row (the
// surface constraint carries no error), and in its other two rows either
// one vector in both, one vector in one of them, or a vector in each. The
// products of its zero rows add exact zeros: the sums of 0.0 + x that R is
// made of are then x itself, and they are left out. What remains is the
// upper-left 2x2 block of R, formed with the same operations in the same
// order as the full products would form it.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "kernels/geodesy.hpp"
#include "kernels/matrix3.hpp"
#include "kernels/real.hpp"

namespace velmora::internal {

// Variances of the two measured differences; the noise of one is
// independent of the other's, and the surface constraint has none.
struct MeasurementNoise {
    double first;
    double second;
};

// Which of the two measurements an error source moves.
enum class Enters {
    both,    // the same row in both: J = [g; g; 0]
    first,   // J = [g; 0; 0]
    second,  // J = [0; g; 0]
    each,    // a row of its own in each: J = [g; h; 0]
};

// One error source: a platform's position or velocity with per-axis
// variance `variance` (its covariance is variance * I), and the non-zero
// rows of its Jacobian d(measurements)/d(error).
template <class Real, Enters How>
struct ErrorSource {
    Vector<Real> row;     // g: the row of the first measurement it enters
    Vector<Real> second;  // h: the second measurement's row, for Enters::each
    double variance;
};

template <Enters How, class Real>
VELMORA_INLINE ErrorSource<Real, How> errorSource(const Vector<Real>& row, double variance) {
    return {row, {}, variance};
}

template <class Real>
VELMORA_INLINE ErrorSource<Real, Enters::each> errorSource(const Vector<Real>& row,
                                                           const Vector<Real>& second,
                                                           double variance) {
    return {row, second, variance};
}

// The full 3x3 Jacobian of a source.
template <class Real, Enters How>
Matrix<Real> jacobian(const ErrorSource<Real, How>& source) {
    const Vector<Real> zero{};
    switch (How) {
        case Enters::both:
            return fromRows(source.row, source.row, zero);
        case Enters::first:
            return fromRows(source.row, zero, zero);
        case Enters::second:
            return fromRows(zero, source.row, zero);
        case Enters::each:
            break;
    }
    return fromRows(source.row, source.second, zero);
}

// Entry [r][c] of J S J^T for S = variance * I, from rows r and c of J:
// what the product of J with S J^T sums, less the terms of S's zero
// off-diagonal entries, which add exact zeros.
template <class Real>
VELMORA_INLINE Real spreadProduct(const Vector<Real>& rowR, double variance,
                                  const Vector<Real>& rowC) {
    return ((rowR[0] * (variance * rowC[0]) + 0.0) + rowR[1] * (variance * rowC[1])) +
           rowR[2] * (variance * rowC[2]);
}

// A sum of J S J^T terms over the two measurements: the entries that some
// term has made non-zero are held, the others are exact zeros. (The two
// off-diagonal entries are always present together.)
template <class Real, bool First, bool Cross, bool Second>
struct Spread {
    Real m00, m01, m10, m11;
};

template <class Real>
using NoSpread = Spread<Real, false, false, false>;

template <class Real, Enters How>
VELMORA_INLINE auto spreadOf(const ErrorSource<Real, How>& source) {
    const double v = source.variance;
    if constexpr (How == Enters::both) {
        const Real s = spreadProduct(source.row, v, source.row);
        return Spread<Real, true, true, true>{s, s, s, s};
    } else if constexpr (How == Enters::first) {
        return Spread<Real, true, false, false>{
            spreadProduct(source.row, v, source.row), {}, {}, {}};
    } else if constexpr (How == Enters::second) {
        return Spread<Real, false, false, true>{
            {}, {}, {}, spreadProduct(source.row, v, source.row)};
    } else {
        return Spread<Real, true, true, true>{spreadProduct(source.row, v, source.row),
                                              spreadProduct(source.row, v, source.second),
                                              spreadProduct(source.second, v, source.row),
                                              spreadProduct(source.second, v, source.second)};
    }
}

// a + b where both hold the entry; the one that holds it otherwise (0 + x
// is x: these sums are never -0).
template <class Real, bool InA, bool InB>
VELMORA_INLINE Real added(Real a, Real b) {
    if constexpr (InA && InB) {
        return a + b;
    } else if constexpr (InA) {
        return a;
    } else {
        return b;
    }
}

template <class Real, bool F1, bool C1, bool S1, bool F2, bool C2, bool S2>
VELMORA_INLINE Spread<Real, F1 || F2, C1 || C2, S1 || S2> operator+(
    const Spread<Real, F1, C1, S1>& a, const Spread<Real, F2, C2, S2>& b) {
    return {added<Real, F1, F2>(a.m00, b.m00), added<Real, C1, C2>(a.m01, b.m01),
            added<Real, C1, C2>(a.m10, b.m10), added<Real, S1, S2>(a.m11, b.m11)};
}

// The sum of the sources' J S J^T, in their order.
template <class Real, class... Sources>
VELMORA_INLINE auto spreadOfAll(const NoSpread<Real>& start, const Sources&... sources) {
    return (start + ... + spreadOf(sources));
}

template <class Real, class Tuple, std::size_t... Index>
VELMORA_INLINE auto spreadOfTuple(const Tuple& sources, std::index_sequence<Index...>) {
    return spreadOfAll(NoSpread<Real>{}, std::get<Index>(sources)...);
}

template <class Real, class Tuple>
VELMORA_INLINE auto spreadOfTuple(const Tuple& sources) {
    return spreadOfTuple<Real>(sources, std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

// The upper-left 2x2 block of a measurement covariance R; its third row
// and column are exact zeros.
template <class Real>
struct Covariance2 {
    Real m00, m01, m10, m11;
};

// A spread with its absent entries as the zeros they are.
template <class Real, bool First, bool Cross, bool Second>
VELMORA_INLINE Covariance2<Real> asCovariance(const Spread<Real, First, Cross, Second>& spread) {
    const Real zero = broadcast<Real>(0.0);
    return {First ? spread.m00 : zero, Cross ? spread.m01 : zero, Cross ? spread.m10 : zero,
            Second ? spread.m11 : zero};
}

// The spread with the measurement noise added last, as R is formed: each
// variance onto its diagonal entry (0 + n is n where no source reached it);
// the off-diagonal noise is zero and leaves the entries as they are.
template <class Real, bool First, bool Cross, bool Second>
VELMORA_INLINE Covariance2<Real> withNoise(const Spread<Real, First, Cross, Second>& spread,
                                           const MeasurementNoise& noise) {
    const Covariance2<Real> block = asCovariance(spread);
    return {added<Real, First, true>(block.m00, broadcast<Real>(noise.first)), block.m01, block.m10,
            added<Real, Second, true>(block.m11, broadcast<Real>(noise.second))};
}

// A model's linearisation at some emitter positions, as the model hands it
// to its user: everything is held by reference to the model's own values,
// which live as long as the call. Position and Velocity are tuples of
// ErrorSource references (the platforms' position errors, then their
// velocity errors, in the order R accumulates them); Towards a tuple of
// references to the unit vectors from the emitter to each platform.
template <class Real, class Position, class Velocity, class Towards>
struct Linearisation {
    const Matrix<Real>& measurement;  // H
    Position position;
    Velocity velocity;
    MeasurementNoise noise;
    Towards towardsPlatforms;
};

template <class Real, class Position, class Velocity, class Towards>
VELMORA_INLINE Linearisation<Real, Position, Velocity, Towards> linearisation(
    const Matrix<Real>& measurement, const Position& position, const Velocity& velocity,
    const MeasurementNoise& noise, const Towards& towardsPlatforms) {
    return {measurement, position, velocity, noise, towardsPlatforms};
}

// R: the sources' spread summed one by one in their order, positions then
// velocities, then the noise.
template <class Real, class Position, class Velocity, class Towards>
VELMORA_INLINE Covariance2<Real> measurementCovariance(
    const Linearisation<Real, Position, Velocity, Towards>& linearisation) {
    return withNoise(
        spreadOfTuple<Real>(std::tuple_cat(linearisation.position, linearisation.velocity)),
        linearisation.noise);
}

// The parts of R that the error budget separates. Each is R with every
// other standard deviation set to zero, to the bit: the parts left out add
// exact zeros.
template <class Real>
struct BudgetCovariances {
    Covariance2<Real> noise;     // measurement noise
    Covariance2<Real> position;  // platform position errors
    Covariance2<Real> velocity;  // platform velocity errors (zero for a model without)
};

template <class Real, class Position, class Velocity, class Towards>
VELMORA_INLINE BudgetCovariances<Real> budgetCovariances(
    const Linearisation<Real, Position, Velocity, Towards>& linearisation) {
    return {withNoise(NoSpread<Real>{}, linearisation.noise),
            asCovariance(spreadOfTuple<Real>(linearisation.position)),
            asCovariance(spreadOfTuple<Real>(linearisation.velocity))};
}

// H inverted by Gauss-Jordan elimination with full pivoting, its rows and
// columns still permuted by the pivots (the GDOP needs only a little of
// the permutation undone), and where that succeeded.
template <class Real>
struct Inverse {
    Matrix<Real> eliminated;
    Pivots<Real> pivots;

    // H^-1 itself.
    VELMORA_INLINE Matrix<Real> matrix() const {
        Matrix<Real> inverse = eliminated;
        unpermute3(inverse, pivots);
        return inverse;
    }
};

template <class Real>
VELMORA_INLINE Inverse<Real> inverted(Matrix<Real> measurement) {
    const Pivots<Real> pivots = eliminate3(measurement);
    return {measurement, pivots};
}

// One row's term of the GDOP's sum: h R h^T for columns 0 and 1 of a row
// of H^-1 and R's non-zero block.
template <class Real>
VELMORA_INLINE Real gdopTerm(Real h0, Real h1, const Covariance2<Real>& r) {
    const Real t0 = (r.m00 * h0 + 0.0) + r.m01 * h1;
    const Real t1 = (r.m10 * h0 + 0.0) + r.m11 * h1;
    return (h0 * t0 + 0.0) + h1 * t1;
}

// The root of the trace of H^-1 R H^-T, m: only the diagonal of the
// product is formed, and only the terms of R's non-zero block. NaN where
// the inversion did not complete.
//
// Entry j of the diagonal comes from columns 0 and 1 of row j of H^-1,
// which is some row of the eliminated matrix: each such row gives its term,
// and the terms are summed in the order of H^-1's rows. Only that order
// matters, and of it only which term comes last (a + b is b + a): the
// stage-0 swap of row 0 with row 2 puts the first row last; otherwise the
// last is row 2 as the stage-1 swap of rows 1 and 2 leaves it.
template <class Real>
VELMORA_INLINE Real fixGdop(const Inverse<Real>& inverse, const Covariance2<Real>& r) {
    Real term[3];
    VELMORA_UNROLL
    for (int from = 0; from < 3; ++from) {
        const auto [h0, h1] = unpermutedColumns01(inverse.eliminated, inverse.pivots, from);
        term[from] = gdopTerm(h0, h1, r);
    }
    const Pivots<Real>& pivots = inverse.pivots;
    const Real second = select(pivots.columnIs[1][2], term[2], term[1]);
    const Real third = select(pivots.columnIs[1][2], term[1], term[2]);
    const MaskOf<Real> firstLast = pivots.columnIs[0][2];
    const Real root = sqrt(select(firstLast, term[1] + term[2], term[0] + second) +
                           select(firstLast, term[0], third));
    return select(pivots.completed, root, broadcast<Real>(NOT_A_NUMBER));
}

// The same from the inverse's columns 0 and 1 in the order of its rows.
template <class Real>
VELMORA_INLINE Real fixGdop(const InverseColumns01<Real>& inverse, const Covariance2<Real>& r) {
    Real term[3];
    VELMORA_UNROLL
    for (int i = 0; i < 3; ++i) term[i] = gdopTerm(inverse.rows[i][0], inverse.rows[i][1], r);
    return select(inverse.completed, sqrt((term[0] + term[1]) + term[2]),
                  broadcast<Real>(NOT_A_NUMBER));
}

// H inverted for a lane group of the map walk, handed to use(inverse): in
// `order` where every lane pivots in it (eliminateInOrder), else by the
// general elimination, whose order in lane 0 becomes `order`. Either
// inverse gives the GDOP (fixGdop) with the same bits.
template <class Real, class Use>
VELMORA_INLINE decltype(auto) withInverse(const Matrix<Real>& measurement, PivotOrder& order,
                                          Use&& use) {
    InverseColumns01<Real> columns;
    if (eliminateInOrder(measurement, order, columns)) [[likely]] {
        return use(columns);
    }
    const Inverse<Real> inverse = inverted(measurement);
    order = pivotOrderOf(inverse.pivots, 0);
    return use(inverse);
}

// The whole of P = H^-1 R H^-T, m^2, ECEF; NaN in every entry where the
// inversion did not complete.
template <class Real>
VELMORA_INLINE Matrix<Real> fixCovariance(const Inverse<Real>& inverse,
                                          const Covariance2<Real>& r) {
    const Real zero = broadcast<Real>(0.0);
    const Matrix<Real> measurementCovariance{r.m00, r.m01, zero, r.m10, r.m11,
                                             zero,  zero,  zero, zero};
    const Matrix<Real> inverseMatrix = inverse.matrix();
    Matrix<Real> covariance =
        multiply3(inverseMatrix, multiply3Transposed(measurementCovariance, inverseMatrix));
    const Real notANumber = broadcast<Real>(NOT_A_NUMBER);
    for (Real& entry : covariance) entry = select(inverse.pivots.completed, entry, notANumber);
    return covariance;
}

// Geometric dilution of precision of a fix with ECEF covariance P (m^2):
// the root of the trace, m.
template <class Real>
VELMORA_INLINE Real gdopOf(const Matrix<Real>& covariance) {
    return sqrt((covariance[0] + covariance[4]) + covariance[8]);
}

// A circle of latitude at height 0 as the evaluation of its points needs
// it, each value in every lane: made once per map row.
template <class Real>
struct CircleInLanes {
    Real normalRadius;  // N, m
    Real cosLatitude;
    Real sinLatitude;
    Real z;            // m
    Real constraintZ;  // the z entry of the constraint row, the same all along the circle
};

template <class Real>
VELMORA_INLINE CircleInLanes<Real> inLanes(const ParallelCircle& circle) {
    return {broadcast<Real>(circle.normalRadius), broadcast<Real>(circle.cosLatitude),
            broadcast<Real>(circle.sinLatitude), broadcast<Real>(circle.z),
            broadcast<Real>(ellipsoidConstraintRow(Vector3{0.0, 0.0, circle.z})[2])};
}

// The surface point(s) a model is evaluated at: ECEF position and the
// constraint row there.
template <class Real>
struct SurfacePoint {
    Vector<Real> position;
    Vector<Real> constraint;
};

// Points of a circle of latitude at height 0, at the longitudes whose
// cosines and sines are given: the position as onParallel forms it, the
// constraint row as ellipsoidConstraintRow does.
template <class Real>
VELMORA_INLINE SurfacePoint<Real> surfacePoint(const CircleInLanes<Real>& circle, Real cosLongitude,
                                               Real sinLongitude) {
    const Real x = (cosLongitude * circle.normalRadius) * circle.cosLatitude;
    const Real y = (sinLongitude * circle.normalRadius) * circle.cosLatitude;
    return {{x, y, circle.z}, {x * TWO_OVER_EARTH_A, y * TWO_OVER_EARTH_A, circle.constraintZ}};
}

// The local up there: the outward unit normal of the ellipsoid, which a
// platform's elevation is measured from.
template <class Real>
VELMORA_INLINE Vector<Real> upAt(const CircleInLanes<Real>& circle, Real cosLongitude,
                                 Real sinLongitude) {
    return {cosLongitude * circle.cosLatitude, sinLongitude * circle.cosLatitude,
            circle.sinLatitude};
}

// One emitter at (longitude, latitude) in degrees, height 0, located as a
// grid node of that longitude and latitude would be.
inline SurfacePoint<double> surfacePoint(double longitude, double latitude) {
    const double radians = DEG_TO_RAD * longitude;
    return surfacePoint(inLanes<double>(parallelCircle(latitude, 0.0)), std::cos(radians),
                        std::sin(radians));
}

}  // namespace velmora::internal
