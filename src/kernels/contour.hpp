// Outline of the horizontal error ellipse of a fix.
#pragma once

#include <cstddef>
#include <span>

#include "kernels/matrix3.hpp"

namespace velmora::internal {

// 629 (longitude, latitude) points, two doubles each.
inline constexpr std::size_t CONTOUR_POINTS = 629;
inline constexpr std::size_t CONTOUR_DOUBLES = 2 * CONTOUR_POINTS;

// Horizontal part of a covariance in the local east-north frame, m^2.
struct HorizontalCovariance {
    double eastEast;
    double eastNorth;
    double northNorth;
};

// Degrees to radians as the outline converts its centre: times pi, then
// over 180.
double contourRadians(double degrees);

// East-north part of M P M^T for the ENU rotation M at the given point,
// longitude and latitude in radians, or for M itself; covariance in ECEF,
// m^2.
HorizontalCovariance horizontalCovariance(const Matrix3& covariance, double longitude,
                                          double latitude);
HorizontalCovariance horizontalCovariance(const Matrix3& covariance, const Matrix3& rotation);

// Angle of the longer semi-axis from east towards north, radians, in
// (-pi/4, 3pi/4]: the axis follows the larger variance. A circle has 0.
// NaN in, NaN out.
double ellipseOrientation(const HorizontalCovariance& horizontal);

struct EllipseAxes {
    double orientation;  // of the longer semi-axis, radians from east towards north
    double semiMajor;    // m
    double semiMinor;    // m
};

// Semi-axes of the ellipse that holds the fix with probability p: the
// eigenvalues of the horizontal covariance scaled by the chi-square quantile
// of two degrees of freedom, -2 ln(1 - p).
EllipseAxes ellipseAxes(const HorizontalCovariance& horizontal, double probability);

// Fills `outline` with the ellipse that holds a fix with covariance
// `covariance` (ECEF, m^2) with probability `probability` (expected in
// (0, 1)), centred on (centreLongitude, centreLatitude) in degrees.
//
// The ellipse is drawn in a local tangent plane: the semi-axes of
// ellipseAxes turned to degrees with fixed east and north radii, the east
// offsets divided by cos(latitude) since a degree of longitude shrinks
// towards the poles.
// Points run twice round the ellipse, 0.02 rad apart.
//
// A NaN covariance gives NaN points; p = 0 puts every point on the centre;
// p >= 1 or p < 0 gives non-finite points. At a pole the east offsets are
// infinite.
void errorEllipseContour(const Matrix3& covariance, double centreLongitude, double centreLatitude,
                         double probability, std::span<double, CONTOUR_DOUBLES> outline);

}  // namespace velmora::internal
