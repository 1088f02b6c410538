"""The general measurement model: 2 to 16 platforms and any list of time
differences, frequency differences and angles of arrival between them.

    setup = setup_general(
        [(0.0, 7378137.4, 0.0, 7000.0, 0.0, 0.0), ...],
        [{"kind": "fdoa", "between": (0, 1)}, {"kind": "fdoa", "between": (0, 2)}],
        sigma_freq=0.7, sigma_pos=10.0, sigma_vel=0.1, frequency=1e9)
    result = gdop_map(setup, area=(0, 1, 90, 91), step=0.01)
    ellipse = ellipse(setup, emitter=(90.5, 0.5), probability=0.5)

models.gdop_map, metric_map, fix_at, ellipse and gdop_at take
a GeneralSetup as they take a Setup. The numbers are the C++ API's
(velmora/general.hpp), the signs of the measurements as it gives them.
"""

import dataclasses

import numpy as np

from . import _library, checks, models
from .checks import InputError

KINDS = ("tdoa", "fdoa", "azimuth", "elevation")
DIFFERENCES = ("tdoa", "fdoa")


class GeneralSetup:
    """A general location system and the emitter's surface. Immutable;
    make one with setup_general (or read a scenario with model =
    "general").

    platforms: each platform's ECEF state (x, y, z, vx, vy, vz), m and
    m/s. measurements: (kind, first, second, reference, sigma_angle) with
    0-based indices, -1 for none. references: (longitude, latitude,
    height) of each reference station. emitter_height, sigma_height: m.
    terrain: the native Terrain the emitter stands on (terrain.read_dem),
    in place of emitter_height, or None.
    """

    __slots__ = ("_system", "emitter_height", "sigma_height", "terrain")

    model = "general"

    def __init__(self, system, emitter_height=0.0, sigma_height=0.0, terrain=None):
        object.__setattr__(self, "_system", system)
        object.__setattr__(self, "emitter_height", float(emitter_height))
        object.__setattr__(self, "sigma_height", float(sigma_height))
        object.__setattr__(self, "terrain", terrain)

    def at(self, system):
        """The same surface over another system (the platforms elsewhere)."""
        return GeneralSetup(system, self.emitter_height, self.sigma_height, self.terrain)

    def __setattr__(self, name, value):
        raise AttributeError(f"a GeneralSetup cannot be changed: {name}")

    @property
    def platforms(self):
        """Each platform's ECEF state (x, y, z, vx, vy, vz), m and m/s."""
        return tuple(tuple(state) for state in self._system.platforms)

    @property
    def measurements(self):
        """Each measurement as the native system holds it: kind, the
        platforms by index, the calibrating reference (-1: none) and an
        angle's sigma, degrees."""
        return tuple(tuple(m) for m in self._system.measurements)

    @property
    def independent_differences(self):
        """Whether every measurement's noise is independent of the others'
        (else differences sharing a receiver share its noise)."""
        return self._system.independent_differences

    @property
    def sigmas(self):
        """Each platform's (sigma_time s, sigma_freq Hz, sigma_pos m,
        sigma_vel m/s)."""
        return tuple(tuple(sigmas) for sigmas in self._system.sigmas)

    @property
    def masked(self):
        """Whether each platform must see the emitter above the mask."""
        return tuple(self._system.masked)

    @property
    def frequency(self):
        """The emitter's carrier, Hz."""
        return self._system.frequency

    @property
    def reference_signals(self):
        """Each reference station's (frequency Hz, sigma_time s, sigma_freq
        Hz, sigma_angle degrees)."""
        return tuple(tuple(signal) for signal in self._system.reference_signals)

    @property
    def references(self):
        """Each reference station's (longitude, latitude, height), degrees
        and m."""
        return tuple(tuple(point) for point in self._system.references)

    @property
    def sites(self):
        """Each reference station by number, as the pictures mark sites."""
        return {f"reference {k + 1}": point for k, point in enumerate(self.references)}

    def __repr__(self):
        return (f"GeneralSetup({len(self.platforms)} platforms, "
                f"{len(self.measurements)} measurements, {len(self.references)} references)")


def _per_platform(name, value, count):
    """A standard deviation for every platform: one for all, or one each;
    named as the caller gave it."""
    values = np.broadcast_to(np.asarray(value, dtype=float), (count,)) \
        if np.ndim(value) == 0 else np.asarray(value, dtype=float)
    if values.shape != (count,):
        raise InputError(f"{name} must be one number or {count} (one per platform), got "
                         f"{checks.describe(value)}")
    for k, v in enumerate(values):
        where = name if np.ndim(value) == 0 else f"{name}[{k}]"
        if not np.isfinite(v) or v < 0:
            raise InputError(f"{where} must be >= 0 (a standard deviation), got {v:g}")
    return [float(v) for v in values]


def _index(name, value, count, what):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) \
            or not 0 <= value < count:
        raise InputError(f"{name} must be the index of one of the {count} {what}, got "
                         f"{checks.describe(value)}")
    return int(value)


def _measurement(name, entry, platforms, references):
    """(kind, first, second, reference, sigma_angle) of a measurement
    given as a dict like a scenario's, with indices for names."""
    if not isinstance(entry, dict):
        raise InputError(f"{name} must be a dict, got {checks.describe(entry)}")
    known = {"kind", "between", "at", "sigma", "calibrate"}
    for key in entry:
        if key not in known:
            raise InputError(f"{name}.{key} is not a known field (known: "
                             f"{', '.join(sorted(known))})")
    kind = entry.get("kind")
    if kind not in KINDS:
        raise InputError(f"{name}.kind must be one of {', '.join(KINDS)}, got "
                         f"{checks.describe(kind)}")
    reference = -1
    if "calibrate" in entry:
        reference = _index(f"{name}.calibrate", entry["calibrate"], references, "references")
    if kind in DIFFERENCES:
        between = entry.get("between")
        if not isinstance(between, (tuple, list)) or len(between) != 2:
            raise InputError(f"{name}.between must be 2 platform indices, got "
                             f"{checks.describe(between)}")
        first, second = (_index(f"{name}.between[{n}]", between[n], platforms, "platforms")
                         for n in range(2))
        return kind, first, second, reference, 0.0
    if "sigma" not in entry:
        raise InputError(f"{name}.sigma is missing (degrees)")
    return (kind, _index(f"{name}.at", entry.get("at"), platforms, "platforms"), -1, reference,
            checks.real(f"{name}.sigma", entry["sigma"]))


def _reference(name, entry):
    """(longitude, latitude, height, frequency, sigma_time, sigma_freq,
    sigma_angle) of a reference station given as a dict."""
    if not isinstance(entry, dict):
        raise InputError(f"{name} must be a dict, got {checks.describe(entry)}")
    fields = ("longitude", "latitude", "height", "frequency", "sigma_time", "sigma_freq",
              "sigma_angle")
    for key in entry:
        if key not in fields:
            raise InputError(f"{name}.{key} is not a known field (known: {', '.join(fields)})")
    for key in fields[:3]:
        if key not in entry:
            raise InputError(f"{name}.{key} is missing")
    return tuple(checks.real(f"{name}.{key}", entry.get(key, 0.0)) for key in fields)


def setup_general(platforms, measurements, *, references=(), frequency=0.0, sigma_time=0.0,
                  sigma_freq=0.0, sigma_pos=0.0, sigma_vel=0.0, masked=True,
                  independent_differences=False, emitter_height=0.0, sigma_height=0.0,
                  terrain=None):
    """A GeneralSetup.

    Parameters
    ----------
    platforms : array_like, shape (n, 6)
        Each platform's ECEF state (x, y, z in m, vx, vy, vz in m/s),
        2 <= n <= 16.
    measurements : sequence of dict
        Each {"kind": "tdoa" | "fdoa", "between": (i, j)} (the value at
        platform j less that at platform i) or {"kind": "azimuth" |
        "elevation", "at": k, "sigma": degrees}, optionally with
        "calibrate": r, the index of the reference station whose same
        measurement is subtracted.
    references : sequence of dict
        Each reference station: "longitude", "latitude" (degrees),
        "height" (m), and optionally "frequency" (Hz, its carrier, needed
        to calibrate an fdoa), "sigma_time" (s), "sigma_freq" (Hz),
        "sigma_angle" (degrees): the noise of each reception of it.
    frequency : float
        The emitter's carrier, Hz; non-zero where an fdoa is measured.
    sigma_time, sigma_freq, sigma_pos, sigma_vel : float or array_like
        Each platform's time noise (s), frequency noise (Hz), position
        error (m per axis) and velocity error (m/s per axis): one value
        for all, or one per platform.
    masked : bool or sequence of bool
        Whether a platform must see the emitter above the elevation mask.
    independent_differences : bool
        False: differences sharing a receiver share its noise. True: every
        measurement's noise independent, as the defined models take it.
    emitter_height, sigma_height : float
        The emitter's height above the ellipsoid and its uncertainty, m.
    terrain : Terrain or None
        The DEM the emitter stands on (terrain.read_dem), interpolated at
        each node in place of emitter_height.

    Returns
    -------
    GeneralSetup

    Raises
    ------
    InputError
        Naming the argument at fault (``measurements[1].between[0]``).
    """
    states = np.asarray(platforms, dtype=float)
    if states.ndim != 2 or states.shape[1] != 6:
        raise InputError(f"platforms must be n states of 6 numbers (x, y, z, vx, vy, vz), got "
                         f"shape {states.shape}")
    count = states.shape[0]
    sigmas = list(zip(*(_per_platform(name, value, count) for name, value in
                        (("sigma_time", sigma_time), ("sigma_freq", sigma_freq),
                         ("sigma_pos", sigma_pos), ("sigma_vel", sigma_vel)))))
    masks = [bool(masked)] * count if isinstance(masked, (bool, np.bool_)) else list(masked)
    if len(masks) != count:
        raise InputError(f"masked must be one bool or {count}, got {checks.describe(masked)}")
    stations = [_reference(f"references[{r}]", entry) for r, entry in enumerate(references)]
    entries = [_measurement(f"measurements[{a}]", entry, count, len(stations))
               for a, entry in enumerate(measurements)]
    system = models._call(_library.native().GeneralSystem, [tuple(s) for s in states], sigmas,
                          [bool(m) for m in masks], stations, entries,
                          checks.real("frequency", frequency), bool(independent_differences))
    if terrain is not None and not isinstance(terrain, _library.native().Terrain):
        raise InputError(f"terrain must be a Terrain (terrain.read_dem) or None, got "
                         f"{checks.describe(terrain)}")
    return GeneralSetup(system, checks.real("emitter_height", emitter_height),
                        checks.real("sigma_height", sigma_height), terrain)


def metric_map(setup, nodes, metric, probability, threads, mask, progress):
    """The models.GdopMap of a metric of a GeneralSetup over a grid; hidden
    holds the platforms below the mask as bits of a uint16 (bit k for
    platform k + 1)."""
    values, hidden, native = models._call(_library.native().general_metric_map, setup._system,
                                          nodes, metric, probability, setup.emitter_height,
                                          setup.sigma_height, setup.terrain, threads, mask,
                                          progress)
    return models.GdopMap(nodes.latitudes, nodes.output_longitudes, values, hidden,
                          nodes.longitudes, native)


def full_budget(setup, nodes, threads, mask, progress):
    """(the models.GdopMap of a GeneralSetup over a grid, {kind: the map of
    that kind's GDOP}), in one pass."""
    values, hidden, native, kinds = models._call(
        _library.native().general_budget_map, setup._system, nodes, setup.emitter_height,
        setup.sigma_height, setup.terrain, threads, mask, progress)
    total = models.GdopMap(nodes.latitudes, nodes.output_longitudes, values, hidden,
                           nodes.longitudes, native)
    return total, {kind: models._map_of(nodes, part) for kind, part in kinds}


def error_ellipse(setup, longitude, latitude, probability, mask):
    """The native ellipse dict of a GeneralSetup at an emitter."""
    return models._call(_library.native().general_error_ellipse, setup._system, longitude,
                        latitude, probability, setup.emitter_height, setup.sigma_height,
                        setup.terrain, mask)


@dataclasses.dataclass(frozen=True)
class GeneralBudget:
    """The error budget of a general fix at an emitter: its models.Fix
    (fix.gdop the total, m), the GDOP each kind of error gives it (m, by
    kind, every platform together) and each kind's share at each platform
    (m, by kind, then by platform index). Each part is the spread of its
    errors through the fix made with all of them, so the squares add up
    exactly: the platforms' of a kind to the kind's, the kinds' to the
    total. NaN where there is no fix."""

    fix: object
    parts: dict
    platforms: dict

    def columns(self, names):
        """Every part by one name: the kinds', then "<kind> at <platform
        name>" for each kind's platforms; names are the platforms'."""
        return {**self.parts, **{f"{kind} at {names[k]}": gdop
                                 for kind, shares in self.platforms.items()
                                 for k, gdop in shares.items()}}


def budget_at(setup, longitude, latitude, mask):
    """The GeneralBudget of a GeneralSetup at an emitter (degrees), the
    mask in degrees."""
    fix, kinds, platforms = models._call(_library.native().general_budget_at, setup._system,
                                         longitude, latitude, setup.emitter_height,
                                         setup.sigma_height, setup.terrain, mask)
    shares = {kind: {} for kind, _, _ in kinds}
    for kind, platform, gdop in platforms:
        shares[kind][platform] = gdop
    return GeneralBudget(models._fix(fix), {kind: gdop for kind, _, gdop in kinds}, shares)


def signal_line(signal):
    """The sigmas a scenario's signal buys, in one line."""
    return (f"signal: bandwidth {signal['bandwidth']:g} Hz, integration {signal['integration_time']:g}"
            f" s, SNR {signal['snr']:g} gives each receiver sigmaTime "
            f"{signal['receiver_sigma_time']:.4g} s and sigmaFreq {signal['receiver_sigma_freq']:.4g}"
            f" Hz, a difference {signal['difference_sigma_time']:.4g} s and "
            f"{signal['difference_sigma_freq']:.4g} Hz")


def _dem_name(terrain):
    """The file a Terrain was read from (read_dem), else its field."""
    path = getattr(terrain, "path", None)
    return path.name if path is not None else terrain.field


def summary(setup, signal=None):
    """The measurements of a GeneralSetup, its surface and the signal's
    sigmas, in one line."""
    kinds = [m[0] for m in setup.measurements]
    counted = ", ".join(f"{kinds.count(kind)} {kind}" for kind in KINDS if kind in kinds)
    calibrated = sum(1 for m in setup.measurements if m[3] >= 0)
    text = (f"{len(setup.platforms)} platforms, {counted}"
            + (f" ({calibrated} calibrated)" if calibrated else "")
            + (", independent differences" if setup.independent_differences
               else ", shared receiver noise")
            + (f", emitter on the DEM {_dem_name(setup.terrain)}" if setup.terrain is not None
               else f", emitter {setup.emitter_height:g} m above the ellipsoid")
            + (f" (sigma {setup.sigma_height:g} m)" if setup.sigma_height else ""))
    return text + (f"; {signal_line(signal)}" if signal else "")
