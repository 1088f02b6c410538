#include "kernels/contour.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "kernels/constants.hpp"
#include "kernels/geodesy.hpp"

namespace velmora::internal {

namespace {

// Metres per radian of the two local axes the outline is scaled with.
constexpr double EAST_METRES_PER_RADIAN = 6378140.0;
constexpr double NORTH_METRES_PER_RADIAN = 6356752.3142;

// Parameter step of the outline, radians per array index.
constexpr double PARAMETER_STEP = 0.01;

// The sine and cosine of every point's parameter. They are the same for
// every outline and were most of its cost, so they are computed once, by
// the very calls each point would make: an outline keeps its bits.
struct ParameterTrigonometry {
    std::array<double, CONTOUR_POINTS> sines;
    std::array<double, CONTOUR_POINTS> cosines;
};

const ParameterTrigonometry& parameterTrigonometry() {
    static const ParameterTrigonometry table = [] {
        ParameterTrigonometry values{};
        for (std::size_t point = 0; point < CONTOUR_POINTS; ++point) {
            const double parameter = PARAMETER_STEP * static_cast<double>(2 * point);
            values.sines[point] = std::sin(parameter);
            values.cosines[point] = std::cos(parameter);
        }
        return values;
    }();
    return table;
}

}  // namespace

double contourRadians(double degrees) { return degrees * PI_TRUNCATED / 180; }

HorizontalCovariance horizontalCovariance(const Matrix3& covariance, const Matrix3& rotation) {
    const Matrix3 local = multiply3(rotation, multiply3Transposed(covariance, rotation));
    return {local[0], local[1], local[4]};
}

HorizontalCovariance horizontalCovariance(const Matrix3& covariance, double longitude,
                                          double latitude) {
    return horizontalCovariance(covariance, enuRotation(longitude, latitude));
}

double ellipseOrientation(const HorizontalCovariance& horizontal) {
    const double spread = horizontal.eastEast - horizontal.northNorth;
    if (spread < 0.0) {
        // The one-argument arctangent gives the axis within 45 degrees of
        // east, which here is the shorter one; turn to the longer.
        return 0.5 * std::atan((2 * horizontal.eastNorth) / spread) + PI_TRUNCATED / 2;
    }
    if (spread == 0.0) {
        if (horizontal.eastNorth == 0.0) {
            return 0.0;
        }
        return std::copysign(PI_TRUNCATED / 4, horizontal.eastNorth);
    }
    return 0.5 * std::atan((2 * horizontal.eastNorth) / spread);
}

EllipseAxes ellipseAxes(const HorizontalCovariance& horizontal, double probability) {
    const double scale = -2 * std::log(1 - probability);
    const double spread = std::sqrt(4 * square(horizontal.eastNorth) +
                                    square(horizontal.eastEast - horizontal.northNorth));
    const double total = horizontal.northNorth + horizontal.eastEast;
    return {ellipseOrientation(horizontal), std::sqrt((spread + total) * scale * 0.5),
            std::sqrt((total - spread) * scale * 0.5)};
}

void errorEllipseContour(const Matrix3& covariance, double centreLongitude, double centreLatitude,
                         double probability, std::span<double, CONTOUR_DOUBLES> outline) {
    const double longitude = contourRadians(centreLongitude);
    const double latitude = contourRadians(centreLatitude);
    const EllipseAxes axes =
        ellipseAxes(horizontalCovariance(covariance, longitude, latitude), probability);
    const double majorDegrees = axes.semiMajor * RAD_TO_DEG / EAST_METRES_PER_RADIAN;
    const double minorDegrees = axes.semiMinor * RAD_TO_DEG / NORTH_METRES_PER_RADIAN;

    const double cosTheta = std::cos(axes.orientation);
    const double sinTheta = std::sin(axes.orientation);
    const double cosLatitude = std::cos(latitude);
    const ParameterTrigonometry& parameters = parameterTrigonometry();
    for (std::size_t point = 0; point < CONTOUR_POINTS; ++point) {
        const double alongMajor = parameters.sines[point] * majorDegrees;
        const double alongMinor = parameters.cosines[point] * minorDegrees;
        outline[2 * point] =
            (cosTheta * alongMajor - sinTheta * alongMinor) / cosLatitude + centreLongitude;
        outline[2 * point + 1] = alongMinor * cosTheta + sinTheta * alongMajor + centreLatitude;
    }
}

}  // namespace velmora::internal
