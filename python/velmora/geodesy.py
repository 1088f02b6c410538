"""Geodetic and ECEF coordinates for Python, from the C++ API, over numpy
arrays."""

from . import _library


def ecef_to_geodetic(x, y, z):
    """Longitude (degrees, in (-180, 180]), geodetic latitude (degrees) and
    height above the ellipsoid (m) of ECEF positions x, y, z (m): the C++
    API's, over arrays that broadcast against one another."""
    return _library.native().ecef_to_geodetic(x, y, z)


def geodetic_to_ecef(longitude, latitude, height):
    """ECEF x, y, z (m) of geodetic points (degrees, degrees, m above the
    ellipsoid): the C++ API's, over arrays that broadcast."""
    return _library.native().geodetic_to_ecef(longitude, latitude, height)
