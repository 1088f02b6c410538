"""velmora: GDOP maps and error ellipses for the passive location of a
stationary radio emitter, over velmora's C++ API.

    import velmora
    setup = velmora.setup_dtfo(platform1, platform2, reference, sigma_time=1e-6,
                               sigma_freq=0.01, sigma_pos=1000, sigma_vel=0.01,
                               frequency=1e9, ref_frequency=1e9)
    result = velmora.gdop_map(setup, area=(30, 31, 110, 111), step=0.01)
    outline = velmora.error_ellipse(setup, emitter=(110.5, 30.5), probability=0.5)
    scenario = velmora.load_scenario("examples/dtfo.toml")
"""

__version__ = "1.0.0"

from . import orbits
from ._library import LibraryNotFound
from .checks import InputError
from .geodesy import ecef_to_geodetic, geodetic_to_ecef
from .models import (
    MODELS,
    Ellipse,
    Fix,
    GdopMap,
    Setup,
    budget,
    ellipse,
    error_ellipse,
    fix_at,
    gdop_at,
    gdop_map,
    make_setup,
    metric_map,
    setup_2dfo,
    setup_2x1d,
    setup_dtfo,
    sources,
)
from .scenario import Scenario, load as load_scenario, parse as parse_scenario
from .timespan import EmitterSeries, MapsOverTime, emitter_series, maps_over_time

__all__ = [
    "__version__", "MODELS", "Ellipse", "EmitterSeries", "Fix", "GdopMap", "InputError",
    "LibraryNotFound", "MapsOverTime", "Scenario", "Setup", "budget", "ecef_to_geodetic",
    "ellipse", "emitter_series", "error_ellipse", "fix_at", "gdop_at", "gdop_map",
    "geodetic_to_ecef", "load_scenario",
    "make_setup", "maps_over_time", "metric_map", "orbits", "parse_scenario", "setup_2dfo",
    "setup_2x1d", "setup_dtfo", "sources",
]
