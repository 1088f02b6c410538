// Digests of every export's output over a deterministic set of inputs,
// ordinary and pathological (zeros, infinities, NaN, huge and tiny values,
// coincident platforms, zero errors), one line per call: two builds of the
// library (two compilers, two versions) compare bit for bit by comparing
// the lines. VELMORA_INSTRUCTION_SET chooses the map rows' instruction set
// (models/walk.hpp); the one used is printed, and a set the processor
// lacks ends the program with status 77 (CTest's skip), saying so.
//   map_digest OUTPUT [CASES]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "models/walk.hpp"
#include "random_inputs.hpp"
#include "velmora.h"

namespace {

velmora::testing::RandomInputs inputs(12345);

// One of the values that break naive code.
double wildValue() {
    switch (static_cast<int>(inputs.uniform(0, 12))) {
        case 0:
            return 0.0;
        case 1:
            return -0.0;
        case 2:
            return INFINITY;
        case 3:
            return -INFINITY;
        case 4:
            return NAN;
        case 5:
            return 1e300;
        case 6:
            return -1e300;
        case 7:
            return 1e-300;
        case 8:
            return 5e-324;
        default:
            return inputs.uniform(-1e7, 1e7);
    }
}

// The value, or with probability `wild` a wild value.
double maybeWild(double value, double wild) { return inputs.chance(wild) ? wildValue() : value; }

// Each of the record's values, or with probability `wild` a wild value.
std::vector<double> maybeWild(std::vector<double> record, double wild) {
    for (double& value : record) value = maybeWild(value, wild);
    return record;
}

// Uniform in [low, high), or with probability `wild` a wild value.
double valueIn(double low, double high, double wild) {
    return maybeWild(inputs.uniform(low, high), wild);
}

// The count and an FNV-1a hash of the bits of `count` doubles (every NaN
// hashed alike), or NULL.
void digest(std::FILE* out, const double* values, long count) {
    if (!values) {
        std::fputs("NULL\n", out);
        return;
    }
    std::uint64_t hash = 1469598103934665603ULL;
    long nans = 0;
    for (long i = 0; i < count; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        if (std::isnan(values[i])) {
            bits = 0x7ff8;
            ++nans;
        }
        hash = (hash ^ bits) * 1099511628211ULL;
    }
    std::fprintf(out, "%ld %ld %016llx\n", count, nans, static_cast<unsigned long long>(hash));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* used = velmora::internal::nameOf(velmora::internal::fastestInstructionSet());
    const char* asked = std::getenv("VELMORA_INSTRUCTION_SET");
    if (asked && std::strcmp(asked, used) != 0) {
        std::printf("not tested: this processor lacks %s\n", asked);
        return 77;
    }
    std::printf("instruction set: %s\n", used);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    const int cases = argc > 2 ? std::atoi(argv[2]) : 6000;
    for (int n = 0; n < cases; ++n) {
        // The first half ordinary, the second with a few wild values.
        const double wild = n < cases / 2 ? 0.0 : 0.05;
        std::vector<double> states[3];
        for (auto& state : states) {
            state = maybeWild(inputs.state(), wild);
            if (inputs.chance(0.03)) std::fill(state.begin() + 3, state.end(), 0.0);
        }
        if (inputs.chance(0.03)) states[1] = states[0];
        double positions[9];
        for (int k = 0; k < 3; ++k) {
            for (int axis = 0; axis < 3; ++axis) positions[3 * k + axis] = states[k][axis];
        }
        const std::vector<double> site1 = maybeWild(inputs.site(), wild);
        const std::vector<double> site2 = maybeWild(inputs.site(), wild);
        const double step = inputs.uniform(0.05, 2.0);
        // Up to 16 columns, so that the walk's pairs of lane groups and its
        // single groups and partial groups are all taken.
        const int rows = static_cast<int>(inputs.uniform(1, 6)),
                  columns = static_cast<int>(inputs.uniform(1, 17));
        const double latStart = inputs.uniform(-80, 70), lonStart = inputs.uniform(-180, 180);
        double area[4] = {latStart, latStart + step * (rows - 0.5), lonStart,
                          lonStart + step * (columns - 0.5)};
        if (inputs.chance(wild)) {
            const double value = wildValue();
            if (!(std::fabs(value) < 1e4)) area[static_cast<int>(inputs.uniform(0, 4))] = value;
        }
        double emitter[2] = {valueIn(-180, 180, wild), valueIn(-89, 89, wild)};
        if (inputs.chance(0.05)) {
            emitter[0] = lonStart;
            emitter[1] = latStart;
        }
        const double sigmaTime = maybeWild(inputs.sigma(1e-6), wild);
        const double sigmaFreq = maybeWild(inputs.sigma(0.1), wild);
        const double sigmaPos = maybeWild(inputs.sigma(1e3), wild);
        const double sigmaVel = maybeWild(inputs.sigma(0.1), wild);
        const double frequency = maybeWild(inputs.carrier(), wild);
        const double refFrequency = inputs.chance(0.1) ? 0 : valueIn(1e8, 3e10, wild);
        const double probability =
            inputs.chance(0.1) ? inputs.uniform(-1, 2) : inputs.uniform(0.01, 0.99);
        int gridSize[2] = {-7, -7};
        int count = -7;
        double* map = nullptr;
        double* ellipse = nullptr;
        switch (n % 3) {
            case 0:
                map = GDOP_Matrix_2X1D(positions, positions + 3, site1.data(), site2.data(), area,
                                       step, sigmaTime, sigmaPos, gridSize);
                ellipse = Error_Ellipse_2X1D(positions, positions + 3, site1.data(), site2.data(),
                                             emitter, sigmaTime, sigmaPos, probability, &count);
                break;
            case 1:
                map = GDOP_Matrix_DTFO(states[0].data(), states[1].data(), site1.data(), area, step,
                                       sigmaTime, sigmaFreq, sigmaPos, sigmaVel, frequency,
                                       refFrequency, gridSize);
                ellipse = Error_Ellipse_DTFO(states[0].data(), states[1].data(), site1.data(),
                                             emitter, sigmaTime, sigmaFreq, sigmaPos, sigmaVel,
                                             frequency, refFrequency, probability, &count);
                break;
            default:
                map = GDOP_Matrix_2DFO(states[0].data(), states[1].data(), states[2].data(), area,
                                       step, sigmaFreq, sigmaPos, sigmaVel, frequency, gridSize);
                ellipse = Error_Ellipse_2DFO(states[0].data(), states[1].data(), states[2].data(),
                                             emitter, sigmaFreq, sigmaPos, sigmaVel, frequency,
                                             probability, &count);
        }
        std::fprintf(out, "M %d %d ", gridSize[0], gridSize[1]);
        digest(out, map, map ? static_cast<long>(gridSize[0]) * gridSize[1] : 0);
        std::fprintf(out, "E %d ", count);
        digest(out, ellipse, ellipse ? count : 0);
        freeBuff(map);
        freeBuff(ellipse);
    }
    std::fclose(out);
    return 0;
}
