// The library's whole C boundary: the seven exports of velmora.h. Each
// reads the caller's records, makes its model's scenario and either walks
// the map grid or outlines the ellipse at one emitter. No exception leaves
// an export: any failure is the NULL result, with nothing written through
// the count pointers.
#include <span>

#include "boundary/buffer.hpp"
#include "boundary/records.hpp"
#include "kernels/contour.hpp"
#include "models/evaluate.hpp"
#include "models/walk.hpp"
#include "velmora.h"

namespace velmora::internal {
namespace {

// Runs an export's body; any exception becomes the NULL result that the C
// interface uses for every failure.
template <class Body>
double* guarded(Body&& body) noexcept {
    // The whole body, scenario construction included, runs inside the try, because an exception
    // that got past a noexcept function would end the process through std::terminate. Unwinding
    // also runs the destructors of the grid or outline before NULL is returned.
    try {
        return body();
    } catch (...) {
        return nullptr;
    }
}

// The map of `scenario` over the caller's area: grid, walk, hand-over.
// NULL, with nothing written to gridSize, when the storage cannot be
// obtained.
template <class Scenario>
double* mapOf(const Scenario& scenario, const double* area, double step, int* gridSize) {
    // The area record lists latitudes before longitudes, unlike the point records. With area {50,
    // 52, 10, 13} and step 1 the grid has 3 rows (50, 51, 52) and 4 columns (10 to 13).
    MapGrid grid(readMapArea(area), step);
    // A step of 0 ends here too: nodeCount gives INT_MIN, the grid asks for no usable storage and
    // valid() is false. The axis arrays are filled only in a valid grid, so this test must come
    // before the walk.
    if (!grid.valid()) {
        return nullptr;
    }
    // Picked once, ahead of the loop, so that all rows of one map are walked with the same
    // instruction set.
    const InstructionSet instructionSet = fastestInstructionSet();
    for (int row = 0; row < grid.rows(); ++row) {
        // Latitude trigonometry is done once per row and longitude trigonometry once per map, so
        // no node needs a sine or cosine of its own coordinates. Height 0.0 puts the nodes on the
        // ellipsoid. The longitude arrays are padded beyond columns(), which is still the true
        // node count, and the row pointer leads straight into the map that the caller receives.
        mapRow(instructionSet, scenario,
               RowNodes{parallelCircle(grid.latitudes()[row], 0.0), grid.cosLongitudes(),
                        grid.sinLongitudes(), grid.columns()},
               GdopRow{grid.row(row)});
    }
    // Comes after the last row because it writes gridSize and gives up the map; an exception
    // during the walk therefore leaves gridSize untouched.
    return grid.handOver(gridSize);
}

// The outline of `scenario`'s ellipse at the caller's emitter (longitude,
// latitude in degrees, height 0), owned by the caller; its length goes to
// pointCount. NULL with nothing written when the outline cannot be
// obtained.
template <class Scenario>
double* outlineOf(const Scenario& scenario, const double* emitter, double probability,
                  int* pointCount) {
    // Room for 629 points of two doubles, 1258 in all, whatever the probability or the size of the
    // ellipse.
    ScopedDoubles outline(CONTOUR_DOUBLES);
    if (!outline.obtained()) {
        return nullptr;
    }
    const double longitude = emitter[0];
    const double latitude = emitter[1];
    // The covariance is in ECEF axes, m^2. Longitude and latitude stay in degrees here and in the
    // next call, since errorEllipseContour converts them to radians itself; converting them
    // earlier would apply the factor twice.
    const Matrix3 covariance = positionCovariance(scenario, surfacePoint(longitude, latitude));
    // A span of fixed extent requires its length argument to equal that extent, so both must
    // remain CONTOUR_DOUBLES. The probability is not checked: 0.95 scales the variances by -2
    // ln(0.05), about 5.99, while 1 gives an array of non-finite points rather than NULL.
    errorEllipseContour(covariance, longitude, latitude, probability,
                        std::span<double, CONTOUR_DOUBLES>(outline.get(), CONTOUR_DOUBLES));
    *pointCount = static_cast<int>(CONTOUR_DOUBLES);
    // The count written above is in doubles, 1258, not in points; a caller steps through the array
    // in longitude, latitude pairs.
    return outline.release();
}

// The platforms are ECEF positions in metres, whereas station and reference are longitude,
// latitude in degrees and height in metres. Each of the four arrays must hold at least three
// doubles.
Scenario2X1D<> scenario2X1D(const double* platform1, const double* platform2, const double* station,
                            const double* reference, double sigmaTime, double sigmaPos) {
    return makeScenario2X1D(readEcefPoint(platform1), readEcefPoint(platform2),
                            readGeodeticPoint(station), readGeodeticPoint(reference), sigmaTime,
                            sigmaPos);
}

// Each platform array holds six doubles, the ECEF position followed by the velocity; the reference
// is a geodetic point of three.
ScenarioDTFO<> scenarioDTFO(const double* platform1, const double* platform2,
                            const double* reference, double sigmaTime, double sigmaFreq,
                            double sigmaPos, double sigmaVel, double frequency,
                            double refFrequency) {
    // The six trailing arguments are all plain doubles, so the compiler accepts them in any order;
    // a swap of, say, sigmaPos and sigmaVel would compile and change the result.
    return makeScenarioDTFO(readPlatformState(platform1), readPlatformState(platform2),
                            readGeodeticPoint(reference), sigmaTime, sigmaFreq, sigmaPos, sigmaVel,
                            frequency, refFrequency);
}

// Takes three platforms of six doubles each, position then velocity, and has neither a reference
// point nor a time sigma.
Scenario2DFO<> scenario2DFO(const double* platform1, const double* platform2,
                            const double* platform3, double sigmaFreq, double sigmaPos,
                            double sigmaVel, double frequency) {
    return makeScenario2DFO(readPlatformState(platform1), readPlatformState(platform2),
                            readPlatformState(platform3), sigmaFreq, sigmaPos, sigmaVel, frequency);
}

}  // namespace
}  // namespace velmora::internal

using namespace velmora::internal;

extern "C" VELMORA_API double* GDOP_Matrix_2X1D(const double* platform1, const double* platform2,
                                                const double* station, const double* reference,
                                                const double* area, double step, double sigmaTime,
                                                double sigmaPos, int* gridSize) {
    // Capturing by reference is enough because guarded calls the lambda before it returns, while
    // the parameters are still alive.
    return guarded([&] {
        return mapOf(scenario2X1D(platform1, platform2, station, reference, sigmaTime, sigmaPos),
                     area, step, gridSize);
    });
}

extern "C" VELMORA_API double* Error_Ellipse_2X1D(const double* platform1, const double* platform2,
                                                  const double* station, const double* reference,
                                                  const double* emitter, double sigmaTime,
                                                  double sigmaPos, double probability,
                                                  int* pointCount) {
    return guarded([&] {
        // The map and the outline of a model build their scenario through the same helper, so
        // equal inputs describe the same geometry and errors in both results.
        return outlineOf(
            scenario2X1D(platform1, platform2, station, reference, sigmaTime, sigmaPos), emitter,
            probability, pointCount);
    });
}

extern "C" VELMORA_API double* GDOP_Matrix_DTFO(const double* platform1, const double* platform2,
                                                const double* reference, const double* area,
                                                double step, double sigmaTime, double sigmaFreq,
                                                double sigmaPos, double sigmaVel, double frequency,
                                                double refFrequency, int* gridSize) {
    return guarded([&] {
        return mapOf(scenarioDTFO(platform1, platform2, reference, sigmaTime, sigmaFreq, sigmaPos,
                                  sigmaVel, frequency, refFrequency),
                     area, step, gridSize);
    });
}

extern "C" VELMORA_API double* Error_Ellipse_DTFO(const double* platform1, const double* platform2,
                                                  const double* reference, const double* emitter,
                                                  double sigmaTime, double sigmaFreq,
                                                  double sigmaPos, double sigmaVel,
                                                  double frequency, double refFrequency,
                                                  double probability, int* pointCount) {
    return guarded([&] {
        return outlineOf(scenarioDTFO(platform1, platform2, reference, sigmaTime, sigmaFreq,
                                      sigmaPos, sigmaVel, frequency, refFrequency),
                         emitter, probability, pointCount);
    });
}

extern "C" VELMORA_API double* GDOP_Matrix_2DFO(const double* platform1, const double* platform2,
                                                const double* platform3, const double* area,
                                                double step, double sigmaFreq, double sigmaPos,
                                                double sigmaVel, double frequency, int* gridSize) {
    return guarded([&] {
        // The scenario is a temporary that lives until mapOf returns, so the reference mapOf takes
        // stays valid for the whole walk.
        return mapOf(
            scenario2DFO(platform1, platform2, platform3, sigmaFreq, sigmaPos, sigmaVel, frequency),
            area, step, gridSize);
    });
}

extern "C" VELMORA_API double* Error_Ellipse_2DFO(const double* platform1, const double* platform2,
                                                  const double* platform3, const double* emitter,
                                                  double sigmaFreq, double sigmaPos,
                                                  double sigmaVel, double frequency,
                                                  double probability, int* pointCount) {
    return guarded([&] {
        return outlineOf(
            scenario2DFO(platform1, platform2, platform3, sigmaFreq, sigmaPos, sigmaVel, frequency),
            emitter, probability, pointCount);
    });
}

// Results come from calloc (allocateDoubles), so free releases them; NULL
// is accepted and ignored.
extern "C" VELMORA_API void freeBuff(double* buffer) { std::free(buffer); }
