// Random inputs of the exports, drawn alike wherever a test needs them:
// platforms anywhere from 500 km to 40000 km up, moving at up to 7.5 km/s
// on each axis, ground sites, standard deviations (now and then zero or
// negative) and carriers (now and then zero). Records are the arrays of
// doubles the C interface reads.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace velmora::testing {

class RandomInputs {
public:
    explicit RandomInputs(std::uint64_t seed) : random_(seed) {}

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    bool chance(double p) { return uniform(0, 1) < p; }

    // ECEF position, metres.
    std::vector<double> orbit() {
        const double radius = uniform(6.9e6, 4.6e7);
        const double longitude = uniform(-3.2, 3.2);
        const double latitude = uniform(-1.2, 1.2);
        return {radius * std::cos(latitude) * std::cos(longitude),
                radius * std::cos(latitude) * std::sin(longitude), radius * std::sin(latitude)};
    }

    // ECEF position and velocity, metres and metres per second.
    std::vector<double> state() {
        std::vector<double> state = orbit();
        for (int axis = 0; axis < 3; ++axis) state.push_back(uniform(-7500, 7500));
        return state;
    }

    // Longitude, latitude (degrees) and height (metres).
    std::vector<double> site() { return {uniform(-180, 180), uniform(-85, 85), uniform(0, 4000)}; }

    double sigma(double scale) { return chance(0.1) ? 0.0 : uniform(-0.2, 1) * scale; }
    double carrier() { return chance(0.05) ? 0.0 : uniform(-3e10, 3e10); }

private:
    std::mt19937_64 random_;
};

}  // namespace velmora::testing
