"""Scenario files: a location system, the area to map and the emitters to
assess, in TOML or JSON.

    model = "DTFO"                      # "2X1D", "DTFO" or "2DFO"
    title = "..."                       # optional
    frequency = 1.0e9                   # Hz, DTFO and 2DFO
    refFrequency = 1.0e9                # Hz, DTFO

    [errors]                            # standard deviations
    sigmaTime = 1.0e-6                  # s, 2X1D and DTFO
    sigmaFreq = 0.01                    # Hz, DTFO and 2DFO
    sigmaPos = 1000.0                   # m, every model
    sigmaVel = 0.01                     # m/s, DTFO and 2DFO

    [[platforms]]                       # 2 (2X1D, DTFO) or 3 (2DFO)
    name = "GEO-A"                      # optional
    position = [-7321702.0, 41523434.0, 0.0]   # ECEF, m
    velocity = [3.0, -1.5, 2.0]                 # ECEF, m/s; not for 2X1D

    [station]                           # 2X1D: receives the emitter directly
    [reference]                         # 2X1D and DTFO
    name = "Shanghai"                   # optional
    longitude = 121.5                   # degrees
    latitude = 31.2                     # degrees
    height = 10.0                       # m

    [map]                               # degrees; for maps
    latStart = 30.0
    latEnd = 31.0
    lonStart = 110.0
    lonEnd = 111.0
    step = 0.01

    [[emitters]]                        # for ellipses
    name = "target"                     # optional
    longitude = 110.5
    latitude = 30.5
    probabilities = [0.5, 0.9]          # of the error ellipses

Field names are those of the C interface. A bad file raises InputError
naming the field and its value.
"""

import dataclasses
import json
import tomllib
from pathlib import Path

from . import checks, models
from .checks import InputError

# File names of the model quantities, and their names in Python.
_ERROR_FIELDS = {"sigmaTime": "sigma_time", "sigmaFreq": "sigma_freq", "sigmaPos": "sigma_pos",
                 "sigmaVel": "sigma_vel"}
_CARRIER_FIELDS = {"frequency": "frequency", "refFrequency": "ref_frequency"}
_FILE_NAMES = {python: file for file, python in (_ERROR_FIELDS | _CARRIER_FIELDS).items()}
_TOP_LEVEL = {"model", "title", "errors", "platforms", "station", "reference", "map", "emitters",
              *_CARRIER_FIELDS}


@dataclasses.dataclass(frozen=True)
class Emitter:
    name: str
    longitude: float
    latitude: float
    probabilities: tuple


@dataclasses.dataclass(frozen=True)
class Scenario:
    path: Path
    title: str
    setup: models.Setup
    platform_names: tuple
    site_names: dict  # "station" / "reference" -> name
    area: tuple  # latStart, latEnd, lonStart, lonEnd, degrees; None without [map]
    step: float  # degrees; None without [map]
    emitters: tuple

    def require_map(self, command):
        if self.area is None:
            raise InputError(f"map is missing (the {command} command needs a [map] table)")

    def require_emitters(self, command):
        if not self.emitters:
            raise InputError(f"emitters is missing (the {command} command needs [[emitters]])")

    @property
    def model(self):
        return self.setup.model

    def error_summary(self):
        """The error budget and carriers as the file names them, with units."""
        values = self.setup.values
        return ", ".join(f"{_FILE_NAMES[name]} {values[name]:g} {models.UNITS[name]}"
                         for name in values)


def _table(name, value):
    if not isinstance(value, dict):
        raise InputError(f"{name} must be a table of fields, got {checks.describe(value)}")
    return value


def _fields(name, table, required, optional=()):
    """table's fields, requiring some and refusing any not known."""
    table = _table(name, table)
    for field in table:
        if field not in required and field not in optional:
            raise InputError(f"{name}.{field} is not a known field (known: "
                             f"{', '.join([*required, *optional])})")
    for field in required:
        if field not in table:
            raise InputError(f"{name}.{field} is missing")
    return table


def _name(path, table, default):
    value = table.get("name", default)
    if not isinstance(value, str):
        raise InputError(f"{path}.name must be text, got {checks.describe(value)}")
    return value


def _site(name, table):
    table = _fields(name, table, ("longitude", "latitude", "height"), ("name",))
    point = checks.geodetic(name, [table["longitude"], table["latitude"], table["height"]])
    return point, _name(name, table, name)


def _list(name, value):
    if not isinstance(value, list):
        raise InputError(f"{name} must be a list, got {checks.describe(value)}")
    return value


def parse(document, path=Path("<scenario>")):
    """A Scenario from the decoded file (a dict)."""
    document = _table("scenario", document)
    for field in document:
        if field not in _TOP_LEVEL:
            raise InputError(f"{field} is not a known field (known: {', '.join(sorted(_TOP_LEVEL))})")
    if "model" not in document:
        raise InputError("model is missing (one of 2X1D, DTFO, 2DFO)")
    model = document["model"]
    if model not in models.MODELS:
        raise InputError(f"model must be one of 2X1D, DTFO, 2DFO, got {checks.describe(model)}")
    spec = models.MODELS[model]

    title = document.get("title", "")
    if not isinstance(title, str):
        raise InputError(f"title must be text, got {checks.describe(title)}")

    platforms = _list("platforms", document.get("platforms", []))
    if len(platforms) != spec.platform_count:
        raise InputError(f"platforms must list {spec.platform_count} platforms for model {model}, "
                         f"got {len(platforms)}")
    states, platform_names = [], []
    for index, table in enumerate(platforms):
        name = f"platforms[{index}]"
        required = ("position", "velocity") if spec.moving else ("position",)
        table = _fields(name, table, required, ("name",))
        state = checks.vector(f"{name}.position", table["position"], 3)
        if spec.moving:
            state += checks.vector(f"{name}.velocity", table["velocity"], 3)
        states.append(state)
        platform_names.append(_name(name, table, f"platform {index + 1}"))

    sites, site_names = {}, {}
    for site in ("station", "reference"):
        if site in spec.sites:
            if site not in document:
                raise InputError(f"{site} is missing (model {model} needs it)")
            sites[site], site_names[site] = _site(site, document[site])
        elif site in document:
            raise InputError(f"{site} is not used by model {model}")

    errors = _fields("errors", document.get("errors", {}),
                     [f for f, p in _ERROR_FIELDS.items() if p in spec.errors])
    values = {_ERROR_FIELDS[f]: checks.sigma(f"errors.{f}", v) for f, v in errors.items()}
    for field, python in _CARRIER_FIELDS.items():
        if python in spec.carriers:
            if field not in document:
                raise InputError(f"{field} is missing (model {model} needs it)")
            values[python] = checks.number(field, document[field])
        elif field in document:
            raise InputError(f"{field} is not used by model {model}")

    area = step = None
    if "map" in document:
        grid = _fields("map", document["map"], ("latStart", "latEnd", "lonStart", "lonEnd", "step"))
        area = checks.area("map", [grid["latStart"], grid["latEnd"], grid["lonStart"],
                                   grid["lonEnd"]])
        step = checks.step("map.step", grid["step"])

    emitters = []
    for index, table in enumerate(_list("emitters", document.get("emitters", []))):
        name = f"emitters[{index}]"
        table = _fields(name, table, ("longitude", "latitude", "probabilities"), ("name",))
        longitude, latitude = checks.emitter(name, [table["longitude"], table["latitude"]])
        probabilities = tuple(
            checks.probability(f"{name}.probabilities[{n}]", p)
            for n, p in enumerate(_list(f"{name}.probabilities", table["probabilities"])))
        if not probabilities:
            raise InputError(f"{name}.probabilities must list at least one probability")
        emitters.append(Emitter(_name(name, table, f"emitter {index + 1}"), longitude, latitude,
                                probabilities))

    setup = models.make_setup(model, states, **sites, **values)
    return Scenario(path, title, setup, tuple(platform_names), site_names, area, step,
                    tuple(emitters))


def load(path):
    """The Scenario in a .toml or .json file."""
    path = Path(path)
    if path.suffix not in (".toml", ".json"):
        raise InputError(f"scenario must be a .toml or .json file, got {checks.describe(str(path))}")
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        raise InputError(f"scenario {str(path)!r} cannot be read: {error.strerror}") from None
    except UnicodeDecodeError:
        raise InputError(f"scenario {str(path)!r} is not UTF-8 text") from None
    try:
        document = tomllib.loads(text) if path.suffix == ".toml" else json.loads(text)
    except (tomllib.TOMLDecodeError, json.JSONDecodeError) as error:
        raise InputError(f"scenario {str(path)!r} is not valid {path.suffix[1:].upper()}: "
                         f"{error}") from None
    return parse(document, path)
