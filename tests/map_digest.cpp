// Digests of every export's output over a deterministic set of inputs,
// ordinary and pathological (zeros, infinities, NaN, huge and tiny values,
// coincident platforms, zero errors), one line per call: two builds of the
// library (two compilers, two versions) compare bit for bit by comparing
// the lines.
//   map_digest OUTPUT [CASES]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "velmora.h"

namespace {

std::mt19937_64 generator(12345);

double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(generator);
}

bool chance(double probability) { return uniform(0, 1) < probability; }

// One of the values that break naive code.
double wildValue() {
    switch (static_cast<int>(uniform(0, 12))) {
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
            return uniform(-1e7, 1e7);
    }
}

// Uniform in [low, high), or with probability `wild` a wild value.
double valueIn(double low, double high, double wild) {
    return chance(wild) ? wildValue() : uniform(low, high);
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
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    const int cases = argc > 2 ? std::atoi(argv[2]) : 6000;
    for (int n = 0; n < cases; ++n) {
        // The first half ordinary, the second with a few wild values.
        const double wild = n < cases / 2 ? 0.0 : 0.05;
        double states[3][6];
        for (auto& state : states) {
            const double radius = uniform(6.9e6, 4.6e7), longitude = uniform(-3.2, 3.2),
                         latitude = uniform(-1.2, 1.2);
            state[0] = chance(wild) ? wildValue() : radius * cos(latitude) * cos(longitude);
            state[1] = chance(wild) ? wildValue() : radius * cos(latitude) * sin(longitude);
            state[2] = chance(wild) ? wildValue() : radius * sin(latitude);
            for (int axis = 3; axis < 6; ++axis) state[axis] = valueIn(-7500, 7500, wild);
            if (chance(0.03)) {
                for (int axis = 3; axis < 6; ++axis) state[axis] = 0;
            }
        }
        if (chance(0.03)) std::memcpy(states[1], states[0], sizeof states[0]);
        double positions[9];
        for (int k = 0; k < 3; ++k) {
            for (int axis = 0; axis < 3; ++axis) positions[3 * k + axis] = states[k][axis];
        }
        double site1[3] = {valueIn(-180, 180, wild), valueIn(-85, 85, wild),
                           valueIn(0, 4000, wild)};
        double site2[3] = {valueIn(-180, 180, wild), valueIn(-85, 85, wild),
                           valueIn(0, 4000, wild)};
        const double step = uniform(0.05, 2.0);
        // Up to 16 columns, so that the walk's pairs of lane groups and its
        // single groups and partial groups are all taken.
        const int rows = static_cast<int>(uniform(1, 6)),
                  columns = static_cast<int>(uniform(1, 17));
        const double latStart = uniform(-80, 70), lonStart = uniform(-180, 180);
        double area[4] = {latStart, latStart + step * (rows - 0.5), lonStart,
                          lonStart + step * (columns - 0.5)};
        if (chance(wild)) {
            const double value = wildValue();
            if (!(std::fabs(value) < 1e4)) area[static_cast<int>(uniform(0, 4))] = value;
        }
        double emitter[2] = {valueIn(-180, 180, wild), valueIn(-89, 89, wild)};
        if (chance(0.05)) {
            emitter[0] = lonStart;
            emitter[1] = latStart;
        }
        const double sigmaTime = chance(0.1) ? 0 : valueIn(-0.2, 1, wild) * 1e-6;
        const double sigmaFreq = chance(0.1) ? 0 : valueIn(-0.2, 1, wild) * 0.1;
        const double sigmaPos = chance(0.1) ? 0 : valueIn(-0.2, 1, wild) * 1e3;
        const double sigmaVel = chance(0.1) ? 0 : valueIn(-0.2, 1, wild) * 0.1;
        const double frequency = chance(0.05) ? 0 : valueIn(-3e10, 3e10, wild);
        const double refFrequency = chance(0.1) ? 0 : valueIn(1e8, 3e10, wild);
        const double probability = chance(0.1) ? valueIn(-1, 2, 0) : uniform(0.01, 0.99);
        int gridSize[2] = {-7, -7};
        int count = -7;
        double* map = nullptr;
        double* ellipse = nullptr;
        switch (n % 3) {
            case 0:
                map = GDOP_Matrix_2X1D(positions, positions + 3, site1, site2, area, step,
                                       sigmaTime, sigmaPos, gridSize);
                ellipse = Error_Ellipse_2X1D(positions, positions + 3, site1, site2, emitter,
                                             sigmaTime, sigmaPos, probability, &count);
                break;
            case 1:
                map =
                    GDOP_Matrix_DTFO(states[0], states[1], site1, area, step, sigmaTime, sigmaFreq,
                                     sigmaPos, sigmaVel, frequency, refFrequency, gridSize);
                ellipse = Error_Ellipse_DTFO(states[0], states[1], site1, emitter, sigmaTime,
                                             sigmaFreq, sigmaPos, sigmaVel, frequency, refFrequency,
                                             probability, &count);
                break;
            default:
                map = GDOP_Matrix_2DFO(states[0], states[1], states[2], area, step, sigmaFreq,
                                       sigmaPos, sigmaVel, frequency, gridSize);
                ellipse = Error_Ellipse_2DFO(states[0], states[1], states[2], emitter, sigmaFreq,
                                             sigmaPos, sigmaVel, frequency, probability, &count);
        }
        std::fprintf(out, "M %d %d ", gridSize[0], gridSize[1]);
        digest(out, map, map ? static_cast<long>(gridSize[0]) * gridSize[1] : 0);
        std::fprintf(out, "E %d ", count);
        digest(out, ellipse, ellipse ? 1258 : 0);
        freeBuff(map);
        freeBuff(ellipse);
    }
    std::fclose(out);
    return 0;
}
