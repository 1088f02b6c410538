"""GDOP maps, error ellipses and error budgets of the three measurement models.

A Setup holds everything about a location system except where it looks:
the platforms, the stations, the error budget and the carriers. Maps and
ellipses are then asked of a Setup for an area or an emitter:

    setup = setup_dtfo(platform1, platform2, reference, sigma_time=1e-6,
                       sigma_freq=0.01, sigma_pos=1000, sigma_vel=0.01,
                       frequency=1e9, ref_frequency=1e9)
    result = gdop_map(setup, area=(30, 31, 110, 111), step=0.01, threads=4)
    outline = error_ellipse(setup, emitter=(110.5, 30.5), probability=0.5)
"""

import ctypes
import dataclasses
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _library, checks
from .checks import InputError

OUTLINE_POINTS = 629

# Largest map accepted unless the caller says otherwise, bytes.
DEFAULT_MEMORY_LIMIT = 2 << 30

# A map is computed in pieces of about this many nodes when it is large or
# shared among threads; each piece is one call of the library.
PIECE_NODES = 1 << 20


@dataclasses.dataclass(frozen=True)
class Model:
    tag: str
    platform_count: int
    moving: bool  # platforms carry a velocity
    sites: tuple  # geodetic records after the platforms, in the C order
    errors: tuple  # standard deviations, in the C order
    carriers: tuple  # frequencies, in the C order
    # Error sources of the budget: name -> the standard deviations it covers.
    sources: dict


MODELS = {
    "2X1D": Model(
        "2X1D", 2, False, ("station", "reference"), ("sigma_time", "sigma_pos"), (),
        {"measurement noise": ("sigma_time",), "platform position": ("sigma_pos",)},
    ),
    "DTFO": Model(
        "DTFO", 2, True, ("reference",), ("sigma_time", "sigma_freq", "sigma_pos", "sigma_vel"),
        ("frequency", "ref_frequency"),
        {
            "measurement noise": ("sigma_time", "sigma_freq"),
            "platform position": ("sigma_pos",),
            "platform velocity": ("sigma_vel",),
        },
    ),
    "2DFO": Model(
        "2DFO", 3, True, (), ("sigma_freq", "sigma_pos", "sigma_vel"), ("frequency",),
        {
            "measurement noise": ("sigma_freq",),
            "platform position": ("sigma_pos",),
            "platform velocity": ("sigma_vel",),
        },
    ),
}

# Units of every quantity, for titles and tables.
UNITS = {
    "sigma_time": "s",
    "sigma_freq": "Hz",
    "sigma_pos": "m",
    "sigma_vel": "m/s",
    "frequency": "Hz",
    "ref_frequency": "Hz",
}


@dataclasses.dataclass(frozen=True)
class Setup:
    """A location system: model, platforms, stations, errors and carriers.

    platforms: tuples of (x, y, z) in metres ECEF, and for the moving models
    (vx, vy, vz) in m/s after them. station, reference: (longitude,
    latitude, height) in degrees and metres, where the model has them.
    values: the standard deviations and carriers the model uses, by name.
    """

    model: str
    platforms: tuple
    sites: dict
    values: dict

    def replace(self, **values):
        """The same system with some standard deviations or carriers changed."""
        return dataclasses.replace(self, values={**self.values, **values})


def make_setup(model, platforms, **named):
    """A checked Setup. Every argument the model needs must be given, and
    nothing it does not use; see setup_2x1d, setup_dtfo and setup_2dfo."""
    if model not in MODELS:
        raise InputError(f"model must be one of {', '.join(MODELS)}, got {checks.describe(model)}")
    spec = MODELS[model]
    expected = set(spec.sites) | set(spec.errors) | set(spec.carriers)
    unused = sorted(set(named) - expected)
    if unused:
        raise InputError(f"{unused[0]} is not used by model {model}")
    missing = [name for name in (*spec.sites, *spec.errors, *spec.carriers) if named.get(name) is None]
    if missing:
        raise InputError(f"{missing[0]} is needed by model {model}")
    if len(platforms) != spec.platform_count:
        raise InputError(f"model {model} takes {spec.platform_count} platforms, got {len(platforms)}")
    length = 6 if spec.moving else 3
    checked = tuple(checks.vector(f"platform{n + 1}", p, length) for n, p in enumerate(platforms))
    sites = {name: checks.geodetic(name, named[name]) for name in spec.sites}
    values = {name: checks.sigma(name, named[name]) for name in spec.errors}
    values.update({name: checks.number(name, named[name]) for name in spec.carriers})
    return Setup(model, checked, sites, values)


def setup_2x1d(platform1, platform2, station, reference, *, sigma_time, sigma_pos):
    """Two platforms at fixed ECEF positions (m), a ground station receiving
    the emitter directly and a reference station (longitude, latitude,
    height); sigma_time in s, sigma_pos in m."""
    return make_setup("2X1D", (platform1, platform2), station=station, reference=reference,
                      sigma_time=sigma_time, sigma_pos=sigma_pos)


def setup_dtfo(platform1, platform2, reference, *, sigma_time, sigma_freq, sigma_pos, sigma_vel,
               frequency, ref_frequency):
    """Two moving platforms (x, y, z, vx, vy, vz in m and m/s) and a
    reference station with a carrier of its own; sigmas in s, Hz, m, m/s;
    carriers in Hz."""
    return make_setup("DTFO", (platform1, platform2), reference=reference, sigma_time=sigma_time,
                      sigma_freq=sigma_freq, sigma_pos=sigma_pos, sigma_vel=sigma_vel,
                      frequency=frequency, ref_frequency=ref_frequency)


def setup_2dfo(platform1, platform2, platform3, *, sigma_freq, sigma_pos, sigma_vel, frequency):
    """Three moving platforms (x, y, z, vx, vy, vz in m and m/s), platform 1
    the reference of both frequency differences; sigmas in Hz, m, m/s;
    carrier in Hz."""
    return make_setup("2DFO", (platform1, platform2, platform3), sigma_freq=sigma_freq,
                      sigma_pos=sigma_pos, sigma_vel=sigma_vel, frequency=frequency)


def _doubles(values):
    return (ctypes.c_double * len(values))(*values)


def _arguments(setup):
    """The records and the trailing doubles of the setup's C call."""
    spec = MODELS[setup.model]
    records = [_doubles(p) for p in setup.platforms] + [_doubles(setup.sites[s]) for s in spec.sites]
    doubles = [setup.values[name] for name in (*spec.errors, *spec.carriers)]
    return records, doubles


def _take(pointer, count):
    """A copy of count doubles at pointer, which is then released."""
    if not pointer:
        raise MemoryError("velmora could not obtain the storage for its result")
    try:
        return np.ctypeslib.as_array(pointer, shape=(count,)).copy() if count else np.empty(0)
    finally:
        _library.library().freeBuff(pointer)


def _map_call(setup, bounds, step):
    """One call of the map export over bounds; (rows, columns, values)."""
    library = _library.library()
    records, doubles = _arguments(setup)
    grid_size = (ctypes.c_int * 2)()
    pointer = getattr(library, f"GDOP_Matrix_{setup.model}")(
        *records, _doubles(bounds), step, *doubles, grid_size)
    rows, columns = grid_size[0], grid_size[1]
    return rows, columns, _take(pointer, rows * columns).reshape(rows, columns)


def node_count(start, end, step):
    """Nodes of a grid axis, counted as the library counts them."""
    return int((end - start) / step + 1.0)


def accumulated(start, step, count):
    """The coordinates of an axis: start, then each plus step, by repeated
    addition (not start + k*step), exactly as the library forms them."""
    values = np.empty(count)
    value = start
    for index in range(count):
        values[index] = value
        value += step
    return values


@dataclasses.dataclass(frozen=True)
class GdopMap:
    """gdop[i, j], metres, at latitudes[i] and longitudes[j] (degrees); NaN
    where no fix can be made."""

    latitudes: np.ndarray
    longitudes: np.ndarray
    gdop: np.ndarray


def _check_size(rows, columns, memory_limit):
    needed = 8 * rows * columns
    if needed > memory_limit:
        raise InputError(
            f"step gives a map of {rows} x {columns} nodes ({needed / 2**20:.0f} MiB), more than "
            f"the memory limit of {memory_limit / 2**20:.0f} MiB")


def gdop_map(setup, area, step, *, threads=1, memory_limit=DEFAULT_MEMORY_LIMIT, progress=None):
    """The GDOP map of setup over area = (latStart, latEnd, lonStart, lonEnd)
    in degrees at step degrees.

    threads: rows are shared among this many threads (0: one per processor);
    the map is the same, bit for bit, whatever the number. progress, if
    given, is called with (nodes done, nodes in all) as pieces finish."""
    bounds = checks.area("area", area)
    step = checks.step("step", step)
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 0:
        raise InputError(f"threads must be a whole number >= 0, got {checks.describe(threads)}")
    threads = threads or os.cpu_count() or 1
    lat_start, lat_end, lon_start, lon_end = bounds
    rows = node_count(lat_start, lat_end, step)
    columns = node_count(lon_start, lon_end, step)
    _check_size(rows, columns, memory_limit)
    latitudes = accumulated(lat_start, step, rows)
    longitudes = accumulated(lon_start, step, columns)

    # Pieces of whole rows. Each starts at its first row's latitude as the
    # whole grid accumulates it and ends half a step past its last row, so
    # the library lays out exactly the rows of the whole map.
    piece_rows = max(1, PIECE_NODES // max(columns, 1))
    if threads > 1:
        piece_rows = min(piece_rows, max(1, -(-rows // (4 * threads))))
    starts = list(range(0, rows, piece_rows))
    values = np.empty((rows, columns))

    def compute(first):
        count = min(piece_rows, rows - first)
        start = float(latitudes[first])
        piece_bounds = (start, start + (count - 0.5) * step, lon_start, lon_end)
        got_rows, got_columns, piece = _map_call(setup, piece_bounds, step)
        if (got_rows, got_columns) != (count, columns):
            raise RuntimeError(f"velmora laid out {got_rows} x {got_columns} nodes, expected "
                               f"{count} x {columns}")
        values[first:first + count] = piece
        return count * columns

    done = 0
    with ThreadPoolExecutor(max_workers=min(threads, max(len(starts), 1))) as pool:
        for nodes in pool.map(compute, starts):
            done += nodes
            if progress is not None:
                progress(done, rows * columns)
    return GdopMap(latitudes, longitudes, values)


def error_ellipse(setup, emitter, probability):
    """The outline of the horizontal error ellipse at emitter = (longitude,
    latitude) in degrees that holds the fix with the given probability: a
    629 x 2 array of (longitude, latitude) points in degrees, twice round."""
    position = checks.emitter("emitter", emitter)
    probability = checks.probability("probability", probability)
    library = _library.library()
    records, doubles = _arguments(setup)
    count = ctypes.c_int(0)
    pointer = getattr(library, f"Error_Ellipse_{setup.model}")(
        *records, _doubles(position), *doubles, probability, ctypes.byref(count))
    return _take(pointer, 2 * OUTLINE_POINTS).reshape(OUTLINE_POINTS, 2)


def gdop_at(setup, emitter):
    """GDOP, metres, of an emitter at (longitude, latitude) in degrees."""
    longitude, latitude = checks.emitter("emitter", emitter)
    return float(gdop_map(setup, (latitude, latitude, longitude, longitude), 1.0).gdop[0, 0])


def sources(setup):
    """The error sources of the setup's budget, each as the setup with every
    other standard deviation set to zero."""
    spec = MODELS[setup.model]
    return {
        name: setup.replace(**{e: 0.0 for e in spec.errors if e not in covered})
        for name, covered in spec.sources.items()
    }


def budget(setup, area, step, **options):
    """GDOP map of each error source alone, by source name. Sources add in
    the measurement covariance, so the squares of these maps sum to the
    square of the full map."""
    return {name: gdop_map(alone, area, step, **options) for name, alone in sources(setup).items()}
