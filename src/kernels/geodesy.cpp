/*
 * Builds the ECEF to east-north-up rotation; the overload taking radians forms both sine and
 * cosine pairs and passes them to the other.
 */
#include "kernels/geodesy.hpp"

#include <cmath>

#include "kernels/matrix3.hpp"

namespace velmora::internal {

SineCosine sineCosine(double radians) { return {std::sin(radians), std::cos(radians)}; }

Matrix3 enuRotation(SineCosine longitude, SineCosine latitude) {
    // At longitude 0 and latitude 0 the rows are (0, 1, 0), (0, 0, 1) and (1, 0, 0).
    return fromRows<double>(
        {-longitude.sine, longitude.cosine, 0.0},
        {-latitude.sine * longitude.cosine, -latitude.sine * longitude.sine, latitude.cosine},
        {latitude.cosine * longitude.cosine, latitude.cosine * longitude.sine, latitude.sine});
}

Matrix3 enuRotation(double longitude, double latitude) {
    return enuRotation(sineCosine(longitude), sineCosine(latitude));
}

}  // namespace velmora::internal
