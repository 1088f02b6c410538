"""Validation of the library by simulated fixes: well-conditioned location
systems around an emitter at any latitude, and the table of GDOP against
the simulated RMS and ellipse coverage at latitudes 0, 30 and 60.

    python3 -m velmora.validation [TRIALS]
"""

import math
import sys

import numpy as np

from . import geodesy, models, simulate

GEOSTATIONARY_RADIUS = 42164000.0


def geostationary(longitude, drift):
    angle = math.radians(longitude)
    return (GEOSTATIONARY_RADIUS * math.cos(angle), GEOSTATIONARY_RADIUS * math.sin(angle), 0.0,
            *drift)


def low_orbit(longitude, latitude, heading):
    """A platform 1000 km above (longitude, latitude) moving at 7.35 km/s
    along the local horizontal, `heading` degrees from east towards north."""
    position = [float(v) for v in geodesy.geodetic_to_ecef(longitude, latitude, 1.0e6)]
    lon, lat, angle = map(math.radians, (longitude, latitude, heading))
    east = np.array([-math.sin(lon), math.cos(lon), 0.0])
    north = np.array([-math.sin(lat) * math.cos(lon), -math.sin(lat) * math.sin(lon), math.cos(lat)])
    velocity = 7350.0 * (math.cos(angle) * east + math.sin(angle) * north)
    return (*position, *velocity)


def around(model, longitude, latitude):
    """A setup of `model` that sees an emitter at (longitude, latitude) well."""
    if model == "2X1D":
        return models.setup_2x1d(
            geostationary(longitude - 5, ())[:3], geostationary(longitude + 6, ())[:3],
            (longitude + 4, latitude + 3, 50.0), (longitude - 3, latitude - 2, 10.0),
            sigma_time=1e-7, sigma_pos=100.0)
    if model == "DTFO":
        return models.setup_dtfo(
            geostationary(longitude - 5, (3.0, -1.5, 2.0)),
            geostationary(longitude + 6, (-2.5, 1.0, -3.0)),
            (longitude - 3, latitude - 2, 10.0), sigma_time=1e-6, sigma_freq=0.01,
            sigma_pos=1000.0, sigma_vel=0.01, frequency=1e9, ref_frequency=1e9)
    return models.setup_2dfo(
        low_orbit(longitude - 2, latitude - 1, 0), low_orbit(longitude + 3, latitude + 2, 90),
        low_orbit(longitude - 3, latitude + 3, 45), sigma_freq=1.0, sigma_pos=10.0,
        sigma_vel=0.1, frequency=1e9)


LATITUDES = (0.0, 30.0, 60.0)
LONGITUDE = 105.0


def table(trials, seed=1):
    """One line per model and latitude: GDOP, simulated RMS and the coverage
    of the 50% and 90% ellipses, with standard errors."""
    lines = ["model  latitude  GDOP m      RMS m               50% ellipse        90% ellipse"]
    for model in models.registry():
        for latitude in LATITUDES:
            result = simulate.simulate(around(model, LONGITUDE, latitude), (LONGITUDE, latitude),
                                       trials, seed=seed + int(latitude))
            cover = "  ".join(f"{f:.4f} ± {e:.4f}" for f, e in result.coverage.values())
            lines.append(f"{model:5}  {latitude:8.0f}  {result.gdop:10.5g}  {result.rms:10.5g} ± "
                         f"{result.rms_error:<7.3g}  {cover}")
    return "\n".join(lines)


if __name__ == "__main__":
    print(table(int(sys.argv[1]) if len(sys.argv) > 1 else 100000))
