// What every model's exports must do alike, checked on each worked example.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "buffers.hpp"
#include "model_examples.hpp"
#include "models/evaluate.hpp"
#include "names.hpp"

namespace velmora::internal {
namespace {

using testing::closeRelative;

// A model's worked example with every error scaled by `errorScale`.
struct ModelExample {
    const char* name;
    std::function<std::vector<double>(double errorScale)> map;
    std::function<Matrix3(double longitude, double latitude, double errorScale)> covarianceAt;
    std::function<std::vector<double>(const double* emitter, double probability, int* count)>
        outline;
    double firstLongitude;  // of node 0, degrees; the others lie one degree east and north
    double firstLatitude;
    double probability;  // of the outline at node 0
};

template <class Example>
ModelExample modelExample(const char* name, double probability) {
    const Example example;
    return {name,
            [](double errorScale) {
                Example scaled;
                scaled.scaleErrors(errorScale);
                return scaled.map();
            },
            [](double longitude, double latitude, double errorScale) {
                Example scaled;
                scaled.scaleErrors(errorScale);
                return scaled.covarianceAt(longitude, latitude);
            },
            [](const double* emitter, double p, int* count) {
                return Example{}.outline(emitter, p, count);
            },
            example.area[2],
            example.area[0],
            probability};
}

class Models : public ::testing::TestWithParam<ModelExample> {};

TEST_P(Models, ZeroErrorsGiveZero) {
    const ModelExample& model = GetParam();
    EXPECT_EQ(model.map(0), std::vector<double>(4, 0.0));
    EXPECT_EQ(model.covarianceAt(model.firstLongitude, model.firstLatitude, 0), Matrix3{});
}

TEST_P(Models, ScaleWithTheErrorsAndIgnoreTheirSign) {
    const ModelExample& model = GetParam();
    const std::vector<double> base = model.map(1);
    for (const double factor : {3.0, 5.0, 7.0, 1e-3}) {
        std::vector<double> expected = base;
        for (double& value : expected) value *= factor;
        EXPECT_TRUE(closeRelative(model.map(factor), expected, 1e-12)) << factor;
    }
    // Only the squares of the errors enter.
    EXPECT_EQ(model.map(-1), base);
}

TEST_P(Models, ExportsAgreeWithTheMapAndTheContour) {
    const ModelExample& model = GetParam();
    const std::vector<double> map = model.map(1);
    // Every node's covariance is the one the map took its value from.
    for (int node = 0; node < 4; ++node) {
        const double longitude = model.firstLongitude + node % 2;
        const double latitude = model.firstLatitude + node / 2;
        EXPECT_EQ(gdopOf(model.covarianceAt(longitude, latitude, 1)),
                  map[static_cast<std::size_t>(node)])
            << "node " << node;
    }
    // A third double after the emitter is not read.
    const double emitter[3] = {model.firstLongitude, model.firstLatitude, 12345};
    int count = 0;
    const std::vector<double> outline = model.outline(emitter, model.probability, &count);
    EXPECT_EQ(count, 1258);
    EXPECT_TRUE(testing::isContourOf(
        outline, model.covarianceAt(model.firstLongitude, model.firstLatitude, 1),
        model.firstLongitude, model.firstLatitude, model.probability));
}

INSTANTIATE_TEST_SUITE_P(Worked, Models,
                         ::testing::Values(modelExample<Example2X1D>("2X1D", 0.5),
                                           modelExample<ExampleDTFO>("DTFO", 0.5),
                                           modelExample<Example2DFO>("2DFO", 0.9)),
                         testing::caseName);

}  // namespace
}  // namespace velmora::internal
