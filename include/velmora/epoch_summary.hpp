// What the maps of a time span give at each node: the best, the worst and
// the median value over the epochs with a fix, the share of the epochs
// with a fix, and the share with a value below a threshold.
//
//   // values: epochs maps of nodes each, epoch by epoch (m; NaN: no fix)
//   const velmora::EpochSummary summary =
//       velmora::summariseEpochs(values.data(), epochs, nodes, 2000);
//   summary.coverage[node];  // the share of the epochs with a fix there
//   summary.below[node];     // the share with a value below 2 km
//
// An epoch without a fix at a node (NaN) is left out of the best, worst
// and median there, counts against the coverage and is never below.
#ifndef VELMORA_EPOCH_SUMMARY_HPP
#define VELMORA_EPOCH_SUMMARY_HPP

#include <cstddef>
#include <limits>
#include <vector>

#include "velmora.hpp"

namespace velmora {

// The summary of a time span's maps, one value per node each, in the
// nodes' order.
struct EpochSummary {
    std::vector<double> best;      // the lowest value over the epochs with a fix, m; NaN at none
    std::vector<double> worst;     // the highest, m; NaN at none
    std::vector<double> median;    // their median (of an even count the mean of the middle two), m
    std::vector<double> coverage;  // the share of the epochs with a finite value, [0, 1]
    std::vector<double> below;     // the share with a finite value below the threshold; empty
                                   // without a threshold
};

// The EpochSummary of `epochs` maps of `nodes` values each (m), epoch
// after epoch: values[epoch * nodes + node]. threshold in m, > 0, or NaN
// for none (no `below`). ArgumentError naming "threshold" for a threshold
// not > 0 or infinite, and "epochs" for no epoch.
VELMORA_CPP_API EpochSummary summariseEpochs(
    const double* values, std::size_t epochs, std::size_t nodes,
    double threshold = std::numeric_limits<double>::quiet_NaN());

}  // namespace velmora

#endif
