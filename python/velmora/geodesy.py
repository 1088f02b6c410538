"""Geodetic and ECEF coordinates for Python, from the C++ API, over numpy
arrays."""

from . import _library

# The C++ API's constants, read from it when first asked for (importing
# the package loads nothing): the ellipsoid's semi-major axis (m) and
# first eccentricity squared, and the speed of light (m/s).
CONSTANTS = ("EARTH_SEMI_MAJOR_AXIS", "EARTH_ECCENTRICITY_SQUARED", "SPEED_OF_LIGHT")


def __getattr__(name):
    if name in CONSTANTS:
        return getattr(_library.native(), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def ecef_to_geodetic(x, y, z):
    """Geodetic coordinates of ECEF positions, as the C++ API computes them.

    Parameters
    ----------
    x, y, z : float or array_like
        ECEF coordinates, m; arrays broadcast against one another.

    Returns
    -------
    longitude, latitude, height : numpy.ndarray
        Longitude (degrees, in (-180, 180]), geodetic latitude (degrees)
        and height above the ellipsoid (m).
    """
    return _library.native().ecef_to_geodetic(x, y, z)


def geodetic_to_ecef(longitude, latitude, height):
    """ECEF positions of geodetic points, as the C++ API computes them.

    Parameters
    ----------
    longitude, latitude : float or array_like
        Degrees east, and degrees in [-90, 90].
    height : float or array_like
        m above the library's ellipsoid (EARTH_SEMI_MAJOR_AXIS,
        EARTH_ECCENTRICITY_SQUARED); arrays broadcast against one another.

    Returns
    -------
    x, y, z : numpy.ndarray
        ECEF coordinates, m.
    """
    return _library.native().geodetic_to_ecef(longitude, latitude, height)
