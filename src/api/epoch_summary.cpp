/*
 * Reduces a table of values, stored epoch after epoch with the nodes side by side, to figures for
 * each node: the extremes, the median, the share of finite epochs and, if a threshold is given,
 * the share below it. NaN entries are skipped but still count in the denominator of both shares,
 * while infinities enter the extremes and the median but not the coverage. One scratch buffer is
 * refilled for each node, and medianOf may reorder it freely.
 */
#include "velmora/epoch_summary.hpp"

#include <algorithm>
#include <cmath>

#include "api/checks.hpp"

namespace velmora {

namespace {

// The median of `count` values, partly reordered: the middle one, or the
// mean of the middle two ((a + b) / 2, as numpy's median takes it).
double medianOf(double* values, std::size_t count) {
    const std::size_t half = count / 2;
    std::nth_element(values, values + half, values + count);
    if (count % 2 == 1) return values[half];
    const double upper = values[half];
    // After nth_element nothing before `half` exceeds `upper`, so the lower middle value is the
    // maximum of that front part. For 4, 1, 3, 2: half is 2, upper 3, lower 2, the median 2.5.
    const double lower = *std::max_element(values, values + half);
    return (lower + upper) / 2;
}

}  // namespace

EpochSummary summariseEpochs(const double* values, std::size_t epochs, std::size_t nodes,
                             double threshold) {
    if (epochs == 0) internal::reject("epochs", 0, "must be at least 1");
    // A NaN threshold asks for no count: `below` then stays empty.
    const bool counted = !std::isnan(threshold);
    if (counted && !(threshold > 0 && std::isfinite(threshold))) {
        internal::reject("threshold", threshold, "must be > 0 m");
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EpochSummary summary{std::vector<double>(nodes), std::vector<double>(nodes),
                         std::vector<double>(nodes), std::vector<double>(nodes),
                         std::vector<double>(counted ? nodes : 0)};
    std::vector<double> fixed(epochs);
    const double share = static_cast<double>(epochs);
    for (std::size_t node = 0; node < nodes; ++node) {
        std::size_t present = 0, finite = 0, under = 0;
        double best = nan, worst = nan;
        for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
            const double value = values[epoch * nodes + node];
            if (std::isnan(value)) continue;
            fixed[present++] = value;
            best = std::isnan(best) ? value : std::min(best, value);
            worst = std::isnan(worst) ? value : std::max(worst, value);
            if (std::isfinite(value)) {
                ++finite;
                if (value < threshold) ++under;
            }
        }
        summary.best[node] = best;
        summary.worst[node] = worst;
        summary.median[node] = present ? medianOf(fixed.data(), present) : nan;
        summary.coverage[node] = static_cast<double>(finite) / share;
        if (counted) summary.below[node] = static_cast<double>(under) / share;
    }
    return summary;
}

}  // namespace velmora
