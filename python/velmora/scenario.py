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
import sys
import tomllib
from pathlib import Path

from . import _library, checks, models
from .checks import InputError

# File names of the model quantities, and their names in Python.
_ERROR_FIELDS = {"sigmaTime": "sigma_time", "sigmaFreq": "sigma_freq", "sigmaPos": "sigma_pos",
                 "sigmaVel": "sigma_vel"}
_CARRIER_FIELDS = {"frequency": "frequency", "refFrequency": "ref_frequency"}
_FILE_NAMES = {python: file for file, python in (_ERROR_FIELDS | _CARRIER_FIELDS).items()}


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
    elevation_mask: float = 0.0  # degrees
    warnings: tuple = ()  # one line each: plausible, but probably a mistake
    document: dict = None  # the file as decoded

    @property
    def stem(self):
        """The name of the result files: the file's name without its
        suffix ("scenario" for standard input)."""
        return "scenario" if str(self.path) == "-" else self.path.stem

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


def _scenario(tree, path, document):
    """The Scenario of a decoded document (tree, of the C++ API), every
    field checked there; document is the same as Python decoded it."""
    native = _library.native()
    try:
        parsed = native.parse_scenario(tree)
    except native.FieldError as error:
        raise InputError(str(error)) from None
    setup = models.Setup._of(parsed.system)
    sites = {site: getattr(parsed, f"{site}_name") for site in models.MODELS[setup.model].sites}
    emitters = tuple(Emitter(name, longitude, latitude, tuple(probabilities))
                     for name, longitude, latitude, probabilities in parsed.emitters)
    return Scenario(path, parsed.title, setup, tuple(parsed.platform_names), sites, parsed.area,
                    parsed.step if parsed.area is not None else None, emitters,
                    parsed.elevation_mask, tuple(parsed.warnings), document)


def parse(document, path=Path("<scenario>")):
    """A Scenario from the decoded file (a dict, as tomllib or json give it)."""
    native = _library.native()
    try:
        tree = native.document(document)
    except native.FieldError as error:
        raise InputError(str(error)) from None
    return _scenario(tree, path, document)


def _read(path):
    """The text of the file, or of standard input for "-"."""
    if str(path) == "-":
        return sys.stdin.read()
    try:
        return path.read_text(encoding="utf-8")
    except OSError as error:
        raise InputError(f"scenario {str(path)!r} cannot be read: {error.strerror}") from None
    except UnicodeDecodeError:
        raise InputError(f"scenario {str(path)!r} is not UTF-8 text") from None


def load(path):
    """The Scenario in a .toml or .json file (the suffix in any case), or
    on standard input for "-" (JSON when it starts with "{", else TOML)."""
    path = Path(path) if str(path) != "-" else "-"
    if path == "-":
        text = _read(path)
        kind = "json" if text.lstrip().startswith("{") else "toml"
        path = Path("-")
    else:
        kind = path.suffix.lower().lstrip(".")
        if kind not in ("toml", "json"):
            raise InputError(f"scenario must be a .toml or .json file, got "
                             f"{checks.describe(str(path))}")
        text = _read(path)
    native = _library.native()
    if kind == "json":
        # Read by the C++ API, which refuses a key given twice.
        try:
            tree = native.parse_json(text)
        except native.FieldError as error:
            if error.field:
                raise InputError(str(error)) from None
            raise InputError(f"scenario {str(path)!r} {error}") from None
        return _scenario(tree, path, json.loads(text))
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise InputError(f"scenario {str(path)!r} is not valid TOML: {error}") from None
    return parse(document, path)
