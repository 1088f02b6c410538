"""Geodetic and ECEF coordinates for Python, from the C++ API, over numpy
arrays."""

from . import _library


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
        m above the ellipsoid (a = 6378137.4 m); arrays broadcast against
        one another.

    Returns
    -------
    x, y, z : numpy.ndarray
        ECEF coordinates, m.
    """
    return _library.native().geodetic_to_ecef(longitude, latitude, height)
