"""The library's ellipsoid for Python: geodetic and ECEF coordinates from
the C++ API, and, for the simulated fixes, the surface condition and the
elevations their forward model computes on its own."""

import numpy as np

from . import _library

# The constants the library is defined with.
EARTH_A = 6378137.4
EARTH_E2 = 0.006694380069977785
SPEED_OF_LIGHT = 299792458.0  # m/s


def ecef_to_geodetic(x, y, z):
    """Longitude (degrees, in (-180, 180]), geodetic latitude (degrees) and
    height above the ellipsoid (m) of ECEF positions x, y, z (m): the C++
    API's, over arrays that broadcast against one another."""
    return _library.native().ecef_to_geodetic(x, y, z)


def geodetic_to_ecef(longitude, latitude, height):
    """ECEF x, y, z (m) of geodetic points (degrees, degrees, m above the
    ellipsoid): the C++ API's, over arrays that broadcast."""
    return _library.native().geodetic_to_ecef(longitude, latitude, height)


def surface(points):
    """(x^2 + y^2)/a^2 + z^2/(a^2 (1 - e^2)) - 1: zero on the ellipsoid."""
    x, y, z = points[..., 0], points[..., 1], points[..., 2]
    return (x * x + y * y) / EARTH_A**2 + z * z / (EARTH_A**2 * (1 - EARTH_E2)) - 1


def elevation(longitude, latitude, height, targets):
    """Elevation (degrees) of ECEF targets (..., 3) above the horizon of
    geodetic points (degrees, degrees, m): the angle between the line of
    sight and the plane normal to the ellipsoid there. Arrays broadcast."""
    lon, lat = np.radians(longitude), np.radians(latitude)
    up = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon),
                   np.sin(lat) * np.ones_like(lon)], axis=-1)
    line = np.asarray(targets, dtype=float) - np.stack(geodetic_to_ecef(longitude, latitude, height),
                                                       axis=-1)
    sine = np.sum(line * up, axis=-1) / np.linalg.norm(line, axis=-1)
    return np.degrees(np.arcsin(np.clip(sine, -1.0, 1.0)))
