// The bodies of the map rows (walk.hpp). Each model's unit includes this
// and instantiates its rows.
#pragma once

#include "kernels/real.hpp"
#include "models/evaluate.hpp"
#include "models/walk.hpp"

namespace velmora::internal {

// Stores the first `count` lanes of a value at `out`.
template <class Real, class Value>
VELMORA_INLINE void storeLanes(Value* out, const Real& lanes, int count) {
    if constexpr (std::is_same_v<Value, double>) {
        if (count == widthOf<Real>) {
            store(out, lanes);
            return;
        }
    }
    VELMORA_UNROLL
    for (int n = 0; n < widthOf<Real>; ++n) {
        if (n < count) out[n] = static_cast<Value>(lane(lanes, n));
    }
}

// One lane group of nodes: where they are and, for visibility, the local
// up there.
template <class Real>
struct NodeGroup {
    SurfacePoint<Real> point;
    Vector<Real> up;
};

// What a lane group gives for each output: evaluated first, stored after,
// so that two groups can be evaluated side by side.
template <class Real>
struct GdopValues {
    Real gdop;
};

template <class Real>
struct VisibleGdopValues {
    Real gdop;
    Real hidden;
};

template <class Real>
struct BudgetValues {
    VisibleGdopValues<Real> total;
    Real noise, position, velocity;
};

// Each group's H is inverted in the order the previous group pivoted in
// where every lane pivots so (withInverse); `order` carries it along the
// row.
template <class Real, class Scenario>
VELMORA_INLINE GdopValues<Real> evaluateGroup(const Scenario& scenario,
                                              const NodeGroup<Real>& nodes, const GdopRow&,
                                              PivotOrder& order) {
    return linearise(scenario, nodes.point, [&](const auto& linearisation) VELMORA_INLINE_LAMBDA {
        const Covariance2<Real> r = measurementCovariance(linearisation);
        return withInverse(linearisation.measurement, order,
                           [&](const auto& inverse) VELMORA_INLINE_LAMBDA {
                               return GdopValues<Real>{fixGdop(inverse, r)};
                           });
    });
}

template <class Real>
VELMORA_INLINE void storeGroup(const GdopValues<Real>& values, const GdopRow& out,
                               std::int64_t column, int count) {
    storeLanes(out.gdop + column, values.gdop, count);
}

// The GDOP of the fix where every platform is seen, NaN elsewhere.
template <class Real, class InverseForm>
VELMORA_INLINE Real visibleGdop(MaskOf<Real> seen, const InverseForm& inverse,
                                const Covariance2<Real>& noise) {
    return select(seen, fixGdop(inverse, noise), broadcast<Real>(NOT_A_NUMBER));
}

template <class Real, class Scenario>
VELMORA_INLINE VisibleGdopValues<Real> evaluateGroup(const Scenario& scenario,
                                                     const NodeGroup<Real>& nodes,
                                                     const VisibleGdopRow& out, PivotOrder& order) {
    return linearise(scenario, nodes.point, [&](const auto& linearisation) VELMORA_INLINE_LAMBDA {
        const Real hidden = hiddenPlatforms(linearisation, nodes.up, out.sinElevationMask);
        const Covariance2<Real> r = measurementCovariance(linearisation);
        return withInverse(linearisation.measurement, order,
                           [&](const auto& inverse) VELMORA_INLINE_LAMBDA {
                               return VisibleGdopValues<Real>{
                                   visibleGdop(hidden == 0.0, inverse, r), hidden};
                           });
    });
}

template <class Real>
VELMORA_INLINE void storeGroup(const VisibleGdopValues<Real>& values, const VisibleGdopRow& out,
                               std::int64_t column, int count) {
    storeLanes(out.gdop + column, values.gdop, count);
    storeLanes(out.hidden + column, values.hidden, count);
}

template <class Real, class Scenario>
VELMORA_INLINE BudgetValues<Real> evaluateGroup(const Scenario& scenario,
                                                const NodeGroup<Real>& nodes, const BudgetRow& out,
                                                PivotOrder& order) {
    return linearise(scenario, nodes.point, [&](const auto& linearisation) VELMORA_INLINE_LAMBDA {
        const Real hidden = hiddenPlatforms(linearisation, nodes.up, out.total.sinElevationMask);
        const MaskOf<Real> seen = hidden == 0.0;
        const Covariance2<Real> r = measurementCovariance(linearisation);
        const BudgetCovariances<Real> parts = budgetCovariances(linearisation);
        return withInverse(linearisation.measurement, order,
                           [&](const auto& inverse) VELMORA_INLINE_LAMBDA {
                               return BudgetValues<Real>{{visibleGdop(seen, inverse, r), hidden},
                                                         visibleGdop(seen, inverse, parts.noise),
                                                         visibleGdop(seen, inverse, parts.position),
                                                         visibleGdop(seen, inverse, parts.velocity)};
                           });
    });
}

template <class Real>
VELMORA_INLINE void storeGroup(const BudgetValues<Real>& values, const BudgetRow& out,
                               std::int64_t column, int count) {
    storeGroup(values.total, out.total, column, count);
    storeLanes(out.noise + column, values.noise, count);
    storeLanes(out.position + column, values.position, count);
    storeLanes(out.velocity + column, values.velocity, count);
}

template <class Real>
VELMORA_INLINE NodeGroup<Real> nodesAt(const CircleInLanes<Real>& circle,
                                       const double* cosLongitudes, const double* sinLongitudes,
                                       std::int64_t column) {
    const Real cosLongitude = load<Real>(cosLongitudes + column);
    const Real sinLongitude = load<Real>(sinLongitudes + column);
    return {surfacePoint(circle, cosLongitude, sinLongitude),
            upAt(circle, cosLongitude, sinLongitude)};
}

// The row, two lane groups at a time and then one: the two are
// independent, and side by side the processor overlaps their long chains
// of dependent operations. The last group's padding lanes are evaluated
// but not stored.
//
// The scenario and the circle are put in lanes once for the row, the
// output pointers copied to locals: the stores of the walk could otherwise
// alias them, and every group would read them again from memory.
template <class Real, class Scenario, class Output>
VELMORA_INLINE void walkRow(const Scenario& scenario, const RowNodes& row, const Output& output) {
    constexpr int width = widthOf<Real>;
    const auto local = inLanes<Real>(scenario);
    const CircleInLanes<Real> circle = inLanes<Real>(row.circle);
    const Output out = output;
    const double* const cosLongitudes = row.cosLongitudes;
    const double* const sinLongitudes = row.sinLongitudes;
    const std::int64_t columns = row.columns;
    PivotOrder order;
    std::int64_t column = 0;
    for (; column + 2 * width <= columns; column += 2 * width) {
        const auto first =
            evaluateGroup(local, nodesAt(circle, cosLongitudes, sinLongitudes, column), out, order);
        const auto second = evaluateGroup(
            local, nodesAt(circle, cosLongitudes, sinLongitudes, column + width), out, order);
        storeGroup(first, out, column, width);
        storeGroup(second, out, column + width, width);
    }
    for (; column < columns; column += width) {
        const std::int64_t left = columns - column;
        storeGroup(
            evaluateGroup(local, nodesAt(circle, cosLongitudes, sinLongitudes, column), out, order),
            out, column, left < width ? static_cast<int>(left) : width);
    }
}

// Each instruction set gets a body of its own; flatten pulls every helper
// into it, so no instruction of the wider set leaks into shared code.
template <class Scenario, class Output>
[[gnu::flatten]] void rowOnBaseline(const Scenario& scenario, const RowNodes& row,
                                    const Output& output) {
    walkRow<Lanes<2>::Real>(scenario, row, output);
}

#if defined(__x86_64__)
template <class Scenario, class Output>
[[gnu::target("avx2"), gnu::flatten]] void rowOnAvx2(const Scenario& scenario, const RowNodes& row,
                                                     const Output& output) {
    walkRow<Lanes<4>::Real>(scenario, row, output);
}

template <class Scenario, class Output>
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::flatten]] void rowOnAvx512(
    const Scenario& scenario, const RowNodes& row, const Output& output) {
    walkRow<Avx512Real>(scenario, row, output);
}
#endif

template <class Scenario, class Output>
void mapRow(InstructionSet instructionSet, const Scenario& scenario, const RowNodes& row,
            const Output& output) {
#if defined(__x86_64__)
    switch (instructionSet) {
        case InstructionSet::avx512:
            rowOnAvx512(scenario, row, output);
            return;
        case InstructionSet::avx2:
            rowOnAvx2(scenario, row, output);
            return;
        case InstructionSet::baseline:
            break;
    }
#endif
    (void)instructionSet;
    rowOnBaseline(scenario, row, output);
}

// Every row a model has.
#define VELMORA_MAP_ROWS(Scenario)                                                              \
    template void mapRow<Scenario, GdopRow>(InstructionSet, const Scenario&, const RowNodes&,   \
                                            const GdopRow&);                                    \
    template void mapRow<Scenario, VisibleGdopRow>(InstructionSet, const Scenario&,             \
                                                   const RowNodes&, const VisibleGdopRow&);     \
    template void mapRow<Scenario, BudgetRow>(InstructionSet, const Scenario&, const RowNodes&, \
                                              const BudgetRow&)

}  // namespace velmora::internal
