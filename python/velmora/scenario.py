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

    epoch = 2024-03-21T18:00:00Z        # UTC: when the platforms are as described
    time = {start = 2024-03-21T18:00:00Z, stop = 2024-03-21T18:20:00Z, step = 30.0}

    [[platforms]]                       # 2 (2X1D, DTFO) or 3 (2DFO); one form each:
    name = "GEO-A"                      # optional
    position = [-7321702.0, 41523434.0, 0.0]   # ECEF, m (a snapshot)
    velocity = [3.0, -1.5, 2.0]                 # ECEF, m/s; not for 2X1D
    # geodetic = {longitude = 118.0, latitude = 24.0, height = 8000.0}
    # velocityEnu = [155.6, 155.6, 0.0]         # m/s east, north, up
    # geostationary = {longitude = 100.0, inclination = 0.05, drift = 0.0}
    # tle = ["1 25544U ...", "2 25544 ..."]
    # kepler = {semiMajorAxis = 7.0e6, eccentricity = 0.001, inclination = 98.0,
    #           raan = 10.0, argumentOfPerigee = 90.0, meanAnomaly = 0.0}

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

Field names are those of the C interface (`velmora models` prints each
model's fields with their units and ranges); the guide (docs/guide/platforms-and-time.md) gives every form
with its units and frames. A bad file raises InputError naming the field
and its value. Instants are UTC seconds (velmora.orbits).
"""

import dataclasses
import json
import sys
import tomllib
from pathlib import Path

import numpy as np

from . import _library, checks, general, geodesy, models, orbits, terrain
from .checks import InputError

@dataclasses.dataclass(frozen=True)
class Emitter:
    name: str
    longitude: float
    latitude: float
    probabilities: tuple


@dataclasses.dataclass(frozen=True)
class Scenario:
    """A scenario file as read (load_scenario, parse_scenario): the system
    to map, where, and what to report.

    Attributes
    ----------
    path : Path
        The file read ("-" for standard input).
    title : str
        The file's title ('' without one).
    setup : models.Setup
        The system at `epoch` (or at rest): its model, platforms, sites and
        standard deviations (s, Hz, m, m/s) and carriers (Hz).
    platform_names, site_names : tuple of str, dict of str to str
        Each platform's name; each site's ("station", "reference").
    area : tuple of float or None
        (latStart, latEnd, lonStart, lonEnd) of [map], degrees; None
        without one.
    step : float or None
        The map's node spacing, degrees; None without [map].
    emitters : tuple of Emitter
        Each emitter's name, longitude and latitude (degrees) and the
        probabilities, in (0, 1), of its error ellipses.
    elevation_mask : float
        Degrees above each emitter's horizon a platform must rise to count.
    warnings : tuple of str
        One line for each value that is valid but probably a mistake.
    epoch : float or None
        The instant the platform descriptions hold at, UTC seconds.
    time : tuple of float or None
        The time span to map: start, stop (UTC seconds) and step (s).
    epochs : tuple of float
        The instants to map, UTC seconds.
    platform_forms, platform_moves : tuple of str, tuple of bool
        How each platform is given ("position", "geodetic",
        "geostationary", "tle" or "kepler") and whether it moves.
    document : dict
        The file as decoded.
    """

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
    # The instant the platform descriptions hold at, UTC seconds: the
    # file's epoch, else its time span's start; None with neither (then
    # no platform moves).
    epoch: float = None
    time: tuple = None  # the file's time span: start, stop (UTC seconds), step (s)
    # The instants to map, UTC seconds: the time span's, else the epoch
    # alone, else none.
    epochs: tuple = ()
    platform_forms: tuple = ()  # "position", "geodetic", "geostationary", "tle" or "kepler"
    platform_moves: tuple = ()  # whether each platform's state changes with the instant
    _parsed: object = dataclasses.field(default=None, repr=False, compare=False)
    document: dict = None  # the file as decoded
    # A general scenario's `signal` and the sigmas it gives (bandwidth,
    # integration_time, snr, receiver_sigma_time/freq of each platform,
    # difference_sigma_time/freq of a pair); None without one.
    signal: dict = None

    @property
    def stem(self):
        """The name of the result files: the file's name without its
        suffix ("scenario" for standard input)."""
        return "scenario" if str(self.path) == "-" else self.path.stem

    def require_map(self, command):
        """InputError unless the scenario has a [map] (which `command` needs)."""
        if self.area is None:
            raise InputError(f"map is missing (the {command} command needs a [map] table)")

    def require_emitters(self, command):
        """InputError unless the scenario has emitters (which `command` needs)."""
        if not self.emitters:
            raise InputError(f"emitters is missing (the {command} command needs [[emitters]])")

    @property
    def model(self):
        """The model's tag: "2X1D", "DTFO", "2DFO" or "general"."""
        return self.setup.model

    def elevation_mask_or(self, mask):
        """The elevation mask, degrees: `mask` when given, else the
        scenario's."""
        return self.elevation_mask if mask is None else mask

    def _at(self, method, instant):
        with checks.native_errors():
            return method(orbits.utc_seconds(instant), orbits.teme_state)

    def setup_at(self, instant):
        """The Setup with every platform where it is at `instant` (UTC
        seconds, an aware datetime or ISO 8601 UTC text): the same model,
        stations, errors and carriers as `setup`, the setup at the epoch.
        A scenario without an epoch has nothing that moves: its `setup`
        at `instant` None (its epoch)."""
        if instant is None and self.epoch is None:
            return self.setup
        system = self._at(self._parsed.system_at, instant)
        if self.model == "general":
            return self.setup.at(system)
        return models.Setup._of(system)

    def setups(self):
        """The Setup at each of the epochs, in their order."""
        return tuple(self.setup_at(instant) for instant in self.epochs)

    def platform_states_at(self, instant):
        """Every platform's ECEF state at `instant`: (x, y, z, vx, vy, vz)
        in m and m/s."""
        return tuple(tuple(state) for state in self._at(self._parsed.platform_states_at, instant))

    def ground_tracks(self, instants=None):
        """Each platform's sub-points at the instants (default: the
        epochs; the epoch alone without them): an array of (longitude,
        latitude, height) rows per platform, degrees and m above the
        ellipsoid."""
        if instants is None:
            instants = self.epochs or (self.epoch or 0.0,)
        states = np.array([self.platform_states_at(instant) for instant in instants], dtype=float)
        return tuple(np.stack(geodesy.ecef_to_geodetic(*states[:, k, :3].T), axis=-1)
                     for k in range(len(self.platform_names)))

    def error_summary(self):
        """The error budget and carriers as the file names them, with units;
        for a general scenario its measurements and the signal's sigmas."""
        if self.model == "general":
            return general.summary(self.setup, self.signal)
        values = self.setup.values
        return ", ".join(f"{q['name']} {values[q['python']]:g} {q['unit']}"
                         for q in models.registry()[self.model]["quantities"])


def _directory(path):
    """The directory the files a scenario names are found in: its own
    (the working directory for standard input)."""
    return "" if str(path) in ("-", "<scenario>") else str(Path(path).parent)


def _scenario(tree, path, document):
    """The Scenario of a decoded document (tree, of the C++ API), every
    field checked there; document is the same as Python decoded it."""
    is_general = isinstance(document, dict) and document.get("model") == "general"
    with checks.native_errors():
        native = _library.native()
        parsed = (native.parse_general_scenario if is_general else native.parse_scenario)(
            tree, orbits.teme_state, _directory(path))
    if is_general:
        dem = None
        if parsed.dem_file:
            dem = terrain.read_dem(parsed.dem_file)
            with checks.native_errors():
                native.require_terrain_covers(parsed, dem)
        setup = general.GeneralSetup(parsed.system, parsed.emitter_height, parsed.sigma_height,
                                     dem)
        sites = {site: name for site, name in zip(setup.sites, parsed.reference_names)}
    else:
        setup = models.Setup._of(parsed.system)
        sites = {site["name"]: name
                 for site, name in zip(models.registry()[setup.model]["sites"], parsed.site_names)}
    emitters = tuple(Emitter(name, longitude, latitude, tuple(probabilities))
                     for name, longitude, latitude, probabilities in parsed.emitters)
    return Scenario(path, parsed.title, setup, tuple(parsed.platform_names), sites, parsed.area,
                    parsed.step if parsed.area is not None else None, emitters,
                    parsed.elevation_mask, tuple(parsed.warnings), parsed.epoch, parsed.time,
                    tuple(parsed.epochs), tuple(parsed.platform_forms),
                    tuple(parsed.platform_moves), parsed, document,
                    parsed.signal if is_general else None)


def parse(document, path=Path("<scenario>")):
    """A Scenario from a decoded file.

    Parameters
    ----------
    document : dict
        The file as tomllib or json decode it.
    path : pathlib.Path
        Where it came from, for the result files' names and the messages.

    Returns
    -------
    Scenario

    Raises
    ------
    InputError
        Naming the first bad field as the file writes it.
    """
    with checks.native_errors():
        tree = _library.native().document(document)
    return _scenario(tree, path, document)


def _read(path):
    """The text of the file, or of standard input for "-"."""
    if str(path) == "-":
        return sys.stdin.read()
    try:
        return path.read_text(encoding="utf-8")
    except OSError as error:
        raise InputError(f"scenario {checks.describe(str(path))} cannot be read: {error.strerror}") from None
    except UnicodeDecodeError:
        raise InputError(f"scenario {checks.describe(str(path))} is not UTF-8 text") from None


def load(path):
    """The Scenario in a file.

    Parameters
    ----------
    path : str or pathlib.Path
        A .toml or .json file (the suffix in any case), or "-" for
        standard input (JSON when it starts with "{", else TOML).

    Returns
    -------
    Scenario
        As parse() gives it; InputError as parse() raises it, or naming
        the file that cannot be read.
    """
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
    if kind == "json":
        # Read by the C++ API, which refuses a key given twice.
        with checks.native_errors(f"scenario {checks.describe(str(path))}"):
            tree = _library.native().parse_json(text)
        return _scenario(tree, path, json.loads(text))
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise InputError(f"scenario {checks.describe(str(path))} is not valid TOML: {error}") from None
    return parse(document, path)
