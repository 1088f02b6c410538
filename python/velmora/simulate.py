"""Monte Carlo fixes: the physical check of the maps and the ellipses.

A GDOP map and an error ellipse predict how fixes scatter. Here the fixes
are made: the measured quantities are formed by forward models of the
measurements themselves (ranges and Doppler shifts, not their derivatives),
with the platforms where they truly are and the measurement noise the
models state; the emitter is then solved for on the ellipsoid with the
nominal platforms, by Gauss-Newton. Everything is vectorised over trials.

    result = simulate(setup, emitter=(110.5, 30.5), trials=4000, seed=1)
    result.rms, result.gdop, result.coverage[0.5]
"""

import dataclasses
import math

import numpy as np
from matplotlib.path import Path

from . import checks, models
from .geodesy import SPEED_OF_LIGHT, ecef_to_geodetic, geodetic_to_ecef, surface

def _distance(a, b):
    return np.linalg.norm(a - b, axis=-1)


def doppler(carrier, position, velocity, transmitter):
    """Doppler shift (Hz) received at a platform moving with `velocity`
    from a stationary transmitter: -(f/c) times the platform's speed away
    from the transmitter along the line of sight."""
    line = position - transmitter
    return -(carrier / SPEED_OF_LIGHT) * np.sum(velocity * line, axis=-1) / np.linalg.norm(line, axis=-1)


def measure_2x1d(emitter, platforms, sites, values):
    """Two path differences (m): through platform 1 against platform 2, and
    against the direct path to the ground station, each path through a
    platform calibrated by the reference station's path through it."""
    station, reference = sites["station"], sites["reference"]
    p1, p2 = platforms[..., 0, :3], platforms[..., 1, :3]
    calibrated1 = _distance(p1, emitter) - _distance(p1, reference)
    calibrated2 = _distance(p2, emitter) - _distance(p2, reference)
    return np.stack([calibrated1 - calibrated2, calibrated1 - _distance(station, emitter)], axis=-1)


def measure_dtfo(emitter, platforms, sites, values):
    """Range difference (m) and frequency difference (Hz) between the paths
    to platforms 1 and 2, each calibrated by the same difference of the
    reference station's own carrier."""
    reference = sites["reference"]
    f, f_ref = values["frequency"], values["ref_frequency"]
    (p1, v1), (p2, v2) = [(platforms[..., k, :3], platforms[..., k, 3:]) for k in (0, 1)]
    time = (_distance(p1, emitter) - _distance(p2, emitter)) - (
        _distance(p1, reference) - _distance(p2, reference))
    frequency = (doppler(f, p2, v2, emitter) - doppler(f, p1, v1, emitter)) - (
        doppler(f_ref, p2, v2, reference) - doppler(f_ref, p1, v1, reference))
    return np.stack([time, frequency], axis=-1)


def measure_2dfo(emitter, platforms, sites, values):
    """Two frequency differences (Hz): platforms 2 and 3 against platform 1."""
    f = values["frequency"]
    shifts = [doppler(f, platforms[..., k, :3], platforms[..., k, 3:], emitter) for k in range(3)]
    return np.stack([shifts[1] - shifts[0], shifts[2] - shifts[0]], axis=-1)


FORWARD = {"2X1D": measure_2x1d, "DTFO": measure_dtfo, "2DFO": measure_2dfo}


def site_positions(setup):
    """The setup's stations in ECEF."""
    return {name: geodetic_to_ecef(*site) for name, site in setup.sites.items()}


def measurement_sigmas(setup):
    """Standard deviation of each of the two measured differences: each is a
    difference of two measurements of standard deviation sigma."""
    values = setup.values
    path = SPEED_OF_LIGHT * values.get("sigma_time", 0.0)
    per_model = {"2X1D": (path, path), "DTFO": (path, values.get("sigma_freq", 0.0)),
                 "2DFO": (values.get("sigma_freq", 0.0),) * 2}
    return math.sqrt(2) * np.array(per_model[setup.model])


def solve(setup, measured, platforms, start, iterations=12):
    """Emitters (N, 3) on the ellipsoid whose measurements, made with these
    platforms, are `measured` (N, 2): Gauss-Newton from `start`, the
    surface condition the third equation, the Jacobian by central
    differences of the forward model."""
    forward = FORWARD[setup.model]
    sites = site_positions(setup)
    step = 1.0  # m
    estimate = np.array(start, dtype=float)

    def residual(points):
        return np.concatenate([forward(points, platforms, sites, setup.values) - measured,
                               surface(points)[..., None]], axis=-1)

    for _ in range(iterations):
        jacobian = np.empty(estimate.shape[:-1] + (3, 3))
        for axis in range(3):
            offset = np.zeros(3)
            offset[axis] = step
            jacobian[..., :, axis] = (residual(estimate + offset) - residual(estimate - offset)) / (2 * step)
        correction = np.linalg.solve(jacobian, residual(estimate)[..., None])[..., 0]
        estimate = estimate - correction
        if np.all(np.abs(correction) < 1e-4):
            break
    return estimate


@dataclasses.dataclass(frozen=True)
class Simulation:
    """Fixes of `trials` simulated locations of one emitter."""

    emitter: tuple  # longitude, latitude, degrees
    fixes: np.ndarray  # (N, 3) ECEF, m
    longitudes: np.ndarray  # (N,) degrees
    latitudes: np.ndarray  # (N,) degrees
    gdop: float  # the library's, m
    rms: float  # RMS of the 3-D fix errors, m
    rms_error: float  # its standard error, m
    outlines: dict  # probability -> the library's outline, 629 x 2
    coverage: dict  # probability -> (fraction of fixes inside, standard error)


def inside(outline, longitudes, latitudes):
    """Which points lie inside the outline's first lap."""
    lap = outline[: (len(outline) + 1) // 2]
    return Path(lap).contains_points(np.column_stack([longitudes, latitudes]))


def simulate(setup, emitter, trials, probabilities=(0.5, 0.9), seed=None):
    """Simulated fixes of an emitter at (longitude, latitude) degrees,
    compared with the library's GDOP and outlines there."""
    longitude, latitude = checks.vector("emitter", emitter, 2)
    if isinstance(trials, bool) or not isinstance(trials, int) or trials < 10:
        raise checks.InputError(f"trials must be a whole number >= 10, got {checks.describe(trials)}")
    # The library's outlines, which checks the emitter and the probabilities.
    outlines = {p: models.error_ellipse(setup, (longitude, latitude), p) for p in probabilities}
    random = np.random.default_rng(seed)
    truth = geodetic_to_ecef(longitude, latitude, 0.0)
    nominal = np.array(setup.platforms, dtype=float)  # (k, 3) or (k, 6)
    values = setup.values
    spread = np.full(nominal.shape, values.get("sigma_pos", 0.0))
    if nominal.shape[1] == 6:
        spread[:, 3:] = values.get("sigma_vel", 0.0)
    true_platforms = nominal + spread * random.standard_normal((trials,) + nominal.shape)
    measured = FORWARD[setup.model](truth, true_platforms, site_positions(setup), values)
    measured = measured + measurement_sigmas(setup) * random.standard_normal((trials, 2))
    fixes = solve(setup, measured, np.broadcast_to(nominal, (trials,) + nominal.shape),
                  np.broadcast_to(truth, (trials, 3)))

    squared = np.sum((fixes - truth) ** 2, axis=-1)
    rms = float(np.sqrt(np.mean(squared)))
    rms_error = float(np.std(squared) / math.sqrt(trials) / (2 * rms)) if rms > 0 else 0.0
    fix_longitudes, fix_latitudes, _ = ecef_to_geodetic(fixes)
    coverage = {}
    for probability, outline in outlines.items():
        fraction = float(np.mean(inside(outline, fix_longitudes, fix_latitudes)))
        coverage[probability] = (fraction, math.sqrt(probability * (1 - probability) / trials))
    return Simulation((longitude, latitude), fixes, fix_longitudes, fix_latitudes,
                      models.gdop_at(setup, (longitude, latitude)), rms, rms_error, outlines,
                      coverage)
