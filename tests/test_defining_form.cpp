// The library against the defining form of each model (defining_form.hpp),
// bit for bit: the inversion, every node of many random maps on every
// instruction set, the budget's parts, and the covariance and outline of
// the ellipse exports. NaN where the defining form gives NaN, and the same
// doubles everywhere else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bits.hpp"
#include "boundary/records.hpp"
#include "buffers.hpp"
#include "defining_form.hpp"
#include "kernels/contour.hpp"
#include "models/evaluate.hpp"
#include "models/grid.hpp"
#include "models/walk.hpp"
#include "names.hpp"
#include "random_inputs.hpp"
#include "velmora.h"

namespace velmora::internal {
namespace {

using testing::sameBits;

::testing::AssertionResult sameMatrix(const Matrix3& got, const Matrix3& expected) {
    // Entries are stored row by row, so entry n is row n / 3, column n % 3. The first difference
    // ends the comparison and is the one reported.
    for (int n = 0; n < 9; ++n) {
        if (!sameBits(got[n], expected[n])) {
            return ::testing::AssertionFailure()
                   << "entry " << n << ": " << got[n] << " against " << expected[n];
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- The inversion

// A random matrix: small integers (ties everywhere), general doubles, or
// either with NaN, infinities and entries around the singularity
// threshold put in.
Matrix3 randomMatrix(std::mt19937_64& random) {
    // The kind decides two things at once: even kinds draw small integers and odd ones general
    // doubles, and kinds 2 and 3 also have one entry replaced. Kind 2, for instance, is an integer
    // matrix with one special value.
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> small(-2, 2);
    std::uniform_real_distribution<double> real(-10, 10);
    std::uniform_int_distribution<int> index(0, 8);
    Matrix3 m{};
    const int k = kind(random);
    for (double& entry : m) entry = k % 2 == 0 ? small(random) : real(random);
    if (k >= 2) {
        // 0x1p-53 and the next double above it lie on either side of the singularity threshold, so
        // a comparison that is off by a single bit or uses the wrong kind of inequality shows up.
        const double special[] = {
            NOT_A_NUMBER, INFINITY, -INFINITY, 0x1p-53, std::nextafter(0x1p-53, 1.0), 1e-300, -0.0};
        m[static_cast<std::size_t>(index(random))] =
            special[std::uniform_int_distribution<int>(0, 6)(random)];
    }
    return m;
}

TEST(Inversion, MatchesTheDefiningFormOnRandomMatrices) {
    // A fixed seed, so a failing index n names the same matrix on the next run.
    std::mt19937_64 random(1);
    int completed = 0;
    for (int n = 0; n < 20000; ++n) {
        const Matrix3 input = randomMatrix(random);
        // Both inversions work in place, so each needs its own copy of the input.
        Matrix3 expected = input;
        const bool expectedCompletes = defining::invert(expected);
        Matrix3 got = input;
        ASSERT_EQ(invert3(got), expectedCompletes) << n;
        // Entries are compared only after a completed inversion. For a singular matrix the two
        // must agree that it is singular, and what they leave behind is not checked.
        if (expectedCompletes) {
            ASSERT_TRUE(sameMatrix(got, expected)) << n;
            ++completed;
        }
    }
    // Keeps the test meaningful: if more than half of the matrices were rejected, the comparison
    // of entries would have covered too little.
    EXPECT_GT(completed, 10000);
}

TEST(Inversion, PermutationGivesItsOwnSignedZeros) {
    // Stage 0 takes the first 1 in row-major order, entry [0][2]; the
    // eliminations then leave -0.0 at these places and +0.0 at the others.
    Matrix3 permutation{0, 0, 1, 0, 1, 0, 1, 0, 0};
    ASSERT_TRUE(invert3(permutation));
    // This matrix is its own inverse. The == here treats -0.0 and 0.0 as equal, so it checks the
    // values only, and the loop below checks the signs.
    EXPECT_EQ(permutation, (Matrix3{0, 0, 1, 0, 1, 0, 1, 0, 0}));
    // The negative zeros are expected at [0][1], [1][0], [1][2] and [2][2]. They depend on the
    // order of the eliminations, so a reordering that is harmless for the values would still fail
    // here.
    const bool negativeZero[9] = {false, true, false, true, false, true, false, false, true};
    for (int n = 0; n < 9; ++n) {
        EXPECT_EQ(permutation[n] == 0.0 && std::signbit(permutation[n]), negativeZero[n]) << n;
    }
}

// Four matrices inverted side by side: each lane as the double inversion of
// that lane's matrix, on two, four and eight lanes (lane n holds matrix
// (first + n) mod 4).
struct LaneCase {
    const char* name;
    std::array<Matrix3, 4> matrices;
};

// Run once for each named case below, by both the side-by-side inversion test and the known-order
// test.
class LaneInversion : public ::testing::TestWithParam<LaneCase> {};

// Marked inline so that its body can be compiled into the AVX-512 caller below, under that
// function's instruction set rather than the file's.
template <class Real>
VELMORA_INLINE void expectLanesAsDoubles(const std::array<Matrix3, 4>& matrices, int first) {
    constexpr int width = widthOf<Real>;
    // The index wraps round. Eight lanes starting at 1 hold matrices 1, 2, 3, 0, 1, 2, 3, 0, and
    // two lanes starting at 2 hold matrices 2 and 3.
    const auto matrix = [&](int n) -> const Matrix3& { return matrices[(first + n) % 4]; };
    Matrix<Real> lanes;
    // Turns the layout round: instead of nine entries per matrix, each vector holds one entry
    // position taken from every lane's matrix.
    for (int entry = 0; entry < 9; ++entry) {
        double entries[width];
        for (int n = 0; n < width; ++n) entries[n] = matrix(n)[entry];
        lanes[entry] = load<Real>(entries);
    }
    // The lanes share each instruction, but each has its own bit in the mask, so a singular matrix
    // in one lane must neither stop nor disturb its neighbours.
    const MaskOf<Real> completed = invert3(lanes);
    for (int n = 0; n < width; ++n) {
        Matrix3 scalar = matrix(n);
        const bool scalarCompletes = invert3(scalar);
        EXPECT_EQ(laneSet<Real>(completed, n), scalarCompletes) << "lane " << n << " of " << width;
        // A lane that did not complete has no inverse to compare; only its mask bit matters.
        if (!scalarCompletes) continue;
        Matrix3 inLane{};
        for (int entry = 0; entry < 9; ++entry) inLane[entry] = lane(lanes[entry], n);
        EXPECT_TRUE(sameMatrix(inLane, scalar)) << "lane " << n << " of " << width;
    }
}

#if defined(__x86_64__)
// The target attribute enables AVX-512 for this function alone, and flatten pulls the calls it
// makes into it. The function must not be entered until processorRuns has confirmed the
// instruction set, or the process may stop on an illegal instruction.
[[gnu::target("avx512f,avx512dq,avx512vl"), gnu::flatten]] void expectAvx512LanesAsDoubles(
    const std::array<Matrix3, 4>& matrices) {
    // Starting at 1 puts each matrix in lanes other than the one it has in the four-lane call, and
    // eight lanes hold each of the four matrices twice.
    expectLanesAsDoubles<Avx512Real>(matrices, 1);
}
#endif

TEST_P(LaneInversion, EachLaneInvertsAsADouble) {
    const auto& matrices = GetParam().matrices;
    expectLanesAsDoubles<Lanes<4>::Real>(matrices, 0);
    // Two lanes hold two matrices, so it takes this call and the next, starting at 0 and at 2, to
    // cover all four.
    expectLanesAsDoubles<Lanes<2>::Real>(matrices, 0);
    expectLanesAsDoubles<Lanes<2>::Real>(matrices, 2);
#if defined(__x86_64__)
    // The skip leaves the test at once, so it comes after the narrower widths, which are then
    // checked on every processor.
    if (!processorRuns(InstructionSet::avx512)) GTEST_SKIP() << "this processor lacks avx512";
    expectAvx512LanesAsDoubles(matrices);
#endif
}

constexpr Matrix3 IDENTITY{1, 0, 0, 0, 1, 0, 0, 0, 1};
// The smallest double greater than 2^-53, paired with 0x1p-53 in the threshold case so that
// neighbouring lanes differ by one bit step and nothing else.
const double ABOVE = std::nextafter(0x1p-53, 1.0);

// The cases mix unlike matrices on purpose. The threshold case puts the critical value first in
// the diagonal for two lanes and last for the other two, so the first and the final pivot are both
// tested.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaneInversion,
    ::testing::Values(LaneCase{"ties",
                               {{{0, 0, 1, 0, 1, 0, 1, 0, 0},
                                 {2, -2, 1, 1, 2, -2, -2, 1, 2},
                                 {1, 1, 1, 1, -1, 1, 1, 1, -1},
                                 {-3, 3, 0, 3, 0, -3, 0, -3, 3}}}},
                      LaneCase{"nan",
                               {{{NOT_A_NUMBER, 1, 2, 3, 4, 5, 6, 7, 9},
                                 {1, 0, 0, 0, NOT_A_NUMBER, 0, 0, 0, 0},
                                 IDENTITY,
                                 {1, 2, 3, 4, 5, 6, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER}}}},
                      LaneCase{"singularity_threshold",
                               {{{0x1p-53, 0, 0, 0, 1, 0, 0, 0, 1},
                                 {ABOVE, 0, 0, 0, 1, 0, 0, 0, 1},
                                 {1, 0, 0, 0, 1, 0, 0, 0, 0x1p-53},
                                 {1, 0, 0, 0, 1, 0, 0, 0, ABOVE}}}},
                      LaneCase{"each_lane_different",
                               {{{0, 2, 1, 3, 0, 0, 1, 1, 5},
                                 {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                 {1e-3, 5, -2, 6, 1e-3, 1, -4, 2, 1e-3},
                                 {0, 0, 3e6, 2e-6, 0, 0, 0, 1, 0}}}}),
    testing::caseName);

// The elimination in a known order (eliminateInOrder) against the general
// one, for every order: where it accepts an order, that is the order every
// lane's general elimination pivots in, and the inverse's columns are its
// bits; a matrix in every lane, without ties, is accepted in exactly one.
template <class Real>
void expectOrderAsGeneral(const std::array<Matrix3, 4>& matrices, int first,
                          int& accepted) {
    // The lanes are filled as in the inversion test above, with the same wrapping index.
    constexpr int width = widthOf<Real>;
    Matrix<Real> lanes;
    for (int entry = 0; entry < 9; ++entry) {
        double entries[width];
        for (int n = 0; n < width; ++n) entries[n] = matrices[(first + n) % 4][entry];
        lanes[entry] = load<Real>(entries);
    }
    // Starts again from zero on each call, so the caller sees the count of this call only, even
    // when it passes the same variable several times.
    accepted = 0;
    // Three rows have 6 orders and so do three columns, which gives 36 combinations to try.
    for (int rows = 0; rows < 6; ++rows) {
        for (int columns = 0; columns < 6; ++columns) {
            InverseColumns01<Real> inverse;
            // A refusal is not an error in itself, since most matrices fit few orders. The caller
            // decides whether the number accepted is right.
            if (!eliminateInOrder(lanes, PivotOrder{rows, columns}, inverse)) continue;
            ++accepted;
            for (int n = 0; n < width; ++n) {
                Matrix3 scalar = matrices[(first + n) % 4];
                // The general elimination works in place on a copy and returns its pivots, which
                // are needed twice: to name the order here and to unpermute the result below.
                const Pivots<double> pivots = eliminate3(scalar);
                const PivotOrder order = pivotOrderOf(pivots, 0);
                // Packs the two indices into one number from 0 to 35, so rows 2 and columns 3
                // become 15. Two packed numbers are equal only if both indices are.
                EXPECT_EQ(order.rows * 6 + order.columns, rows * 6 + columns) << "lane " << n;
                EXPECT_EQ(laneSet<Real>(inverse.completed, n), pivots.completed) << "lane " << n;
                // A lane may be accepted in this order and still be singular. Its mask bit has
                // been compared, and there is no inverse to look at.
                if (!pivots.completed) continue;
                // The elimination leaves the inverse with its rows and columns still in pivot
                // order. Without this step the entries would be compared at the wrong places.
                unpermute3(scalar, pivots);
                for (int i = 0; i < 3; ++i) {
                    // Only columns 0 and 1 are compared, because the known-order elimination
                    // delivers no third column.
                    for (int j = 0; j < 2; ++j) {
                        EXPECT_PRED2(sameBits, lane(inverse.rows[i][j], n), scalar[3 * i + j])
                            << "lane " << n << " entry " << i << j;
                    }
                }
            }
        }
    }
}

TEST_P(LaneInversion, AKnownOrderGivesTheGeneralBits) {
    // The count is not asserted in this test: lanes with different matrices need not share an
    // order, and ties may allow more than one. Only what is accepted is checked.
    int accepted = 0;
    expectOrderAsGeneral<Lanes<4>::Real>(GetParam().matrices, 0, accepted);
    expectOrderAsGeneral<Lanes<2>::Real>(GetParam().matrices, 0, accepted);
    expectOrderAsGeneral<Lanes<2>::Real>(GetParam().matrices, 2, accepted);
}

TEST(KnownOrder, OneOrderFitsAMatrixWithoutTies) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> real(-10, 10);
    // Stops after the first failing matrix, since one failure already reports the lanes and
    // entries concerned.
    for (int n = 0; n < 500 && !::testing::Test::HasFailure(); ++n) {
        Matrix3 m{};
        for (double& entry : m) entry = real(random);
        int accepted = 0;
        // The same matrix fills each lane, so the lanes cannot disagree about the order and
        // exactly one of the 36 must be accepted.
        expectOrderAsGeneral<Lanes<2>::Real>({m, m, m, m}, 0, accepted);
        EXPECT_EQ(accepted, 1) << n;
    }
}

// ---- The models

// Random scenarios: grids of 1 to 11 rows and 1 to 39 columns (every
// lane-group tail occurs, and pairs of groups of every width), platforms anywhere from 500 km to 40000 km up, now and then
// a platform or station on a node, both platforms in one place, platforms
// at rest, a zero carrier or zero errors.
class Scenarios : public testing::RandomInputs {
public:
    using RandomInputs::RandomInputs;

    // `area` holds latitude start and end, then longitude start and end, as the exports take it.
    // The two vectors hold the nodes that this area and step should produce.
    struct Grid {
        std::vector<double> area;
        double step;
        std::vector<double> latitudes;
        std::vector<double> longitudes;
    };

    Grid grid() {
        const double step = uniform(0.05, 2.0);
        // The conversion to int drops the fraction, so a draw from 1 up to 12 gives 1 to 11 rows.
        const int rows = static_cast<int>(uniform(1, 12));
        const int columns = static_cast<int>(uniform(1, 40));
        // The upper limit leaves room for the whole grid, so latitudes stay within 80 degrees of
        // the equator. With step 2 and 11 rows the start is at most 58.
        const double latStart = uniform(-80, 80 - step * rows);
        // Longitudes have no such room: a grid starting near 180 runs past it, and the nodes there
        // are compared like the others.
        const double lonStart = uniform(-180, 180);
        // The end lies half a step beyond the last node, so rounding cannot add or lose one. For 5
        // rows the span is 4.5 steps, and 4.5 + 1 cut to an integer is 5.
        Grid grid{
            {latStart, latStart + step * (rows - 0.5), lonStart, lonStart + step * (columns - 0.5)},
            step,
            std::vector<double>(static_cast<std::size_t>(rows)),
            std::vector<double>(static_cast<std::size_t>(columns))};
        // The axes come from the library's own routine, because the defining form must be
        // evaluated at exactly the doubles the map uses. Computing start + n * step here could
        // differ in the last bit.
        accumulateAxis(latStart, step, rows, grid.latitudes.data());
        accumulateAxis(lonStart, step, columns, grid.longitudes.data());
        return grid;
    }

    // Puts the position of `record` on a random node of the grid, now and
    // then: that node must come out NaN.
    void maybeOnANode(std::vector<double>& record, const Grid& grid) {
        if (!chance(0.15)) return;
        const auto row =
            static_cast<std::size_t>(uniform(0, static_cast<double>(grid.latitudes.size())));
        const auto column =
            static_cast<std::size_t>(uniform(0, static_cast<double>(grid.longitudes.size())));
        // Height 0, the same surface the maps are computed on. Any other height would leave a
        // small distance and the node would not be degenerate.
        const EcefPoint node = geodeticToEcef({grid.longitudes[column], grid.latitudes[row], 0});
        // Overwrites the first three numbers only, so a record that also carries a velocity keeps
        // it.
        std::copy(node.begin(), node.end(), record.begin());
    }
};

// `at` selects where the three numbers start: 0 for a position, 3 for the velocity in a six-number
// state.
defining::Vec vec(const std::vector<double>& v, std::size_t at = 0) {
    return {v[at], v[at + 1], v[at + 2]};
}
defining::State state(const std::vector<double>& v) { return {vec(v), vec(v, 3)}; }
defining::Station siteOf(const std::vector<double>& v) { return {v[0], v[1], v[2]}; }

// One random scenario of a model, as each side of the comparison needs it.
struct Trial {
    // The functions below all describe this one scenario, so their results at a node can be
    // compared directly.
    Scenarios::Grid grid;
    // The defining covariance at a node; `part` keeps one budget part's
    // standard deviations (0 noise, 1 position, 2 velocity) or all (-1).
    std::function<Matrix3(double longitude, double latitude, int part)> defining;
    // The C exports, called with raw pointers into vectors that the function object holds itself.
    std::function<double*(const double* area, double step, int* gridSize)> exportMap;
    std::function<double*(const double* emitter, double probability, int* count)> exportOutline;
    std::function<Matrix3(double longitude, double latitude)> covariance;
    // Unlike the exports, the row functions take the instruction set as an argument, so the test
    // can run each one the processor has.
    std::function<void(InstructionSet, const RowNodes&, const GdopRow&)> gdopRow;
    std::function<void(InstructionSet, const RowNodes&, const VisibleGdopRow&)> visibleRow;
    std::function<void(InstructionSet, const RowNodes&, const BudgetRow&)> budgetRow;
};

// Builds the library side of a trial from a model's scenario. The scenario is captured by value
// because the trial outlives the function that made it. The three row functions all call mapRow,
// and the type of the output record selects the kind of row.
template <class Scenario>
void rowsOf(Trial& trial, const Scenario& scenario) {
    trial.covariance = [scenario](double longitude, double latitude) {
        return positionCovariance(scenario, surfacePoint(longitude, latitude));
    };
    trial.gdopRow = [scenario](InstructionSet set, const RowNodes& row, const GdopRow& out) {
        mapRow(set, scenario, row, out);
    };
    trial.visibleRow = [scenario](InstructionSet set, const RowNodes& row,
                                  const VisibleGdopRow& out) { mapRow(set, scenario, row, out); };
    trial.budgetRow = [scenario](InstructionSet set, const RowNodes& row, const BudgetRow& out) {
        mapRow(set, scenario, row, out);
    };
}

// A standard deviation as the budget part `part` sees it: kept when the
// part is all (-1) or its own, else zero.
double kept(double sigma, int ownPart, int part) {
    // For a position error, whose own part is 1, parts 1 and -1 return sigma while parts 0 and 2
    // return zero.
    return part < 0 || part == ownPart ? sigma : 0.0;
}

// The order of the random draws is part of the test: adding, removing or moving one changes every
// later scenario drawn from the same seed.
Trial trial2X1D(Scenarios& random) {
    Trial trial;
    trial.grid = random.grid();
    std::vector<double> platform1 = random.orbit();
    // Now and then both platforms start in one place, where their measurements no longer
    // complement each other and the geometry can fail to give a fix.
    std::vector<double> platform2 = random.chance(0.05) ? platform1 : random.orbit();
    std::vector<double> station = random.site();
    if (random.chance(0.15)) {  // the ground station on a node
        // The last node of the first row, at height 0, so the distance from station to node is
        // zero there.
        station = {trial.grid.longitudes.back(), trial.grid.latitudes.front(), 0};
    }
    const std::vector<double> reference = random.site();
    // Comes after platform2 has been drawn or copied, so only platform1 moves.
    random.maybeOnANode(platform1, trial.grid);
    const double sigmaTime = random.sigma(1e-6), sigmaPos = random.sigma(1e3);
    // Captures by value: the vectors are local to this function and the trial is used after it
    // returns.
    trial.defining = [=](double lon, double lat, int part) {
        // This model has no velocity error, so for part 2 both deviations are zero, and the
        // velocity output of the budget row must match that result.
        return defining::covariance2X1D(vec(platform1), vec(platform2), siteOf(station),
                                        siteOf(reference), kept(sigmaTime, 0, part),
                                        kept(sigmaPos, 1, part), lon, lat);
    };
    trial.exportMap = [=](const double* area, double step, int* gridSize) {
        return GDOP_Matrix_2X1D(platform1.data(), platform2.data(), station.data(),
                                reference.data(), area, step, sigmaTime, sigmaPos, gridSize);
    };
    trial.exportOutline = [=](const double* emitter, double probability, int* count) {
        return Error_Ellipse_2X1D(platform1.data(), platform2.data(), station.data(),
                                  reference.data(), emitter, sigmaTime, sigmaPos, probability,
                                  count);
    };
    // Built from the same doubles that the exports receive, through the library's own readers, so
    // both sides start from identical bits.
    rowsOf(trial, makeScenario2X1D(readEcefPoint(platform1.data()), readEcefPoint(platform2.data()),
                                   readGeodeticPoint(station.data()),
                                   readGeodeticPoint(reference.data()), sigmaTime, sigmaPos));
    return trial;
}

Trial trialDTFO(Scenarios& random) {
    Trial trial;
    trial.grid = random.grid();
    std::vector<double> platform1 = random.state();
    std::vector<double> platform2 = random.chance(0.05) ? platform1 : random.state();
    // Clears numbers 3 to 5 of both states, the velocities, and leaves the positions alone.
    if (random.chance(0.05)) {  // both at rest
        std::fill(platform1.begin() + 3, platform1.end(), 0.0);
        std::fill(platform2.begin() + 3, platform2.end(), 0.0);
    }
    // Moves platform2 here, where the previous model moves platform1, so the two roles are both
    // tested on a node.
    random.maybeOnANode(platform2, trial.grid);
    const std::vector<double> reference = random.site();
    const double sigmaTime = random.sigma(1e-6), sigmaFreq = random.sigma(0.1);
    const double sigmaPos = random.sigma(1e3), sigmaVel = random.sigma(0.1);
    const double frequency = random.carrier();
    // One trial in ten has a zero reference frequency; the others draw from 1e8 to 3e10.
    const double refFrequency = random.chance(0.1) ? 0.0 : random.uniform(1e8, 3e10);
    trial.defining = [=](double lon, double lat, int part) {
        // Time and frequency errors both belong to part 0, so the noise share of the budget is the
        // two together.
        return defining::covarianceDTFO(state(platform1), state(platform2), siteOf(reference),
                                        kept(sigmaTime, 0, part), kept(sigmaFreq, 0, part),
                                        kept(sigmaPos, 1, part), kept(sigmaVel, 2, part), frequency,
                                        refFrequency, lon, lat);
    };
    trial.exportMap = [=](const double* area, double step, int* gridSize) {
        return GDOP_Matrix_DTFO(platform1.data(), platform2.data(), reference.data(), area, step,
                                sigmaTime, sigmaFreq, sigmaPos, sigmaVel, frequency, refFrequency,
                                gridSize);
    };
    trial.exportOutline = [=](const double* emitter, double probability, int* count) {
        return Error_Ellipse_DTFO(platform1.data(), platform2.data(), reference.data(), emitter,
                                  sigmaTime, sigmaFreq, sigmaPos, sigmaVel, frequency, refFrequency,
                                  probability, count);
    };
    rowsOf(trial, makeScenarioDTFO(readPlatformState(platform1.data()),
                                   readPlatformState(platform2.data()),
                                   readGeodeticPoint(reference.data()), sigmaTime, sigmaFreq,
                                   sigmaPos, sigmaVel, frequency, refFrequency));
    return trial;
}

Trial trial2DFO(Scenarios& random) {
    Trial trial;
    trial.grid = random.grid();
    const std::vector<double> platform1 = random.state();
    const std::vector<double> platform2 = random.state();
    // Platform3 may coincide with platform2. It is not const, unlike the other two, because the
    // next line may move it onto a node.
    std::vector<double> platform3 = random.chance(0.05) ? platform2 : random.state();
    random.maybeOnANode(platform3, trial.grid);
    const double sigmaFreq = random.sigma(1.0), sigmaPos = random.sigma(100);
    const double sigmaVel = random.sigma(1.0);
    const double frequency = random.carrier();
    trial.defining = [=](double lon, double lat, int part) {
        // The measurement noise of this model is frequency only; position and velocity errors keep
        // parts 1 and 2 as in the other models.
        return defining::covariance2DFO(state(platform1), state(platform2), state(platform3),
                                        kept(sigmaFreq, 0, part), kept(sigmaPos, 1, part),
                                        kept(sigmaVel, 2, part), frequency, lon, lat);
    };
    trial.exportMap = [=](const double* area, double step, int* gridSize) {
        return GDOP_Matrix_2DFO(platform1.data(), platform2.data(), platform3.data(), area, step,
                                sigmaFreq, sigmaPos, sigmaVel, frequency, gridSize);
    };
    trial.exportOutline = [=](const double* emitter, double probability, int* count) {
        return Error_Ellipse_2DFO(platform1.data(), platform2.data(), platform3.data(), emitter,
                                  sigmaFreq, sigmaPos, sigmaVel, frequency, probability, count);
    };
    rowsOf(trial, makeScenario2DFO(readPlatformState(platform1.data()),
                                   readPlatformState(platform2.data()),
                                   readPlatformState(platform3.data()), sigmaFreq, sigmaPos,
                                   sigmaVel, frequency));
    return trial;
}

// The trial maker is a plain function pointer, so a case stays a simple value that the framework
// can copy into its parameter list.
struct ModelCase {
    const char* name;
    std::uint64_t seed;
    Trial (*trial)(Scenarios&);
};

// Each model on each instruction set: a set this processor lacks is
// skipped, and says so.
class DefiningForm
    : public ::testing::TestWithParam<std::tuple<ModelCase, InstructionSet>> {
protected:
    const ModelCase& model() const { return std::get<0>(GetParam()); }
    InstructionSet instructionSet() const { return std::get<1>(GetParam()); }
};

constexpr int TRIALS = 300;

// Every node of the export's map (on the instruction set the exports use),
// and of every row kind on the test's instruction set, against the
// defining form.
TEST_P(DefiningForm, MapsGiveItsBitsAtEveryNode) {
    const InstructionSet set = instructionSet();
    if (!processorRuns(set)) GTEST_SKIP() << "this processor lacks " << nameOf(set);
    // The seed depends on the model alone, so each instruction set meets the same scenarios and a
    // failure on just one of them points at that set's code.
    Scenarios random(model().seed);
    int nanNodes = 0;
    // Ends after the first trial with a failure, which can already report many nodes.
    for (int n = 0; n < TRIALS && !HasFailure(); ++n) {
        const Trial trial = model().trial(random);
        const Scenarios::Grid& grid = trial.grid;
        const std::size_t columns = grid.longitudes.size();
        int gridSize[2];
        double* map = trial.exportMap(grid.area.data(), grid.step, gridSize);
        const std::vector<double> exported = testing::takeBuffer(map, gridSize[0] * gridSize[1]);
        // Checked before anything is indexed: a map of another shape would make the element i *
        // columns + j below wrong or out of range.
        ASSERT_EQ(exported.size(), grid.latitudes.size() * columns);

        // The trigonometry tables have a padded length, since a row is read in whole groups of
        // lanes. The output vectors have exactly `columns` elements, so a row function must not
        // write past the last column.
        std::vector<double> cosines(static_cast<std::size_t>(paddedColumns(columns)));
        std::vector<double> sines(cosines.size());
        // Filled once per trial and used by all rows, because the longitudes are the same in each.
        longitudeTrigonometry(grid.longitudes[0], grid.step, static_cast<std::int64_t>(columns),
                              cosines.data(), sines.data());
        std::vector<double> gdop(columns), visible(columns), noise(columns), position(columns),
            velocity(columns), total(columns);
        std::vector<std::uint8_t> hidden(columns), budgetHidden(columns);
        for (std::size_t i = 0; i < grid.latitudes.size(); ++i) {
            // Height 0.0, to match the surface on which the exports and the defining form place
            // their nodes.
            const RowNodes row{parallelCircle(grid.latitudes[i], 0.0), cosines.data(), sines.data(),
                               static_cast<std::int64_t>(columns)};
            trial.gdopRow(set, row, {gdop.data()});
            // Everything is above an elevation of -90 degrees.
            trial.visibleRow(set, row, {visible.data(), hidden.data(), -1.5});
            // The three parts follow the total in the order noise, position, velocity, which are
            // parts 0, 1 and 2 of the defining covariance below.
            trial.budgetRow(
                set, row,
                {{total.data(), budgetHidden.data(), -1.5}, noise.data(), position.data(),
                 velocity.data()});
            for (std::size_t j = 0; j < columns; ++j) {
                const double lon = grid.longitudes[j], lat = grid.latitudes[i];
                const double expected = defining::gdop(trial.defining(lon, lat, -1));
                // A lambda, so the text is put together only when an expectation fails and not for
                // every node.
                const auto where = [&] {
                    return "row " + std::to_string(i) + " column " + std::to_string(j);
                };
                // The export chooses its own instruction set, so this line compares the same code
                // on each parameter, while the lines below depend on `set`.
                EXPECT_PRED2(sameBits, exported[i * columns + j], expected) << where();
                EXPECT_PRED2(sameBits, gdop[j], expected) << where();
                EXPECT_PRED2(sameBits, visible[j], expected) << where();
                EXPECT_PRED2(sameBits, total[j], expected) << where();
                // Both flags must be zero; adding them checks the two at once.
                EXPECT_EQ(hidden[j] + budgetHidden[j], 0) << where();
                // The expected part comes from a full covariance with the other deviations set to
                // zero, not from subtracting anything from the total.
                EXPECT_PRED2(sameBits, noise[j], defining::gdop(trial.defining(lon, lat, 0)))
                    << where();
                EXPECT_PRED2(sameBits, position[j], defining::gdop(trial.defining(lon, lat, 1)))
                    << where();
                EXPECT_PRED2(sameBits, velocity[j], defining::gdop(trial.defining(lon, lat, 2)))
                    << where();
                // Adds 1 for a NaN and 0 otherwise.
                nanNodes += std::isnan(expected);
            }
        }
    }
    // Guards the scenario generator: without enough degenerate nodes the NaN agreement would
    // hardly be tested.
    EXPECT_GT(nanNodes, 10) << "the trials should include nodes without a fix";
}

// The covariance of one point and the outline of the ellipse export,
// against the defining covariance and its contour.
class DefiningEllipses : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DefiningEllipses, GiveItsBits) {
    // A seed one higher than the map test's, so the ellipses see other scenarios than the maps
    // did.
    Scenarios random(GetParam().seed + 1);
    int nanOutlines = 0;
    for (int n = 0; n < TRIALS && !HasFailure(); ++n) {
        const Trial trial = GetParam().trial(random);
        // The emitter is the grid's last node in both directions, given as longitude then
        // latitude. A platform placed on that very node gives an outline of NaN.
        const double emitter[2] = {trial.grid.longitudes.back(), trial.grid.latitudes.back()};
        const Matrix3 expected = trial.defining(emitter[0], emitter[1], -1);
        EXPECT_TRUE(sameMatrix(trial.covariance(emitter[0], emitter[1]), expected)) << n;
        const double probability = random.uniform(0.01, 0.99);
        int count = 0;
        const std::vector<double> outline = testing::takeBuffer(
            trial.exportOutline(emitter, probability, &count), static_cast<int>(CONTOUR_DOUBLES));
        std::array<double, CONTOUR_DOUBLES> contour{};
        // The expected outline uses the library's own contour routine on the defining covariance.
        // The test therefore checks the covariance and how the export passes it on, not the
        // contour mathematics itself.
        errorEllipseContour(expected, emitter[0], emitter[1], probability, contour);
        for (std::size_t k = 0; k < CONTOUR_DOUBLES; ++k) {
            // Stops at the first differing double, because one wrong covariance would change most
            // of the outline.
            ASSERT_PRED2(sameBits, outline[k], contour[k]) << "trial " << n << " double " << k;
        }
        // The first double stands for the whole outline in this count.
        nanOutlines += std::isnan(outline[0]);
    }
    // As in the map test, makes sure that degenerate cases did occur among the trials.
    EXPECT_GT(nanOutlines, 3);
}

// Must precede the instantiations that read it. The seeds are arbitrary but fixed; changing one
// changes which degenerate cases occur and so can affect the NaN counts required above.
const ModelCase MODELS[] = {{"2X1D", 20261222, trial2X1D},
                            {"DTFO", 7, trialDTFO},
                            {"2DFO", 42, trial2DFO}};

INSTANTIATE_TEST_SUITE_P(Models, DefiningEllipses, ::testing::ValuesIn(MODELS), testing::caseName);

// Pairs each model with each instruction set, so every combination is a test of its own that can
// be skipped separately.
INSTANTIATE_TEST_SUITE_P(
    Models, DefiningForm,
    ::testing::Combine(::testing::ValuesIn(MODELS), ::testing::ValuesIn(INSTRUCTION_SETS)),
    [](const auto& test) {
        // Joins model and instruction set with an underscore. Test names may contain only letters,
        // digits and underscores, and must be unique within the suite.
        return testing::readableName(std::string(std::get<0>(test.param).name) + "_" +
                                     nameOf(std::get<1>(test.param)));
    });

}  // namespace
}  // namespace velmora::internal
