// Prints the library's linearisation of a model at one emitter, for the
// Python tests that check every row by finite differences of an
// independent forward model of the measurements.
//
//   linearisation_probe MODEL LONGITUDE LATITUDE VALUE...
//
// VALUE... are the doubles of the model's C call in its order: platform
// records, station records, standard deviations, carriers. Output, one row
// per line with 17 significant digits:
//   H <row> x y z
//   J <source> <row> x y z
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "boundary/records.hpp"
#include "models/evaluate.hpp"

namespace {

using namespace velmora::internal;

void printRows(const char* prefix, const Matrix3& matrix) {
    for (int row = 0; row < 3; ++row) {
        std::printf("%s %d %.17g %.17g %.17g\n", prefix, row, matrix[3 * row], matrix[3 * row + 1],
                    matrix[3 * row + 2]);
    }
}

// H, then the full Jacobian of every error source under its name.
template <class Scenario, std::size_t Sources>
void print(const Scenario& scenario, const SurfacePoint<double>& emitter,
           const char* const (&names)[Sources]) {
    linearise(scenario, emitter, [&](const auto& linearisation) {
        printRows("H", linearisation.measurement);
        std::apply(
            [&](const auto&... source) {
                std::size_t index = 0;
                ((printRows(("J " + std::string(names[index++])).c_str(), jacobian(source))), ...);
            },
            std::tuple_cat(linearisation.position, linearisation.velocity));
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODEL LONGITUDE LATITUDE VALUE...\n", argv[0]);
        return 2;
    }
    std::vector<double> v;
    for (int n = 4; n < argc; ++n) v.push_back(std::strtod(argv[n], nullptr));
    const SurfacePoint<double> emitter =
        surfacePoint(std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr));
    const std::string model = argv[1];
    const std::size_t needed = model == "2X1D"   ? 14
                               : model == "DTFO" ? 21
                               : model == "2DFO" ? 22
                                                 : 0;
    if (needed == 0 || v.size() != needed) {
        std::fprintf(stderr, "%s: unknown model or wrong number of values\n", model.c_str());
        return 2;
    }
    const double* d = v.data();
    if (model == "2X1D") {
        print(makeScenario2X1D(readEcefPoint(d), readEcefPoint(d + 3), readGeodeticPoint(d + 6),
                               readGeodeticPoint(d + 9), d[12], d[13]),
              emitter, SOURCES_2X1D);
    } else if (model == "DTFO") {
        print(makeScenarioDTFO(readPlatformState(d), readPlatformState(d + 6),
                               readGeodeticPoint(d + 12), d[15], d[16], d[17], d[18], d[19], d[20]),
              emitter, SOURCES_DTFO);
    } else {
        print(makeScenario2DFO(readPlatformState(d), readPlatformState(d + 6),
                               readPlatformState(d + 12), d[18], d[19], d[20], d[21]),
              emitter, SOURCES_2DFO);
    }
    return 0;
}
