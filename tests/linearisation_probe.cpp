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
#include <vector>

#include "models/model_2dfo.hpp"
#include "models/model_2x1d.hpp"
#include "models/model_dtfo.hpp"

namespace {

using namespace velmora;

void printRows(const char* prefix, const Matrix3& matrix) {
    for (int row = 0; row < 3; ++row) {
        std::printf("%s %d %.17g %.17g %.17g\n", prefix, row, matrix[3 * row], matrix[3 * row + 1],
                    matrix[3 * row + 2]);
    }
}

template <std::size_t Terms>
void print(const Linearisation<Terms>& linearisation) {
    printRows("H", linearisation.measurement);
    for (const ErrorTerm& term : linearisation.errors) {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "J %s", term.source);
        printRows(prefix, term.jacobian);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODEL LONGITUDE LATITUDE VALUE...\n", argv[0]);
        return 2;
    }
    std::vector<double> v;
    for (int n = 4; n < argc; ++n) v.push_back(std::strtod(argv[n], nullptr));
    const EcefPoint emitter =
        geodeticToEcef({std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr), 0});
    const char* model = argv[1];
    const std::size_t needed = std::strcmp(model, "2X1D") == 0   ? 14
                               : std::strcmp(model, "DTFO") == 0 ? 21
                               : std::strcmp(model, "2DFO") == 0 ? 22
                                                                 : 0;
    if (needed == 0 || v.size() != needed) {
        std::fprintf(stderr, "%s: unknown model or wrong number of values\n", model);
        return 2;
    }
    const double* d = v.data();
    if (std::strcmp(model, "2X1D") == 0) {
        print(linearise2X1D(
            makeScenario2X1D(readEcefPoint(d), readEcefPoint(d + 3), readGeodeticPoint(d + 6),
                             readGeodeticPoint(d + 9), d[12], d[13]),
            emitter));
    } else if (std::strcmp(model, "DTFO") == 0) {
        print(lineariseDTFO(
            makeScenarioDTFO(readPlatformState(d), readPlatformState(d + 6),
                             readGeodeticPoint(d + 12), d[15], d[16], d[17], d[18], d[19], d[20]),
            emitter));
    } else {
        print(linearise2DFO(makeScenario2DFO(readPlatformState(d), readPlatformState(d + 6),
                                             readPlatformState(d + 12), d[18], d[19], d[20], d[21]),
                            emitter));
    }
    return 0;
}
