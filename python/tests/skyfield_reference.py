"""skyfield's SGP4 in the ITRS, the reference for the library's platforms
over time, on three timescales: skyfield's own UT1 and leap seconds; UT1 =
UTC, the Earth's rotation as velmora has it; and skyfield's UT1 with polar
motion."""

import datetime
import tomllib

import numpy as np
from skyfield.api import EarthSatellite, load
from skyfield.data import iers
from skyfield.framelib import itrs

# Polar motion of 0.2 and 0.4 arcseconds (x, y), as large as it is these years.
POLAR_MOTION = (0.2, 0.4)

BUILT_IN = load.timescale(builtin=True)
# TT - UT1 = 32.184 s + the 37 leap seconds since 2017.
UT1_IS_UTC = load.timescale(delta_t=69.184)
WITH_POLE = load.timescale(builtin=True)
iers.install_polar_motion_table(WITH_POLE, {"utc_mjd": np.array([40000.0, 70000.0]),
                                            "x_arcseconds": np.full(2, POLAR_MOTION[0]),
                                            "y_arcseconds": np.full(2, POLAR_MOTION[1])})


def instant(seconds, timescale=BUILT_IN):
    """The Unix time `seconds` on the timescale."""
    return timescale.from_datetime(datetime.datetime.fromtimestamp(seconds, datetime.UTC))


def state(lines, seconds, timescale):
    """ITRS position (m) and velocity (m/s) of skyfield's SGP4."""
    satellite = EarthSatellite(*lines, ts=timescale)
    position, velocity = satellite.at(instant(seconds, timescale)).frame_xyz_and_velocity(itrs)
    return np.concatenate([position.m, velocity.m_per_s])


def tle_lines(path):
    """The two lines of each platform's TLE in the scenario file."""
    return [tuple(platform["tle"]) for platform in tomllib.loads(path.read_text())["platforms"]]
