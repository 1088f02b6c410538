// The summary of a time span's maps at each node: best, worst, median,
// coverage and the share below a threshold, nodes without a fix left out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora.hpp"
#include "velmora/epoch_summary.hpp"

namespace {

using namespace velmora;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

struct NodeCase {
    const char* what;
    std::vector<double> overEpochs;  // one node's value at each epoch, m
    double best, worst, median, coverage, below;  // below: under 2.5 m
};

// Each case is one node; all are summarised together as one map of
// several nodes, so that a node's epochs are read at their own stride.
const NodeCase CASES[] = {
    {"odd count", {3, 1, 2}, 1, 3, 2, 1, 2.0 / 3},
    {"even count: the mean of the middle two", {4, 1, 3, 2}, 1, 4, 2.5, 1, 0.5},
    {"no fix at some epochs", {NaN, 5, NaN, 1}, 1, 5, 3, 0.5, 0.25},
    {"no fix at any epoch", {NaN, NaN, NaN, NaN}, NaN, NaN, NaN, 0, 0},
    {"a value at the threshold is not below it", {2.5, 2.5, 2.5}, 2.5, 2.5, 2.5, 1, 0},
    {"an infinite value is a value, not a fix", {INF, 1, 2}, 1, INF, 2, 2.0 / 3, 2.0 / 3},
};

void expectSame(double expected, double got, const char* what, const char* which) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << what << ": " << which;
    } else {
        EXPECT_EQ(expected, got) << what << ": " << which;
    }
}

TEST(EpochSummary, EachNodeOverItsEpochs) {
    // Nodes of different epoch counts are padded to the longest with
    // NaN, which is what an epoch without a fix is.
    std::size_t epochs = 0;
    for (const NodeCase& c : CASES) epochs = std::max(epochs, c.overEpochs.size());
    const std::size_t nodes = std::size(CASES);
    std::vector<double> values(epochs * nodes, NaN);
    for (std::size_t node = 0; node < nodes; ++node) {
        for (std::size_t epoch = 0; epoch < CASES[node].overEpochs.size(); ++epoch) {
            values[epoch * nodes + node] = CASES[node].overEpochs[epoch];
        }
    }
    const EpochSummary summary = summariseEpochs(values.data(), epochs, nodes, 2.5);
    for (std::size_t node = 0; node < nodes; ++node) {
        const NodeCase& c = CASES[node];
        // Padding adds epochs without a fix: the shares are of all epochs.
        const double scale =
            static_cast<double>(c.overEpochs.size()) / static_cast<double>(epochs);
        expectSame(c.best, summary.best[node], c.what, "best");
        expectSame(c.worst, summary.worst[node], c.what, "worst");
        expectSame(c.median, summary.median[node], c.what, "median");
        EXPECT_DOUBLE_EQ(c.coverage * scale, summary.coverage[node]) << c.what;
        EXPECT_DOUBLE_EQ(c.below * scale, summary.below[node]) << c.what;
    }
}

TEST(EpochSummary, WithoutAThresholdNothingIsCountedBelow) {
    const std::vector<double> values{1, 2, 3, 4};
    const EpochSummary summary = summariseEpochs(values.data(), 2, 2);
    EXPECT_TRUE(summary.below.empty());
    EXPECT_EQ(summary.median, (std::vector<double>{2, 3}));
}

TEST(EpochSummary, RefusesWhatHasNoSummary) {
    const std::vector<double> values{1, 2};
    for (const double threshold : {0.0, -1.0, INF}) {
        try {
            summariseEpochs(values.data(), 1, 2, threshold);
            ADD_FAILURE() << "threshold " << threshold << " was taken";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.argument(), "threshold") << error.what();
        }
    }
    EXPECT_THROW(summariseEpochs(values.data(), 0, 2), ArgumentError);
}

}  // namespace
