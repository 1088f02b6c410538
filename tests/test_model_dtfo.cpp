/*
 * Pins the DTFO accuracy model, which combines a time difference with a frequency difference, to
 * worked digits and checks where it must give NaN. Cases are small functions that change a fresh
 * ExampleDTFO before it is evaluated, so one table can alter noise, carriers, positions or
 * velocities. The worked rows also show which inputs have no effect once their noise is switched
 * off.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "buffers.hpp"
#include "digits.hpp"
#include "model_examples.hpp"
#include "models/evaluate.hpp"
#include "names.hpp"
#include "velmora.h"

namespace velmora::internal {
namespace {

using testing::allNaN;

using Variation = void (*)(ExampleDTFO&);

struct WorkedMap {
    const char* name;
    // Applied to a default example before map() is called; a function that does nothing gives the
    // example as it stands.
    Variation vary;
    std::array<const char*, 4> nodes;
};

class WorkedExampleDTFO : public ::testing::TestWithParam<WorkedMap> {};

TEST_P(WorkedExampleDTFO, MapNodeByNode) {
    ExampleDTFO example;
    GetParam().vary(example);
    const std::vector<double> map = example.map();
    ASSERT_EQ(map.size(), 4u);
    for (std::size_t node = 0; node < 4; ++node) {
        EXPECT_DIGITS(map[node], GetParam().nodes[node]) << "node " << node;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedExampleDTFO,
    ::testing::Values(WorkedMap{"all_errors",
                                [](ExampleDTFO&) {},
                                {"40850.398", "40855.1695", "41581.7209", "41588.2108"}},
                      WorkedMap{"measurement_noise_only",
                                [](ExampleDTFO& e) { e.sigmaPos = e.sigmaVel = 0; },
                                {"40664.4507", "40700.9292", "41391.9635", "41430.5477"}},
                      // Only the time difference: independent of both carriers and of
                      // the reference station.
                      WorkedMap{"time_only",
                                [](ExampleDTFO& e) { e.sigmaFreq = e.sigmaPos = e.sigmaVel = 0; },
                                {"3285.16326", "3312.53396", "3324.76696", "3352.97634"}},
                      WorkedMap{"time_only_other_carriers_and_reference",
                                [](ExampleDTFO& e) {
                                    e.sigmaFreq = e.sigmaPos = e.sigmaVel = 0;
                                    // These three values differ from the example's, yet the
                                    // expected digits are those of time_only: without frequency
                                    // and platform errors they must not enter.
                                    e.frequency = -3.7e8;
                                    e.refFrequency = 2.2e10;
                                    e.reference = {-60, 10, 500};
                                },
                                {"3285.16326", "3312.53396", "3324.76696", "3352.97634"}},
                      WorkedMap{"reference_carrier_zero",
                                [](ExampleDTFO& e) { e.refFrequency = 0; },
                                {"141187.269", "141307.548", "143718.132", "143845.586"}},
                      WorkedMap{"platform1_at_rest",
                                [](ExampleDTFO& e) {
                                    // One moving platform is enough for a frequency row, so the
                                    // result stays finite but grows from 40850 to 70849 at node 0.
                                    // With both at rest it is NaN, as tested below.
                                    e.platform1[3] = e.platform1[4] = e.platform1[5] = 0;
                                },
                                {"70848.8347", "70856.7251", "72277.6156", "72289.4462"}}),
    testing::caseName);

TEST(EllipseDTFO, CovarianceOfTheWorkedExample) {
    // Upper triangle row by row. The diagonal 28531389.4 + 395107085 + 1.24511654e9 has the root
    // 40850.4, node 0 of all_errors.
    testing::expectSymmetricDigits(
        ExampleDTFO{}.covarianceAt(110, 30),
        {"28531389.4", "-97719638.2", "175949919", "395107085", "-700963209", "1.24511654e9"});
}

TEST(MapDTFO, DoubledErrorsDoubleTheWorkedExample) {
    ExampleDTFO doubled;
    doubled.scaleErrors(2);
    // Twice the 40850.398 of the worked example.
    EXPECT_DIGITS(doubled.map()[0], "81700.796");
}

TEST(MapDTFO, PlatformOnANodeSpoilsOnlyThatNode) {
    ExampleDTFO example;
    const EcefPoint node = geodeticToEcef({110, 30, 0});
    // Only the position moves to node 0; the platform keeps its velocity in elements 3 to 5.
    example.platform1[0] = node[0];
    example.platform1[1] = node[1];
    example.platform1[2] = node[2];
    const std::vector<double> map = example.map();
    EXPECT_TRUE(std::isnan(map[0]));
    // Far below the 40855.1695 of the worked example, as platform 1 is now only a degree away from
    // this node.
    EXPECT_DIGITS(map[1], "1301.68247");
    EXPECT_DIGITS(map[2], "3518.41642");
    EXPECT_DIGITS(map[3], "1494.1213");
}

TEST(MapDTFO, DegenerateGeometryGivesNaN) {
    // Each case takes away one of the two measurement rows or a direction it needs. A zero carrier
    // removes the frequency row, unlike a zero refFrequency, which still gives finite values in
    // the table above.
    const Variation cases[] = {
        [](ExampleDTFO& e) {  // both platforms at rest: no frequency row
            for (int axis = 3; axis < 6; ++axis) e.platform1[axis] = e.platform2[axis] = 0;
        },
        [](ExampleDTFO& e) { e.frequency = 0; },
        [](ExampleDTFO& e) {  // one position for both: no time row
            // The velocities still differ, so the frequency row need not vanish with the time row.
            for (int axis = 0; axis < 3; ++axis) e.platform2[axis] = e.platform1[axis];
        },
        [](ExampleDTFO& e) {  // a platform on the reference station
            // These coordinates must equal the example's reference station. If that default
            // changes, this case is no longer degenerate and has to follow it.
            const EcefPoint station = geodeticToEcef({121.5, 31.2, 10});
            for (int axis = 0; axis < 3; ++axis) e.platform2[axis] = station[axis];
        },
    };
    for (const Variation vary : cases) {
        ExampleDTFO example;
        vary(example);
        EXPECT_TRUE(allNaN(example.map()));
        // Midway between the nodes, so the outline is checked at a point the map does not cover.
        const double emitter[2] = {110.5, 30.5};
        int count = 0;
        EXPECT_TRUE(allNaN(example.outline(emitter, 0.5, &count)));
        EXPECT_EQ(count, 1258);
    }
}

}  // namespace
}  // namespace velmora::internal
