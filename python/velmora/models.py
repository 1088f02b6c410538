"""GDOP maps, error ellipses and error budgets of the three measurement models.

A Setup holds everything about a location system except where it looks:
the platforms, the stations, the error budget and the carriers. Maps and
ellipses are then asked of a Setup for an area or an emitter:

    setup = setup_dtfo(platform1, platform2, reference, sigma_time=1e-6,
                       sigma_freq=0.01, sigma_pos=1000, sigma_vel=0.01,
                       frequency=1e9, ref_frequency=1e9)
    result = gdop_map(setup, area=(30, 31, 110, 111), step=0.01)
    outline = error_ellipse(setup, emitter=(110.5, 30.5), probability=0.5)

Everything is computed by the C++ API (velmora.hpp), with the GIL released:
maps shared among threads are the same, bit for bit, as on one thread.
"""

import dataclasses
import functools
import inspect
import json
import types

import numpy as np

from . import _library, checks
from .checks import InputError

OUTLINE_POINTS = 629

# Largest map accepted unless the caller says otherwise, bytes.
DEFAULT_MEMORY_LIMIT = 2 << 30

# Bytes a map holds per node: 8 for the value, 1 for the visibility layer.
MAP_BYTES_PER_NODE = 9


def _native():
    return _library.native()


def registry_json():
    """The model registry as the C++ API writes it, JSON text."""
    return _native().registry_json()


@functools.cache
def registry():
    """The C++ API's model registry, as `velmora models` prints it: a dict
    of each model by tag, with its platforms ({"count", "moving"}), sites,
    quantities (each with its scenario "field", "python" name, "unit",
    ranges, budget "source" and "description"), budget sources and
    metrics."""
    return types.MappingProxyType({model["tag"]: model
                                   for model in json.loads(registry_json())["models"]})


@functools.cache
def general_model():
    """The general model's registry entry, in the form of registry()'s."""
    return json.loads(registry_json())["general"]


def _quantities(model):
    """The Python names of the model's standard deviations and carriers,
    in the order of its System factory."""
    return tuple(q["python"] for q in registry()[model]["quantities"])


def _sites(model):
    return tuple(site["name"] for site in registry()[model]["sites"])


def units():
    """The unit of every quantity of every model, by Python name."""
    return {q["python"]: q["unit"] for model in registry().values() for q in model["quantities"]}


def budget_maps(setup=None):
    """Maps a budget holds at once: the full map and one per error source
    (of a general setup, one per kind of error)."""
    if _is_general(setup):
        return 1 + GENERAL_BUDGET_KINDS
    return 1 + max(len(model["sources"]) for model in registry().values())


# The kinds of error of a general system's budget, at most.
GENERAL_BUDGET_KINDS = 7


def largest_flat_semi_major():
    """Beyond this semi-major axis, m, an outline drawn on a flat tangent
    plane no longer stands for the ellipse on the Earth, and the linear
    model behind it no longer holds."""
    return _native().LARGEST_FLAT_SEMI_MAJOR


def _general():
    from . import general
    return general


def _is_general(setup):
    return getattr(setup, "model", None) == "general"


def _call(function, *arguments):
    """A C++ API call, its argument errors in Python's names."""
    with checks.native_errors():
        return function(*arguments)


class Setup:
    """A location system: model, platforms, stations, errors and carriers.
    Immutable; make one with make_setup or setup_2x1d, setup_dtfo,
    setup_2dfo, and a changed one with replace().

    platforms: tuples of (x, y, z) in metres ECEF, and for the moving models
    (vx, vy, vz) in m/s after them. sites: station, reference as
    (longitude, latitude, height) in degrees and metres, where the model has
    them. values: the standard deviations and carriers the model uses, by
    name.
    """

    __slots__ = ("_system",)

    def __new__(cls, model, platforms, sites, values):
        return make_setup(model, platforms, **sites, **values)

    @classmethod
    def _of(cls, system):
        setup = object.__new__(cls)
        object.__setattr__(setup, "_system", system)
        return setup

    def __setattr__(self, name, value):
        raise AttributeError(f"a Setup cannot be changed (make another with replace()): {name}")

    @property
    def model(self):
        """The model's tag: "2X1D", "DTFO" or "2DFO"."""
        return self._system.model

    @property
    def platforms(self):
        """Each platform's ECEF state: (x, y, z) in m, with (vx, vy, vz) in
        m/s for a model whose platforms move."""
        length = 6 if registry()[self.model]["platforms"]["moving"] else 3
        return tuple(tuple(platform[:length]) for platform in self._system.platforms)

    @property
    def sites(self):
        """Each ground site by its name in the registry ("station",
        "reference"): (longitude, latitude, height), degrees and m."""
        return types.MappingProxyType(
            {site: tuple(point) for site, point in zip(_sites(self.model), self._system.sites)})

    @property
    def values(self):
        """The standard deviations (s, Hz, m, m/s) and carriers (Hz) by
        their Python names (sigma_time, ..., frequency)."""
        return types.MappingProxyType(self._system.quantities)

    def _key(self):
        return self.model, self.platforms, tuple(self.sites.items()), tuple(self.values.items())

    def __eq__(self, other):
        return isinstance(other, Setup) and self._key() == other._key()

    def __hash__(self):
        return hash(self._key())

    def __repr__(self):
        return (f"Setup(model={self.model!r}, platforms={self.platforms!r}, "
                f"sites={dict(self.sites)!r}, values={dict(self.values)!r})")

    def replace(self, **values):
        """The same system with some standard deviations or carriers
        changed, checked like a new one."""
        return make_setup(self.model, self.platforms, **self.sites, **{**self.values, **values})


def make_setup(model, platforms, **named):
    """A checked Setup of any defined model.

    Parameters
    ----------
    model : str
        The model's tag: "2X1D", "DTFO" or "2DFO" (registry()).
    platforms : sequence of array_like
        Each platform's ECEF state: (x, y, z) in m, with (vx, vy, vz) in
        m/s for a model whose platforms move.
    **named : tuple or float
        The model's sites, (longitude, latitude, height) in degrees and m,
        and its standard deviations (s, Hz, m, m/s) and carriers (Hz) by
        their Python names. Every one the model needs must be given, and
        nothing it does not use; setup_2x1d, setup_dtfo and setup_2dfo
        list them.

    Returns
    -------
    Setup

    Raises
    ------
    InputError
        Naming the argument at fault and its value.
    """
    if model not in registry():
        raise InputError(f"model must be one of {', '.join(registry())}, got "
                         f"{checks.describe(model)}")
    entry = registry()[model]
    names = (*_sites(model), *_quantities(model))
    unused = sorted(set(named) - set(names))
    if unused:
        raise InputError(f"{unused[0]} is not used by model {model}")
    missing = [name for name in names if named.get(name) is None]
    if missing:
        raise InputError(f"{missing[0]} is needed by model {model}")
    count = entry["platforms"]["count"]
    if len(platforms) != count:
        raise InputError(f"model {model} takes {count} platforms, got {len(platforms)}")
    length = 6 if entry["platforms"]["moving"] else 3
    records = [checks.vector(f"platform{n + 1}", p, length) + (0.0,) * (6 - length)
               for n, p in enumerate(platforms)]
    sites = [checks.vector(name, named[name], 3) for name in _sites(model)]
    values = {name: checks.real(name, named[name]) for name in _quantities(model)}
    return Setup._of(_call(_native().System.make, model, records, sites, values))


def _setup_function(model):
    """setup_<model>(platform1, ..., sites..., *, quantities...): the
    model's Setup with its arguments named and documented as the registry
    describes them."""
    entry = registry()[model]
    platforms = [f"platform{n + 1}" for n in range(entry["platforms"]["count"])]
    positional = platforms + list(_sites(model))
    signature = inspect.Signature(
        [inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD) for name in positional]
        + [inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY) for name in _quantities(model)])

    def setup(*arguments, **values):
        given = signature.bind(*arguments, **values).arguments
        return make_setup(model, [given[name] for name in platforms],
                          **{name: given[name] for name in given if name not in platforms})

    record = ("(x, y, z, vx, vy, vz) in m and m/s" if entry["platforms"]["moving"]
              else "(x, y, z) in m")
    lines = [f"The Setup of model {model}: {entry['title']}.", "", "Parameters", "----------",
             f"{', '.join(platforms)} : array_like", f"    ECEF {record}."]
    for site in entry["sites"]:
        lines += [f"{site['name']} : (float, float, float)",
                  f"    (longitude, latitude, height) in degrees and m, the "
                  f"{site['description']}."]
    for q in entry["quantities"]:
        lines += [f"{q['python']} : float, keyword-only",
                  f"    {q['unit']}, {q['description']}; {q['requirement']}."]
    lines += ["", "Returns", "-------", "Setup"]
    setup.__name__ = setup.__qualname__ = f"setup_{model.lower()}"
    setup.__signature__ = signature
    setup.__doc__ = "\n".join(lines)
    return setup


def __getattr__(name):
    """MODELS, METRICS, METRIC_LABELS, and setup_2x1d, setup_dtfo,
    setup_2dfo, ...: one for each model of the registry, made on first use."""
    if name == "MODELS":
        return registry()
    if name == "METRICS":
        return tuple(metric_labels())
    if name == "METRIC_LABELS":
        return metric_labels()
    if name.startswith("setup_"):
        for model in registry():
            if name == f"setup_{model.lower()}":
                function = _setup_function(model)
                globals()[name] = function
                return function
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


@dataclasses.dataclass(frozen=True)
class GdopMap:
    """gdop[i, j], metres, at latitudes[i] and longitudes[j] (degrees, in
    [-180, 180]); NaN where no fix can be made. hidden[i, j] says which
    platforms are below the elevation mask there (bit k for platform k + 1;
    0 where all are seen, so a NaN there is singular geometry).
    continuous_longitudes are the longitudes as computed, increasing
    eastwards from the first column (above 180 across the antimeridian)."""

    latitudes: np.ndarray
    longitudes: np.ndarray
    gdop: np.ndarray
    hidden: np.ndarray = None
    continuous_longitudes: np.ndarray = None
    native: object = None  # the C++ API's map, for its CSV writer


def grid(area, step, memory_limit=DEFAULT_MEMORY_LIMIT):
    """The C++ API's grid of area = (latStart, latEnd, lonStart, lonEnd) at
    step degrees; refused when its map would need more than memory_limit
    bytes (MAP_BYTES_PER_NODE a node)."""
    area = checks.vector("area", area, 4)
    step = checks.real("step", step)
    nodes = _call(_native().Grid, area, step, 2**62)
    needed = MAP_BYTES_PER_NODE * nodes.rows * nodes.columns
    if needed > memory_limit:
        raise InputError(
            f"step gives a map of {nodes.rows} x {nodes.columns} nodes ({needed / 2**20:.0f} MiB), "
            f"more than the memory limit of {memory_limit / 2**20:.0f} MiB")
    return nodes


def _options(threads, elevation_mask):
    return checks.count("threads", threads), checks.real("elevation_mask", elevation_mask)


def _map_of(nodes, native):
    return GdopMap(nodes.latitudes, nodes.output_longitudes, native.values, native.hidden,
                   nodes.longitudes, native)


def gdop_map(setup, area, step, *, threads=0, memory_limit=DEFAULT_MEMORY_LIMIT, progress=None,
             elevation_mask=0.0):
    """The GDOP map of a setup over an area.

    A whole number of steps, within a millionth of a step, includes the
    end node: 30 to 30.7 at 0.1 is 6.9999999999999929 steps in doubles and
    has 8 rows here, where the C exports (GDOP_Matrix_*), which count
    trunc((end - start) / step + 1), give 7.

    Parameters
    ----------
    setup : Setup or GeneralSetup
        The location system.
    area : (float, float, float, float)
        (latStart, latEnd, lonStart, lonEnd), degrees; lonEnd below
        lonStart runs east across the antimeridian.
    step : float
        The node spacing, degrees, > 0.
    threads : int, keyword-only
        Threads that share the rows; 0 (the default) chooses by the size
        of the map (a small map stays on one). The map is the same, bit
        for bit, whatever the number.
    memory_limit : int, keyword-only
        The most bytes the map may take (MAP_BYTES_PER_NODE a node); a
        larger one is refused before anything is computed.
    progress : callable or None, keyword-only
        Called as progress(nodes done, nodes in all); returning False
        stops the map.
    elevation_mask : float, keyword-only
        Degrees, in [-90, 90]: a node where a platform is lower is not
        visible (NaN); -90 turns the mask off. Default 0.

    Returns
    -------
    GdopMap
        gdop (m, rows from the south), hidden, latitudes and longitudes
        (degrees).
    """
    nodes = grid(area, step, memory_limit)
    threads, mask = _options(threads, elevation_mask)
    if _is_general(setup):
        return _general().metric_map(setup, nodes, "gdop", 0.5, threads, mask, progress)
    return _map_of(nodes, _call(_native().gdop_map, setup._system, nodes, threads, mask, progress))


def metric_labels():
    """Every metric a map can show, by name ("gdop", "cep50", "semimajor"),
    with what titles and printouts call it (the registry's labels; a map
    of "semimajor" is of the 50% ellipse unless asked otherwise). Also
    models.METRICS (the names) and models.METRIC_LABELS."""
    return {metric["name"]: metric["label"]
            for model in registry().values() for metric in model["metrics"]}


def metric_map(setup, area, step, metric="gdop", *, probability=0.5, threads=0,
               memory_limit=DEFAULT_MEMORY_LIMIT, progress=None, elevation_mask=0.0):
    """A map of a metric at every node, m.

    Parameters
    ----------
    setup, area, step, threads, memory_limit, progress, elevation_mask
        As gdop_map takes them.
    metric : str
        "gdop"; "cep50", the radius holding half the horizontal fixes; or
        "semimajor", the semi-major axis of the `probability` ellipse.
    probability : float, keyword-only
        Of the ellipse whose semi-major axis is mapped, in (0, 1).

    Returns
    -------
    GdopMap
        The metric's values in its gdop array, as gdop_map gives them.
    """
    if metric not in metric_labels():
        raise InputError(f"metric must be one of {', '.join(metric_labels())}, got "
                         f"{checks.describe(metric)}")
    nodes = grid(area, step, memory_limit)
    threads, mask = _options(threads, elevation_mask)
    if _is_general(setup):
        return _general().metric_map(setup, nodes, metric, checks.real("probability", probability),
                                     threads, mask, progress)
    return _map_of(nodes, _call(_native().metric_map, setup._system, nodes, metric,
                                checks.real("probability", probability), threads, mask, progress))


@dataclasses.dataclass(frozen=True)
class Fix:
    """The fix of an emitter: ECEF covariance (3 x 3, m^2), its horizontal
    part (east-east, east-north, north-north, m^2), the GDOP (m), the
    platforms below the mask (bits as in GdopMap.hidden) and each
    platform's elevation (degrees, one per platform). There is no fix
    where a platform is below the mask or the geometry is singular: then
    the GDOP and every number derived from the fix are NaN, and no_fix
    says why in one line ('' where there is a fix)."""

    covariance: np.ndarray
    horizontal: tuple
    gdop: float
    hidden: int
    elevations: tuple
    no_fix: str = ""

    @property
    def exists(self):
        """Whether there is a fix (no_fix is empty)."""
        return not self.no_fix


@dataclasses.dataclass(frozen=True)
class Ellipse:
    """An error ellipse: its numbers (semi-axes and CEP50 in metres, the
    orientation of the major axis in degrees clockwise from north; NaN
    where there is no fix, fix.no_fix saying why), the
    outline of the C export (629 x 2, twice round) and its polygon rings
    (closed, counter-clockwise, in [-180, 180], split at the antimeridian).
    Without an outline, problem says why in one line."""

    emitter: tuple
    probability: float
    semi_major: float
    semi_minor: float
    orientation: float
    cep50: float
    outline: np.ndarray
    rings: tuple
    problem: str
    fix: Fix

    @property
    def has_outline(self):
        """Whether the outline stands for the ellipse (problem is empty)."""
        return not self.problem


def _fix(values):
    return Fix(values["covariance"], tuple(values["horizontal"]), values["gdop"], values["hidden"],
               tuple(values["elevations"]), values["no_fix"])


def fix_at(setup, emitter, *, elevation_mask=0.0):
    """The fix of an emitter: its covariance and what the platforms see.

    Parameters
    ----------
    setup : Setup or GeneralSetup
        The location system (setup_2x1d, setup_dtfo, setup_2dfo,
        setup_general, or a Scenario's setup).
    emitter : (float, float)
        The emitter's longitude and latitude, degrees.
    elevation_mask : float, keyword-only
        Degrees above the emitter's horizon, in [-90, 90], a platform must
        rise to count as seen (default 0, the geometric horizon; -90: no
        mask).

    Returns
    -------
    Fix
        covariance (3 x 3 ECEF, m^2), horizontal (east-north, m^2), gdop
        (m), hidden (bit k for platform k + 1 below the mask), elevations
        (degrees, one per platform) and no_fix (why there is no fix, or
        ''); NaN numbers without a fix.
    """
    if _is_general(setup):
        return ellipse(setup, emitter, 0.5, elevation_mask=elevation_mask).fix
    longitude, latitude = checks.vector("emitter", emitter, 2)
    return _fix(_call(_native().fix_at, setup._system, longitude, latitude,
                      checks.real("elevation_mask", elevation_mask)))


def ellipse(setup, emitter, probability, *, elevation_mask=0.0):
    """The error ellipse at an emitter that holds the fix with a probability.

    Parameters
    ----------
    setup, emitter, elevation_mask
        As fix_at takes them.
    probability : float
        That the ellipse holds the fix, in (0, 1).

    Returns
    -------
    Ellipse
        semi_major, semi_minor and cep50 (m), orientation (degrees
        clockwise from north, [0, 180)), the outline and rings (degrees),
        problem (why there is no outline, or '') and the fix.
    """
    longitude, latitude = checks.vector("emitter", emitter, 2)
    probability = checks.real("probability", probability)
    mask = checks.real("elevation_mask", elevation_mask)
    values = (_general().error_ellipse(setup, longitude, latitude, probability, mask)
              if _is_general(setup) else
              _call(_native().error_ellipse, setup._system, longitude, latitude, probability, mask))
    numbers = values["numbers"]
    return Ellipse((longitude, latitude), numbers["probability"], numbers["semi_major"],
                   numbers["semi_minor"], numbers["orientation"], numbers["cep50"],
                   values["outline"], tuple(values["rings"]), values["problem"],
                   _fix(values["fix"]))


def ellipse_geojson(setup, emitters, *, elevation_mask=0.0):
    """The error ellipses of named emitters as GeoJSON text (RFC 7946), as
    the C++ API writes them: a Feature per (name, (longitude, latitude),
    probability) of emitters, in degrees, its outline's rings (cut at the
    antimeridian) as a Polygon or MultiPolygon, or null without one; its
    properties emitter, probability, gdop_m, semi_major_m, semi_minor_m,
    orientation_deg and cep50_m (null where they do not exist), and where
    there is no outline no_fix (why there is no fix) or problem (why a fix
    has no outline)."""
    entries = []
    for name, emitter, probability in emitters:
        longitude, latitude = checks.vector("emitter", emitter, 2)
        entries.append((str(name), longitude, latitude, checks.real("probability", probability)))
    mask = checks.real("elevation_mask", elevation_mask)
    if _is_general(setup):
        return _call(_native().general_ellipse_geojson, setup._system, entries,
                     setup.emitter_height, setup.sigma_height, setup.terrain, mask)
    return _call(_native().ellipse_geojson, setup._system, entries, mask)


def error_ellipse(setup, emitter, probability, *, elevation_mask=0.0):
    """The outline of the horizontal error ellipse at an emitter.

    Parameters
    ----------
    setup, emitter, probability, elevation_mask
        As ellipse takes them.

    Returns
    -------
    numpy.ndarray
        629 x 2 (longitude, latitude) points in degrees, twice round; NaN
        where there is no fix (ellipse() says why).
    """
    outline = ellipse(setup, emitter, probability, elevation_mask=elevation_mask).outline
    return outline if len(outline) else np.full((OUTLINE_POINTS, 2), np.nan)


def gdop_at(setup, emitter, *, elevation_mask=0.0):
    """The GDOP of an emitter.

    Parameters
    ----------
    setup, emitter, elevation_mask
        As fix_at takes them.

    Returns
    -------
    float
        The root of the trace of the fix's ECEF covariance, m; NaN without
        a fix.
    """
    return float(fix_at(setup, emitter, elevation_mask=elevation_mask).gdop)


@dataclasses.dataclass(frozen=True)
class PointBudget:
    """The error budget at an emitter: its Fix with every error (fix.gdop
    the total, m) and the GDOP of each part alone (m, by part name, the
    parts of budget()). The parts add in the measurement covariance, so
    their squares sum to the square of the total; NaN where there is no
    fix."""

    fix: Fix
    parts: dict


def budget_at(setup, emitter, *, elevation_mask=0.0):
    """The error budget at an emitter: one inversion, each part the same
    bits as the GDOP of the setup with every other standard deviation set
    to zero.

    Parameters
    ----------
    setup : Setup
        The location system.
    emitter : (float, float)
        The emitter's longitude and latitude, degrees.
    elevation_mask : float, keyword-only
        Degrees, in [-90, 90], a platform must rise above the emitter's
        horizon to count as seen (default 0; -90: no mask).

    Returns
    -------
    PointBudget or general.GeneralBudget
        The fix (fix.gdop the total, m) and each part's GDOP alone, m; for
        a GeneralSetup, the parts per kind of error and per platform."""
    longitude, latitude = checks.vector("emitter", emitter, 2)
    mask = checks.real("elevation_mask", elevation_mask)
    if _is_general(setup):
        return _general().budget_at(setup, longitude, latitude, mask)
    fix, parts = _call(_native().budget_at, setup._system, longitude, latitude, mask)
    return PointBudget(_fix(fix), dict(parts))


def singular_cause(setup):
    """Why the setup's measurements fix no emitter anywhere.

    Parameters
    ----------
    setup : Setup
        The location system.

    Returns
    -------
    str
        One line, where the setup itself tells it (platforms at rest where
        a frequency difference needs their Doppler, two platforms at one
        position); '' otherwise."""
    return "" if _is_general(setup) else _native().singular_cause(setup._system)


def full_budget(setup, area, step, *, threads=0, memory_limit=DEFAULT_MEMORY_LIMIT,
                progress=None, elevation_mask=0.0):
    """(the full GDOP map, {source name: the map of that source alone}), in
    one pass over the map."""
    nodes = grid(area, step, memory_limit / budget_maps(setup))
    threads, mask = _options(threads, elevation_mask)
    if _is_general(setup):
        return _general().full_budget(setup, nodes, threads, mask, progress)
    total, parts = _call(_native().budget_map, setup._system, nodes, threads, mask, progress)
    return _map_of(nodes, total), {name: _map_of(nodes, native) for name, native in parts}


def budget(setup, area, step, **options):
    """The GDOP map of each error source alone, in one pass over the map.

    The sources add in the measurement covariance, so the squares of these
    maps sum to the square of the full map.

    Parameters
    ----------
    setup, area, step
        As gdop_map takes them.
    **options
        threads, memory_limit, progress and elevation_mask, as gdop_map
        takes them.

    Returns
    -------
    dict of str to GdopMap
        By source name ("measurement noise", "platform position",
        "platform velocity")."""
    return full_budget(setup, area, step, **options)[1]
