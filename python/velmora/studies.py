"""Trade studies: a base scenario, the fields that vary, and a figure of
merit for every combination of their values.

    # study.toml
    scenario = "geo-pair-2x1d.toml"     # the base, relative to this file
    metric = "gdop"                     # gdop, cep50 or semimajor
    statistic = "mean"                  # mean, median, percentile, worst or below
    percentile = 90.0                   # with statistic = "percentile"
    threshold = 5000.0                  # m: with "below"; else its share is also given
    area = "map"                        # or a GeoJSON polygon file (relative to this file),
                                        # or a country: {country = "Italy"} (velmora.countries)
    over_time = "mean"                  # a time span's epochs: mean, worst, below or gap
    time_threshold = 2000.0             # for over_time below / gap (default: threshold)
    goal = "minimise"                   # or "maximise" (default: by the statistic)
    zip = false                         # true: the fields vary together
    [vary]
    "platforms[1].geostationary.longitude" = {start = 100.5, stop = 115.0, step = 0.5}
    "errors.sigmaPos" = [100.0, 1000.0]
    # or a siting grid of one site: [site] field = "reference", latitude = {...},
    # longitude = {...}; or [optimise] with bounds = {"reference.latitude" = [20, 45], ...}

    dataset = velmora.study("examples/geo-pair-2x1d.toml",
                            vary={"errors.sigmaPos": [100.0, 1000.0]}, metric="cep50")
    dataset["figure"].sel({"errors.sigmaPos": 100.0})

Each combination edits the base document, is read by the library (which
checks every field and its range), mapped, and reduced by the C++ API's
figure of merit (velmora/merit.hpp) over the area, in one call without
the GIL; the combinations run on a pool of threads, or in batches on a Dask
cluster. `velmora.optimise` places continuous values with scipy's
differential evolution.
"""

import concurrent.futures
import dataclasses
import datetime
import hashlib
import itertools
import json
import math
import os
import re
import textwrap
import threading
import tomllib
from pathlib import Path

import numpy as np

from . import _library, checks, countries, models, orbits, output, scenario as scenarios
from .checks import InputError, describe

STATISTICS = ("mean", "median", "percentile", "worst", "below")
TIME_STATISTICS = ("mean", "worst", "below", "gap")
GOALS = ("minimise", "maximise")
DEFAULT_MAX_COMBINATIONS = 10**5
# The study's fields besides [vary].
FIELDS = ("scenario", "metric", "statistic", "percentile", "threshold", "area", "over_time",
          "time_threshold", "goal", "zip", "site", "vary", "optimise")
# The optimiser's settings besides its bounds, with their defaults.
OPTIMISER = {"seed": 0, "generations": 30, "population": 10, "tolerance": 1e-4}
# The figures of every combination, in the table's order after the varied fields.
FIGURES = ("figure", "share_below", "nodes", "no_fix", "epochs", "no_fix_epochs")
# Bytes a node of a map while it is computed and reduced, and of the
# table a combination.
BYTES_PER_NODE = 28
BYTES_PER_COMBINATION = 512

_STEP = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)((?:\[\d+\])*)")


@dataclasses.dataclass(frozen=True)
class Varied:
    """A field that varies: its path as written, its keys, its values."""

    field: str
    keys: tuple
    values: tuple


@dataclasses.dataclass(frozen=True)
class Study:
    base: dict  # the base scenario as decoded
    base_path: Path
    varied: tuple
    metric: str = "gdop"
    statistic: str = "mean"
    percentile: float = 50.0
    threshold: float = math.nan  # m
    area: tuple = None  # polygon rings, None for the whole map
    area_name: str = "map"
    over_time: str = "mean"
    time_threshold: float = math.nan
    goal: str = "minimise"
    zip: bool = False
    site: str = None  # the site or platform whose position is the siting grid's

    @property
    def siting(self):
        """Whether the study is a siting map alone: its two fields the
        latitude and longitude of one site."""
        return self.site is not None and len(self.varied) == 2

    @property
    def stem(self):
        return self.base_path.stem

    @property
    def shape(self):
        """The combinations' shape: one axis per field, or one for all when zipped."""
        if self.zip:
            return (len(self.varied[0].values),)
        return tuple(len(v.values) for v in self.varied)

    @property
    def count(self):
        return math.prod(self.shape)

    def values_of(self, index):
        """The varied fields' values at a combination's index (in the
        table's order: the last field fastest)."""
        if self.zip:
            return tuple(v.values[index] for v in self.varied)
        place = np.unravel_index(index, self.shape)
        return tuple(v.values[k] for v, k in zip(self.varied, place))

    def document(self, index):
        """The scenario document of a combination: the base with the
        varied fields set, the rest shared with it."""
        return self.document_of(self.values_of(index))

    def document_of(self, values):
        """The base with the varied fields set to `values`, in their order."""
        document = dict(self.base)
        for varied, value in zip(self.varied, values):
            node = document
            for key in varied.keys[:-1]:
                node[key] = dict(node[key]) if isinstance(node[key], dict) else list(node[key])
                node = node[key]
            node[varied.keys[-1]] = value
        return document

    def fingerprint(self):
        """What a stored combination was computed from."""
        record = {"base": output.scenario_record(self.base),
                  "vary": [[v.field, output.scenario_record(list(v.values))] for v in self.varied],
                  **{name: getattr(self, name) for name in
                     ("metric", "statistic", "percentile", "over_time", "zip")},
                  "threshold": repr(self.threshold), "time_threshold": repr(self.time_threshold),
                  "area": self.area}
        return hashlib.sha256(json.dumps(record, default=str).encode()).hexdigest()


# ---- Reading a study

def _keys(field):
    """The keys of a field path: "platforms[1].geostationary.longitude" is
    ("platforms", 1, "geostationary", "longitude")."""
    keys = []
    for part in field.split("."):
        match = _STEP.fullmatch(part)
        if match is None:
            raise InputError(f"vary {describe(field)} is not a field path (names joined by dots, "
                             f"[N] for the item N of a list, from 0)")
        keys.append(match.group(1))
        keys += [int(n) for n in re.findall(r"\d+", match.group(2))]
    return tuple(keys)


def _located(document, field, keys, what="vary"):
    """The base's value at the keys; an InputError naming the field when
    they name none."""
    node, walked = document, ""
    for key in keys:
        if isinstance(key, int):
            if not isinstance(node, list) or key >= len(node):
                has = f"has {len(node)} items" if isinstance(node, list) else "is not a list"
                raise InputError(f"{what} {field} names no field of the scenario ({walked} {has})")
            walked += f"[{key}]"
        else:
            if not isinstance(node, dict) or key not in node:
                where = f"{walked} has " if walked else "the scenario has "
                names = ", ".join(node) if isinstance(node, dict) else "no fields"
                raise InputError(f"{what} {field} names no field of the scenario ({where}{names})")
            walked += f".{key}" if walked else key
        node = node[key]
    if isinstance(node, (dict, list)):
        raise InputError(f"{what} {field} names a {'table' if isinstance(node, dict) else 'list'}, "
                         f"not a value")
    return node


def _spread(field, given):
    """The values of a field: a list, or {start, stop, step} (start and
    stop numbers or UTC date-times, step a number of seconds for those),
    stop included when a whole number of steps away."""
    if isinstance(given, (list, tuple, np.ndarray)):
        values = tuple(v.item() if isinstance(v, np.generic) else v for v in given)
        if not values:
            raise InputError(f"vary {field} must hold at least one value, got []")
        return values
    if isinstance(given, range):
        return _spread(field, list(given))
    if not isinstance(given, dict) or set(given) != {"start", "stop", "step"}:
        raise InputError(f"vary {field} must be a list of values or {{start, stop, step}}, got "
                         f"{describe(given)}")
    start, stop, step = given["start"], given["stop"], given["step"]
    step = checks.real(f"vary {field} step", step)
    if isinstance(start, datetime.datetime) and isinstance(stop, datetime.datetime):
        span = (stop - start).total_seconds()
        shift = lambda k: start + datetime.timedelta(seconds=k * step)
    else:
        start = checks.real(f"vary {field} start", start)
        span = checks.real(f"vary {field} stop", stop) - start
        # To nine digits below the step's first: -2 + 9 * 0.2 is -0.2, not
        # -0.19999999999999996.
        decimals = 9 - math.floor(math.log10(step)) if step > 0 and math.isfinite(step) else 0
        shift = lambda k: round(start + k * step, decimals)
    if not (step > 0 and math.isfinite(step)) or not span >= 0:
        raise InputError(f"vary {field} is an empty range (start <= stop and step > 0 needed), "
                         f"got {describe(output.scenario_record(given))}")
    return tuple(shift(k) for k in range(math.floor(span / step + 1e-9) + 1))


def _rings(path):
    """The polygon rings of a GeoJSON file (every Polygon and MultiPolygon
    of a geometry, Feature or FeatureCollection) and the area's name: a
    Feature's "name" property, else the file's name."""
    try:
        document = json.loads(Path(path).read_text(encoding="utf-8"))
    except OSError as error:
        raise InputError(f"area {describe(str(path))} cannot be read: {error.strerror}") from None
    except (ValueError, UnicodeDecodeError) as error:
        raise InputError(f"area {describe(str(path))} is not JSON: {error}") from None

    def geometries(node):
        kind = node.get("type") if isinstance(node, dict) else None
        if kind == "FeatureCollection":
            return [g for feature in node.get("features", []) for g in geometries(feature)]
        if kind == "Feature":
            return geometries(node.get("geometry") or {})
        if kind == "GeometryCollection":
            return [g for part in node.get("geometries", []) for g in geometries(part)]
        return [node] if kind in ("Polygon", "MultiPolygon") else []

    rings = []
    for geometry in geometries(document):
        polygons = ([geometry["coordinates"]] if geometry["type"] == "Polygon"
                    else geometry["coordinates"])
        rings += [[(float(p[0]), float(p[1])) for p in ring] for polygon in polygons
                  for ring in polygon]
    if not rings:
        raise InputError(f"area {describe(str(path))} holds no Polygon or MultiPolygon")
    properties = document.get("properties") if isinstance(document, dict) else None
    name = properties.get("name") if isinstance(properties, dict) else None
    return tuple(tuple(ring) for ring in rings), name if isinstance(name, str) else Path(path).name


def _choice(name, value, choices):
    if value not in choices:
        raise InputError(f"{name} must be one of {', '.join(choices)}, got {describe(value)}")
    return value


def _threshold(name, value):
    if value is None:
        return math.nan
    value = checks.real(name, value)
    if not (value > 0 and math.isfinite(value)):
        raise InputError(f"{name} must be > 0 m, got {describe(value)}")
    return value


def _site_fields(site):
    """The varied fields of a siting grid: {"field": "reference",
    "latitude": values, "longitude": values} gives reference.latitude and
    reference.longitude, latitude first."""
    if not isinstance(site, dict) or set(site) != {"field", "latitude", "longitude"}:
        raise InputError(f"site must be {{field, latitude, longitude}} (a site or a platform's "
                         f"geodetic table, and the candidates' values), got {describe(site)}")
    if not isinstance(site["field"], str):
        raise InputError(f"site.field must be text, got {describe(site['field'])}")
    return {f"{site['field']}.{name}": site[name] for name in ("latitude", "longitude")}


def make(base, vary=None, *, base_path=None, metric="gdop", statistic="mean", percentile=None,
         threshold=None, area=None, over_time="mean", time_threshold=None, goal=None,
         zip=False, site=None, folder=Path(".")):
    """A Study of a base scenario (a path, or a decoded document with
    base_path naming it): vary maps field paths to their values (a list or
    {start, stop, step}); site ({field, latitude, longitude}) adds a
    siting grid of one site's position before them; area: None or "map"
    for the whole map, else a GeoJSON file (relative to `folder`),
    {"country": name} for a Natural Earth country (velmora.countries) or
    polygon rings."""
    if not isinstance(base, dict):
        base_path = Path(folder) / base
        base = _document(base_path)
    base_path = Path(base_path or "study")
    sited = _site_fields(site) if site is not None else {}
    if vary is None and sited:
        vary = {}
    if not isinstance(vary, dict) or not (vary or sited):
        raise InputError(f"vary must name at least one field, got {describe(vary)}")
    if zip and sited:
        raise InputError("zip must be false with a site (its candidates make a grid)")
    varied = []
    for field, given in [*sited.items(), *vary.items()]:
        keys = _keys(field)
        _located(base, field, keys, "site" if field in sited else "vary")
        varied.append(Varied(field, keys, _spread(field, given)))
    if zip and len({len(v.values) for v in varied}) > 1:
        raise InputError("vary with zip = true must give every field as many values, got " +
                         ", ".join(f"{v.field} {len(v.values)}" for v in varied))
    _choice("metric", metric, models.METRICS)
    _choice("statistic", statistic, STATISTICS)
    _choice("over_time", over_time, TIME_STATISTICS)
    threshold = _threshold("threshold", threshold)
    time_threshold = (threshold if time_threshold is None
                      else _threshold("time_threshold", time_threshold))
    if statistic == "below" and math.isnan(threshold):
        raise InputError('threshold is missing (statistic = "below" needs one, m)')
    if over_time in ("below", "gap") and math.isnan(time_threshold):
        raise InputError(f'time_threshold is missing (over_time = "{over_time}" needs one)')
    if statistic == "percentile":
        percentile = checks.real("percentile", 50.0 if percentile is None else percentile)
        if not 0 <= percentile <= 100:
            raise InputError(f"percentile must lie in [0, 100], got {describe(percentile)}")
    if goal is None:
        maximised = (over_time == "below") or (statistic == "below" and over_time != "gap")
        goal = "maximise" if maximised else "minimise"
    _choice("goal", goal, GOALS)
    rings, area_name = None, "map"
    if isinstance(area, str) and area != "map":
        rings, area_name = _rings(folder / area)
    elif isinstance(area, dict):
        if set(area) != {"country"}:
            raise InputError(f"area must be \"map\", a GeoJSON file or {{country = NAME}}, got "
                             f"{describe(output.scenario_record(area))}")
        chosen = countries.country(area["country"])
        rings, area_name = chosen.rings, chosen.name
    elif area not in (None, "map"):
        rings, area_name = tuple(tuple((float(p[0]), float(p[1])) for p in ring)
                                 for ring in area), "polygon"
    return Study(base, base_path, tuple(varied), metric, statistic,
                 50.0 if percentile is None else percentile, threshold, rings, area_name,
                 over_time, time_threshold, goal, bool(zip),
                 site["field"] if site is not None else None)


def _document(path):
    """The decoded document of a scenario file."""
    path = Path(path)
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        raise InputError(f"scenario {describe(str(path))} cannot be read: "
                         f"{error.strerror}") from None
    if path.suffix.lower() == ".json":
        try:
            return json.loads(text)
        except ValueError as error:
            raise InputError(f"scenario {describe(str(path))} is not valid JSON: {error}") from None
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise InputError(f"scenario {describe(str(path))} is not valid TOML: {error}") from None


def load(path):
    """The Study of a study file (TOML)."""
    path = Path(path)
    try:
        document = tomllib.loads(path.read_text(encoding="utf-8"))
    except OSError as error:
        raise InputError(f"study {describe(str(path))} cannot be read: {error.strerror}") from None
    except tomllib.TOMLDecodeError as error:
        raise InputError(f"study {describe(str(path))} is not valid TOML: {error}") from None
    unknown = [name for name in document if name not in FIELDS]
    if unknown:
        raise InputError(f"{unknown[0]} is not a field of a study (fields: {', '.join(FIELDS)})")
    if "scenario" not in document:
        raise InputError("scenario is missing (the base scenario's file, relative to the study)")
    given = {name: document[name] for name in FIELDS[1:-3] if name in document}
    if "optimise" in document:
        if "vary" in document or "site" in document:
            raise InputError("optimise cannot be given with vary or site (a study does one)")
        settings = _optimiser_settings(document["optimise"])
        return make(document["scenario"], settings.pop("bounds"), folder=path.parent,
                    **given), settings
    if "vary" not in document and "site" not in document:
        raise InputError("vary is missing (the fields to vary; or a site to place; or optimise)")
    return make(document["scenario"], document.get("vary"), folder=path.parent,
                site=document.get("site"), **given), None


def _optimiser_settings(table):
    """The [optimise] table: bounds {field: [low, high]} (each as a study's
    two values, so that the library checks both) and OPTIMISER's settings."""
    if not isinstance(table, dict) or "bounds" not in table:
        raise InputError("optimise.bounds is missing ({field = [low, high], ...})")
    unknown = [name for name in table if name not in (*OPTIMISER, "bounds")]
    if unknown:
        raise InputError(f"optimise.{unknown[0]} is not a setting of the optimiser (settings: "
                         f"bounds, {', '.join(OPTIMISER)})")
    bounds = table["bounds"]
    if not isinstance(bounds, dict) or not bounds:
        raise InputError(f"optimise.bounds must name at least one field, got {describe(bounds)}")
    for field, pair in bounds.items():
        if (not isinstance(pair, list) or len(pair) != 2
                or not all(isinstance(v, (int, float)) and math.isfinite(v) for v in pair)
                or not pair[0] < pair[1]):
            raise InputError(f"optimise.bounds {field} must be [low, high] with low < high, "
                             f"got {describe(pair)}")
    settings = {**OPTIMISER, **{k: v for k, v in table.items() if k != "bounds"}}
    for name in ("seed", "generations", "population"):
        settings[name] = checks.count(f"optimise.{name}", settings[name])
    settings["tolerance"] = checks.real("optimise.tolerance", settings["tolerance"])
    return {**settings, "bounds": {field: [float(v) for v in pair]
                                   for field, pair in bounds.items()}}


# ---- Running a study

class _Masks:
    """The area's mask of each grid the combinations map, made once; called
    with a scenario (Python's or the C++ API's)."""

    def __init__(self, study):
        self.study = study
        self.made = {}
        self.lock = threading.Lock()

    def __call__(self, scenario):
        key = (scenario.area, scenario.step)
        with self.lock:
            if key not in self.made:
                native = _library.native()
                grid = models.grid(scenario.area, scenario.step, math.inf)
                with checks.native_errors():
                    self.made[key] = (native.AreaMask.whole(grid) if self.study.area is None else
                                      native.AreaMask.of(grid, self.study.area, "area"))
            return self.made[key]


def scenario_of(study, index):
    """The Scenario of a combination, read and checked by the library."""
    scenario = scenarios.parse(study.document(index), study.base_path)
    scenario.require_map("study")
    return scenario


def _figures(study, parsed, mask, threads):
    """The figures of one combination (FIGURES), from the C++ API's
    scenario as it parsed it, computed without the GIL."""
    with checks.native_errors():
        return _library.native().scenario_figure(
            parsed, study.metric, mask, study.statistic, study.percentile, study.threshold,
            study.over_time, study.time_threshold, threads, orbits.teme_state)


def check(study, max_combinations=DEFAULT_MAX_COMBINATIONS, memory_limit=math.inf, workers=None,
          base_memory=0):
    """Refuses, before any work, a study of more combinations than
    max_combinations, one that needs more memory than memory_limit
    (bytes, base_memory of them the process's own), and any combination
    the library refuses or whose area holds no node. The masks of the
    area."""
    if study.count > max_combinations:
        raise InputError(f"vary gives {study.count} combinations, more than --max-combinations "
                         f"{max_combinations}")
    masks = _Masks(study)
    workers = workers or min(study.count, os.cpu_count() or 1)
    largest = 0
    for index in range(study.count):
        scenario = scenario_of(study, index)
        masks(scenario)  # an area that holds no node of the map is refused here
        largest = max(largest, _nodes(scenario))
    needed = base_memory + workers * largest * BYTES_PER_NODE + study.count * BYTES_PER_COMBINATION
    if needed > memory_limit:
        raise InputError(f"--memory-limit of {memory_limit / 2**20:.0f} MiB is less than the study "
                         f"needs: {needed / 2**20:.0f} MiB ({workers} maps of up to {largest} "
                         f"nodes at once)")
    return masks


def _nodes(scenario):
    grid = models.grid(scenario.area, scenario.step, math.inf)
    return grid.rows * grid.columns


def _parsed(document):
    """The C++ API's scenario of a document, a defined model's or a
    general one."""
    native = _library.native()
    parse = (native.parse_general_scenario if document.get("model") == "general"
             else native.parse_scenario)
    with checks.native_errors():
        return parse(native.document(document), orbits.teme_state)


def _combination(study, index, masks, threads):
    """The figures of the combination at `index`."""
    parsed = _parsed(study.document(index))
    return _figures(study, parsed, masks(parsed), threads)


# On a Dask worker: the masks of each study it has been given.
_WORKER_MASKS = {}


def _on_worker(study, indices):
    """Combinations' figures on a Dask worker, which imports the installed
    package, one thread each."""
    masks = _WORKER_MASKS.setdefault(study.fingerprint(), _Masks(study))
    return [_combination(study, index, masks, 1) for index in indices]


# Tasks a Dask worker is given in all: combinations go in batches, as a
# task costs the scheduler about 5 ms (measured).
TASKS_PER_WORKER = 16


def _run_on_cluster(study, todo, address, finished):
    """The combinations on the Dask scheduler at `address`; Dask runs a
    lost worker's tasks again elsewhere."""
    from distributed import Client, as_completed

    try:
        client = Client(address, timeout=30)
    except (OSError, TimeoutError) as error:
        raise InputError(f"--cluster {address} cannot be reached: {error}") from None
    with client:
        try:
            client.wait_for_workers(1, timeout=30)
        except TimeoutError:
            raise InputError(f"--cluster {address} has no workers (none joined in 30 s)") from None
        shared = client.scatter(study, broadcast=True)
        workers = max(1, len(client.scheduler_info()["workers"]))
        size = max(1, math.ceil(len(todo) / (workers * TASKS_PER_WORKER)))
        batches = [todo[k:k + size] for k in range(0, len(todo), size)]
        pending = {client.submit(_on_worker, shared, batch, pure=False): batch
                   for batch in batches}
        for future in as_completed(pending):
            for index, row in zip(pending[future], future.result()):
                finished(index, row)


def run(study, *, threads=0, done=None, on_row=None, masks=None, cluster=None):
    """The figures of every combination not in `done` ({index: row}),
    computed on a pool of threads, or on the Dask cluster whose scheduler
    is at `cluster` ("tcp://host:8786"); on_row(index, row) is called on
    this thread as each finishes. All the rows by index."""
    masks = masks or _Masks(study)
    rows = dict(done or {})
    todo = [index for index in range(study.count) if index not in rows]

    def finished(index, row):
        rows[index] = row
        if on_row is not None:
            on_row(index, row)

    if cluster is not None:
        _run_on_cluster(study, todo, cluster, finished)
        return rows
    cores = threads or os.cpu_count() or 1
    workers = max(1, min(len(todo), cores))
    per_map = max(1, cores // workers)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    try:
        pending = {pool.submit(_combination, study, index, masks, per_map): index
                   for index in todo}
        for future in concurrent.futures.as_completed(pending):
            finished(pending[future], future.result())
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    return rows


@dataclasses.dataclass(frozen=True)
class Optimum:
    """What the optimiser found: the fields' values, the figure there,
    and its path, the best after each generation (figure, values)."""

    fields: tuple
    values: tuple
    figure: float
    evaluations: int
    path: tuple
    message: str


def optimise(study, *, seed=0, generations=30, population=10, tolerance=1e-4, threads=0,
             on_generation=None, masks=None):
    """scipy's differential evolution (seeded; each generation's
    candidates on a pool of threads) over the study's fields between
    their two values, then a local polish (Nelder-Mead) from the best: the
    Optimum by the study's goal. A candidate the library refuses, or
    without any fix in the area, counts as the worst. on_generation(k,
    figure, values) after each generation."""
    from scipy.optimize import differential_evolution, minimize

    masks = masks or _Masks(study)
    sign = -1.0 if study.goal == "maximise" else 1.0
    evaluations = itertools.count()  # its next() is atomic: the threads share it

    def objective(x):
        next(evaluations)
        try:
            parsed = _parsed(study.document_of(tuple(float(v) for v in x)))
            figure = _figures(study, parsed, masks(parsed), 1)["figure"]
        except InputError:
            return math.inf
        return math.inf if math.isnan(figure) else sign * figure

    path = []

    def generation(xk, convergence=None):
        path.append((sign * objective(xk), tuple(float(v) for v in xk)))
        if on_generation is not None:
            on_generation(len(path), *path[-1])
        return False

    bounds = [tuple(v.values) for v in study.varied]
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=threads or os.cpu_count() or 1)
    try:
        result = differential_evolution(
            objective, bounds, seed=seed, maxiter=generations, popsize=population,
            tol=tolerance, polish=False, updating="deferred", workers=pool.map,
            callback=generation)
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    # The polish: Nelder-Mead, which needs no gradient (finite differences
    # of a figure over a grid of nodes are mostly noise), down to a
    # millionth of a unit of each field; kept when it does better.
    polished = minimize(objective, result.x, method="Nelder-Mead", bounds=bounds,
                        options={"xatol": 1e-6, "fatol": 0.0, "maxfev": 400})
    found = polished if polished.fun <= result.fun else result
    return Optimum(tuple(v.field for v in study.varied), tuple(float(v) for v in found.x),
                   sign * float(found.fun), next(evaluations), tuple(path), str(result.message))


def best(study, rows):
    """The index of the best combination by the study's goal, or None when
    no combination has a figure."""
    figures = np.array([rows[index]["figure"] for index in range(study.count)], dtype=float)
    if np.isnan(figures).all():
        return None
    return int(np.nanargmax(figures) if study.goal == "maximise" else np.nanargmin(figures))


def value_text(value):
    """A varied value as the table writes it: numbers as Python reads them
    back, date-times in ISO 8601 UTC."""
    if isinstance(value, (datetime.date, datetime.time)):
        return output.scenario_record(value)
    return repr(value) if isinstance(value, float) else str(value)


def write_csv(stream, study, rows):
    """The tidy table: a line per combination, the varied fields then the figures."""
    stream.write(",".join(output.csv_text(v.field) for v in study.varied) + "," +
                 ",".join(FIGURES) + "\n")
    for index in range(study.count):
        row = rows[index]
        stream.write(",".join([output.csv_text(value_text(v)) for v in study.values_of(index)] +
                              [repr(float(row[name])) if name in ("figure", "share_below")
                               else str(row[name]) for name in FIGURES]) + "\n")


def _coordinate(values):
    if all(isinstance(v, datetime.datetime) for v in values):
        return np.array([np.datetime64(output.scenario_record(v).rstrip("Z")) for v in values])
    return np.array(values)


def dataset(study, rows):
    """The figures as an xarray Dataset: the varied fields its dimensions
    (one `combination` dimension, the fields its coordinates, when zipped)."""
    import xarray

    shape = study.shape
    if study.zip:
        dims = ("combination",)
        coords = {v.field: ("combination", _coordinate(v.values)) for v in study.varied}
    else:
        dims = tuple(v.field for v in study.varied)
        coords = {v.field: _coordinate(v.values) for v in study.varied}
    table = {name: np.array([rows[index][name] for index in range(study.count)]).reshape(shape)
             for name in FIGURES}
    unit = "1" if study.statistic == "below" else "m"
    if any(row["epochs"] > 1 for row in rows.values()):
        unit = {"below": "1", "gap": "s"}.get(study.over_time, unit)
    data = xarray.Dataset({name: (dims, values) for name, values in table.items()}, coords=coords)
    where = "the map" if study.area is None else study.area_name
    label = models.metric_labels()[study.metric]
    label = (f"share of {where} with {label} below {study.threshold:g} m"
             if study.statistic == "below" else f"{study.statistic} {label} over {where}")
    if any(row["epochs"] > 1 for row in rows.values()):
        label = {"mean": f"mean over the epochs of the {label}",
                 "worst": f"worst over the epochs of the {label}",
                 "below": f"share of the epochs with the {label} below {study.time_threshold:g}",
                 "gap": f"longest time the {label} is not below {study.time_threshold:g}",
                 }[study.over_time]
    data["figure"].attrs.update(units=unit, long_name=label)
    data.attrs.update(metric=study.metric, statistic=study.statistic, area=study.area_name,
                      goal=study.goal, scenario=str(study.base_path))
    for name in ("threshold", "time_threshold"):
        if not math.isnan(getattr(study, name)):
            data.attrs[name] = getattr(study, name)
    return data


def best_document(study, index):
    """The best combination as a scenario document (JSON's form) that runs
    again with `velmora map`."""
    document = output.scenario_record(study.document(index))
    chosen = ", ".join(f"{v.field} = {value_text(value)}"
                       for v, value in zip(study.varied, study.values_of(index)))
    document["title"] = f"{document.get('title', study.stem)} (best of the study: {chosen})"
    return document


def study(base, vary=None, *, site=None, metric="gdop", statistic="mean", percentile=None,
          threshold=None, area=None, over_time="mean", time_threshold=None, goal=None, zip=False,
          threads=0, max_combinations=DEFAULT_MAX_COMBINATIONS, cluster=None):
    """The figure of merit of every combination of the varied fields' values.

    Parameters
    ----------
    base : str, pathlib.Path or dict
        A scenario file, or its decoded document.
    vary : dict or None
        {field path: values}, a path as "platforms[1].geostationary.longitude"
        (lists from 0), values a list or {"start", "stop", "step"} (stop
        included); several fields make a grid, or vary together with
        zip=True.
    site : dict or None, keyword-only
        {"field": "reference", "latitude": values, "longitude": values}: a
        siting grid of a site's (or a platform's geodetic) position, its
        latitude and longitude the first dimensions, degrees.
    metric : str, keyword-only
        "gdop" (default), "cep50" or "semimajor".
    statistic : str, keyword-only
        "mean" (default), "median", "percentile", "worst" (m, of the
        area's nodes with a fix) or "below" (the share of the area's nodes
        with a fix below `threshold`).
    percentile : float or None, keyword-only
        In [0, 100], with statistic="percentile".
    threshold : float or None, keyword-only
        m, > 0: what "below" counts; with another statistic the share
        below it is a column of its own.
    area : None, str, dict or sequence, keyword-only
        None for the scenario's map, a GeoJSON file (Polygon,
        MultiPolygon, Feature(Collection); holes), {"country": name} (a
        Natural Earth country) or polygon rings of (longitude, latitude) in
        degrees.
    over_time : str, keyword-only
        With a time span: "mean" (default), "worst", "below" (the share of
        the epochs) or "gap" (the longest time, s, not below).
    time_threshold : float or None, keyword-only
        For over_time "below" and "gap" (default: threshold).
    goal : str or None, keyword-only
        "minimise" or "maximise" the figure for the best design (default:
        maximise a share, else minimise).
    zip : bool, keyword-only
        True: the fields of `vary` vary together, not as a grid.
    threads : int, keyword-only
        Threads over the combinations (0: one per core).
    max_combinations : int, keyword-only
        Refuse a study of more combinations.
    cluster : str or None, keyword-only
        The address of a Dask scheduler (tcp://host:8786) whose workers
        import this package, to run the combinations there (the same
        figures, bit for bit); None runs them here.

    Returns
    -------
    xarray.Dataset
        The varied fields as its dimensions; data variables figure,
        share_below (NaN without a threshold), nodes (in the area), no_fix
        (of those, summed over the epochs), epochs, no_fix_epochs.

    Raises
    ------
    InputError
        Before any work: a field the base does not have, a value the
        library refuses, an empty range, an area holding no node, more
        combinations than max_combinations.
    """
    chosen = make(base, vary, metric=metric, statistic=statistic, percentile=percentile,
                  threshold=threshold, area=area, over_time=over_time,
                  time_threshold=time_threshold, goal=goal, zip=zip, site=site)
    masks = check(chosen, max_combinations)
    return dataset(chosen, run(chosen, threads=threads, masks=masks, cluster=cluster))


# ---- The command line

PARTIAL = ".study.partial.jsonl"  # the finished combinations of a run, as they finish


def _stored(path, fingerprint):
    """The rows a previous run stored, by index: none unless the file is of
    this same study."""
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError:
        return {}
    try:
        header = json.loads(lines[0]) if lines else {}
    except ValueError:
        header = {}
    if not isinstance(header, dict) or header.get("study") != fingerprint:
        raise InputError(f"--resume: {path} holds the combinations of another study (the "
                         f"study or its scenario changed); run without --resume")
    rows = {}
    for line in lines[1:]:
        try:
            record = json.loads(line)
        except ValueError:  # a last line cut by the interrupt: redone
            break
        rows[record["index"]] = record["row"]
    return rows


def summary_line(study, index, row):
    """One line for a combination: its values and its figures."""
    chosen = ", ".join(f"{v.field} = {value_text(value)}"
                       for v, value in zip(study.varied, study.values_of(index)))
    share = study.statistic == "below"
    per_epoch = (f"share of the nodes with {study.metric} below {study.threshold:g} m" if share
                 else f"{study.statistic} {study.metric}")
    value, epochs = row["figure"], row["epochs"]
    if epochs == 1 or study.over_time in ("mean", "worst"):
        shown = f"{100 * value:.1f}%" if share else f"{value:.6g} m"
        text = (f"{per_epoch} {shown}" if epochs == 1 else
                f"{study.over_time} over {epochs} epochs of the {per_epoch}: {shown}")
    elif study.over_time == "below":
        text = (f"{per_epoch} below {study.time_threshold:g} at {100 * value:.1f}% of {epochs} "
                f"epochs")
    else:
        text = (f"{per_epoch} not below {study.time_threshold:g} for at most {value:g} s "
                f"({epochs} epochs)")
    if row["no_fix"]:
        text += f"; {row['no_fix']} of {row['nodes'] * epochs} node-epochs without a fix"
    return f"{chosen}: {text}"


def picture(stream, study, data, chosen, format="png"):
    """A line per figure for one varied field, a heat map for two; the
    best combination marked."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(8, 5), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    label = data["figure"].attrs["long_name"]
    unit = data["figure"].attrs["units"]
    title = textwrap.fill(f"{study.stem}: {label}", 100)
    if len(study.varied) == 1:
        field = study.varied[0].field
        x = data[field].values
        axes.plot(x, data["figure"].values, marker="o", ms=3, label=study.statistic)
        axes.set_xlabel(field)
        axes.set_ylabel(textwrap.fill(f"{label} ({unit})" if unit != "1" else label, 48),
                        fontsize=9)
        if unit == "m" and np.nanmax(data["figure"].values) > 10 * np.nanmin(data["figure"].values):
            axes.set_yscale("log")
        if chosen is not None:
            axes.plot([x[chosen]], [data["figure"].values[chosen]], "r*", ms=12, label="best")
        if not math.isnan(study.threshold) and study.statistic != "below":
            share = axes.twinx()
            share.plot(x, 100 * data["share_below"].values, color="tab:orange",
                       label=f"nodes below {study.threshold:g} m")
            share.set_ylabel(f"nodes below {study.threshold:g} m (%)")
            share.set_ylim(0, 100)
        lines = [line for ax in figure.axes for line in ax.get_lines()]
        axes.legend(lines, [line.get_label() for line in lines], loc="center right")
        axes.grid(alpha=0.3)
    else:
        # Cells in the order of the values, each labelled with its value:
        # lists need not be evenly spaced.
        first, second = study.varied
        values = data["figure"].transpose(first.field, second.field).values
        mesh = axes.pcolormesh(values, cmap="viridis" if study.goal == "minimise" else "viridis_r")
        figure.colorbar(mesh, ax=axes).set_label(
            textwrap.fill(f"{label} ({unit})" if unit != "1" else label, 48), fontsize=9)
        for varied, ticks, names in ((second, axes.set_xticks, axes.set_xlabel),
                                     (first, axes.set_yticks, axes.set_ylabel)):
            every = max(1, len(varied.values) // 12)
            shown = range(0, len(varied.values), every)
            ticks([k + 0.5 for k in shown], [value_text(varied.values[k]) for k in shown])
            names(varied.field)
        if chosen is not None:
            row, column = np.unravel_index(chosen, study.shape)
            axes.plot([column + 0.5], [row + 0.5], "r*", ms=14)
    axes.set_title(title, fontsize=10)
    figure.savefig(stream, format=format, dpi=120)


def siting_picture(stream, study, data, chosen):
    """The figure at every candidate position, drawn on the Earth with the
    best design's platforms and sites (the site where it is best)."""
    from . import plots

    latitude, longitude = (v.field for v in study.varied)
    values = data["figure"].transpose(latitude, longitude).values
    longitudes = np.asarray(data[longitude].values, dtype=float)
    siting = models.GdopMap(np.asarray(data[latitude].values, dtype=float),
                            (longitudes + 180) % 360 - 180, values,
                            np.zeros(values.shape, dtype=np.uint8), longitudes)
    unit = data["figure"].attrs["units"]
    share = dict(levels=[tenth / 10 for tenth in range(11)], formatter=lambda v: f"{v:.0%}") \
        if unit == "1" else {}
    if unit == "s":
        share = dict(formatter=lambda v: f"{v:,.0f} s")
    document = study.document(chosen if chosen is not None else 0)
    # The site's table, or the platform's (a copy of the base's, which
    # keeps its name).
    node = document
    for key in study.varied[0].keys[:2 if study.varied[0].keys[0] == "platforms" else -1]:
        node = node[key]
    node["name"] = "best candidate"
    best = scenarios.parse(document, study.base_path)
    figure = plots.map_figure(best, siting, [], study.metric, label=data["figure"].attrs[
        "long_name"], heading=f"where to put {study.site}: {data['figure'].attrs['long_name']} "
        f"at each candidate ({study.stem}); best marked where the site is", **share)
    plots.save(figure, stream, "png")


def command(arguments, progress):
    """`velmora study STUDY.toml`: every combination's figures, stored as
    they finish, then the table, the Dataset as NetCDF, the picture and
    the best design as a scenario."""
    from .cli import BASE_MEMORY

    chosen, optimiser = load(arguments.study)
    masks = check(chosen, arguments.max_combinations, arguments.memory_limit,
                  arguments.threads or None, BASE_MEMORY)
    output.check_directory(arguments.output)
    stem = Path(arguments.study).stem.removesuffix(".study")  # case.study.toml: case.study.csv
    if optimiser is not None:
        return _optimise_command(arguments, progress, chosen, optimiser, masks, stem)
    partial = Path(arguments.output) / (stem + PARTIAL)
    fingerprint = chosen.fingerprint()
    done = _stored(partial, fingerprint) if arguments.resume else {}
    Path(arguments.output).mkdir(parents=True, exist_ok=True)
    with open(partial, "a" if done else "w", encoding="utf-8") as store:
        if not done:
            store.write(json.dumps({"study": fingerprint}) + "\n")
            store.flush()
        if done:
            progress.say(f"resuming: {len(done)} of {chosen.count} combinations finished before")
        finished = [len(done)]

        def on_row(index, row):
            store.write(json.dumps({"index": index, "row": row}) + "\n")
            store.flush()
            finished[0] += 1
            progress.say(f"[{finished[0]}/{chosen.count}] {summary_line(chosen, index, row)}")
            progress(finished[0], chosen.count)

        try:
            rows = run(chosen, threads=arguments.threads, done=done, on_row=on_row, masks=masks,
                       cluster=arguments.cluster)
        finally:
            progress.finish()
    data = dataset(chosen, rows)
    winner = best(chosen, rows)
    with output.ResultSet(arguments.output, stem, "study",
                          report=lambda path: print(f"wrote {path}", flush=True)) as results:
        with results.writing(".study.csv") as stream:
            write_csv(stream, chosen, rows)
        if "nc" in arguments.formats:
            data.to_netcdf(results.staged_path(".study.nc"))
            results.done(".study.nc")
        if "png" in arguments.formats and chosen.siting:
            with results.writing(".study.png", "wb") as stream:
                siting_picture(stream, chosen, data, winner)
        elif "png" in arguments.formats and not chosen.zip and len(chosen.varied) <= 2:
            with results.writing(".study.png", "wb") as stream:
                picture(stream, chosen, data, winner)
        if winner is not None:
            with results.writing(".best.json") as stream:
                json.dump(best_document(chosen, winner), stream, indent=2)
                stream.write("\n")
    partial.unlink(missing_ok=True)
    if winner is None:
        print("no combination has a figure: no fix anywhere in the area", flush=True)
    else:
        print(f"best ({chosen.goal}): {summary_line(chosen, winner, rows[winner])}", flush=True)


def optimum_picture(stream, study, optimum):
    """The map of the optimum's design, its metric at every node, with its
    sites and platforms; the title names those the optimiser placed."""
    from . import plots

    best = scenarios.parse(study.document_of(optimum.values), study.base_path)
    placed = []
    for field in study.varied:
        node = best.document
        for key in field.keys[:2 if field.keys[0] == "platforms" else 1]:
            node = node[key]
        placed.append(node.get("name", field.field) if isinstance(node, dict) else field.field)
    metric_map = models.metric_map(best.setup, best.area, best.step, study.metric,
                                   memory_limit=math.inf, elevation_mask=best.elevation_mask)
    figure = plots.map_figure(best, metric_map, [], study.metric, heading=(
        f"the optimum of {study.stem}: {_figure_text(study)} over "
        f"{'the map' if study.area is None else study.area_name} {optimum.figure:.4g}"
        f"{'' if study.statistic == 'below' else ' m'}, placed: "
        f"{', '.join(dict.fromkeys(placed))}"))
    plots.save(figure, stream, "png")


def _figure_text(study):
    """The figure as a label says it: "90th percentile GDOP", "share with
    CEP50 below 500 m", "mean GDOP"."""
    label = models.metric_labels()[study.metric]
    if study.statistic == "percentile":
        whole = int(study.percentile) if study.percentile == int(study.percentile) else None
        suffix = ("th" if whole is None or 10 <= whole % 100 <= 20
                  else {1: "st", 2: "nd", 3: "rd"}.get(whole % 10, "th"))
        return f"{study.percentile:g}{suffix} percentile {label}"
    if study.statistic == "below":
        return f"share with {label} below {study.threshold:g} m"
    return f"{study.statistic} {label}"


def path_picture(stream, study, optimum):
    """The optimiser's path: the best figure after each generation."""
    from matplotlib import ticker
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(8, 4.5), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    axes.plot(range(1, len(optimum.path) + 1), [f for f, _ in optimum.path], marker="o", ms=3,
              label="best after each generation")
    axes.axhline(optimum.figure, color="tab:red", lw=1, label="after the local polish")
    label = _figure_text(study)
    axes.set_xlabel("generation")
    axes.xaxis.set_major_locator(ticker.MaxNLocator(integer=True))
    axes.set_ylabel(label + ("" if study.statistic == "below" else " (m)"))
    axes.set_title(f"{study.stem}: {study.goal} the {label}\n" + textwrap.fill(
        "best at " + ", ".join(f"{f} = {v:.6g}" for f, v in zip(optimum.fields, optimum.values)),
        110), fontsize=9)
    axes.ticklabel_format(axis="y", useOffset=False, style="plain")
    axes.grid(alpha=0.3)
    axes.legend()
    figure.savefig(stream, format="png", dpi=120)


def _optimise_command(arguments, progress, chosen, optimiser, masks, stem):
    """The optimiser's run: a line per generation, then its path as CSV
    and a picture, and the best design as a scenario."""
    limit = optimiser["generations"]

    def on_generation(k, figure, values):
        chosen_values = ", ".join(f"{v.field} = {x:.6g}" for v, x in zip(chosen.varied, values))
        progress.say(f"generation {k}: {chosen.statistic} {chosen.metric} {figure:.6g} at "
                     f"{chosen_values}")
        progress(k, limit)

    try:
        optimum = optimise(chosen, seed=optimiser["seed"], generations=limit,
                           population=optimiser["population"],
                           tolerance=optimiser["tolerance"], threads=arguments.threads,
                           on_generation=on_generation, masks=masks)
    finally:
        progress.finish()
    with output.ResultSet(arguments.output, stem, "study",
                          report=lambda path: print(f"wrote {path}", flush=True)) as results:
        with results.writing(".optimise.csv") as stream:
            stream.write("generation,figure," + ",".join(output.csv_text(f)
                                                       for f in optimum.fields) + "\n")
            for k, (figure, values) in enumerate(optimum.path, 1):
                stream.write(",".join([str(k), repr(figure), *map(repr, values)]) + "\n")
            stream.write(",".join(["polished", repr(optimum.figure),
                                   *map(repr, optimum.values)]) + "\n")
        if "png" in arguments.formats:
            with results.writing(".optimise.png", "wb") as stream:
                path_picture(stream, chosen, optimum)
            if math.isfinite(optimum.figure):
                with results.writing(".best.png", "wb") as stream:
                    optimum_picture(stream, chosen, optimum)
        if math.isfinite(optimum.figure):
            document = output.scenario_record(chosen.document_of(optimum.values))
            document["title"] = (f"{document.get('title', chosen.stem)} (optimised: " +
                                 ", ".join(f"{f} = {v!r}" for f, v in
                                           zip(optimum.fields, optimum.values)) + ")")
            with results.writing(".best.json") as stream:
                json.dump(document, stream, indent=2)
                stream.write("\n")
    print(f"optimum ({chosen.goal}, {optimum.evaluations} evaluations): {chosen.statistic} "
          f"{chosen.metric} {optimum.figure:.6g} at " +
          ", ".join(f"{f} = {v:.9g}" for f, v in zip(optimum.fields, optimum.values)), flush=True)


def optimise_study(base, bounds, *, metric="gdop", statistic="mean", percentile=None,
                   threshold=None, area=None, over_time="mean", time_threshold=None, goal=None,
                   seed=0, generations=30, population=10, tolerance=1e-4, threads=0):
    """The fields' values between their bounds that give the best figure:
    scipy's differential evolution, seeded (each generation's candidates
    on the threads), then a Nelder-Mead polish from its best.

    Parameters
    ----------
    base : str, pathlib.Path or dict
        A scenario file, or its decoded document.
    bounds : dict
        {field path: (low, high)}, in the field's unit.
    metric, statistic, percentile, threshold, area, over_time, time_threshold, goal
        The figure and the goal, as study() takes them.
    seed : int, keyword-only
        Of the differential evolution (default 0).
    generations : int, keyword-only
        At most (default 30).
    population : int, keyword-only
        Candidates per field (default 10).
    tolerance : float, keyword-only
        The relative spread of the population that stops it (default 1e-4).
    threads : int, keyword-only
        Threads over the candidates (0: one per core).

    Returns
    -------
    Optimum
        The best values, their figure and the history of the generations.
    """
    settings = _optimiser_settings({"bounds": {f: list(pair) for f, pair in bounds.items()},
                                    "seed": seed, "generations": generations,
                                    "population": population, "tolerance": tolerance})
    chosen = make(base, settings.pop("bounds"), metric=metric, statistic=statistic,
                  percentile=percentile, threshold=threshold, area=area, over_time=over_time,
                  time_threshold=time_threshold, goal=goal)
    masks = check(chosen)
    return optimise(chosen, threads=threads, masks=masks, **settings)
