"""The library's ellipsoid in numpy: geodetic and ECEF coordinates and the
surface condition, for the pictures and the simulated fixes."""

import numpy as np

# The constants the library is defined with.
EARTH_A = 6378137.4
EARTH_E2 = 0.006694380069977785
SPEED_OF_LIGHT = 299792458.0  # m/s


def geodetic_to_ecef(longitude, latitude, height):
    """ECEF (m) of geodetic points (degrees, degrees, m); arrays broadcast."""
    lon, lat = np.radians(longitude), np.radians(latitude)
    normal = EARTH_A / np.sqrt(1 - EARTH_E2 * np.sin(lat) ** 2)
    return np.stack([(normal + height) * np.cos(lat) * np.cos(lon),
                     (normal + height) * np.cos(lat) * np.sin(lon),
                     (normal * (1 - EARTH_E2) + height) * np.sin(lat)], axis=-1)


def ecef_to_geodetic(points):
    """Longitude, latitude (degrees) and height (m) of ECEF points (..., 3)."""
    x, y, z = points[..., 0], points[..., 1], points[..., 2]
    distance = np.hypot(x, y)
    latitude = np.arctan2(z, distance * (1 - EARTH_E2))
    for _ in range(6):
        normal = EARTH_A / np.sqrt(1 - EARTH_E2 * np.sin(latitude) ** 2)
        latitude = np.arctan2(z + EARTH_E2 * normal * np.sin(latitude), distance)
    normal = EARTH_A / np.sqrt(1 - EARTH_E2 * np.sin(latitude) ** 2)
    height = distance / np.cos(latitude) - normal
    return np.degrees(np.arctan2(y, x)), np.degrees(latitude), height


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
    line = np.asarray(targets, dtype=float) - geodetic_to_ecef(longitude, latitude, height)
    sine = np.sum(line * up, axis=-1) / np.linalg.norm(line, axis=-1)
    return np.degrees(np.arcsin(np.clip(sine, -1.0, 1.0)))
