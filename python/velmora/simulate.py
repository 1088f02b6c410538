"""Monte Carlo fixes: the physical check of the maps and the ellipses.

A GDOP map and an error ellipse predict how fixes scatter. Here the fixes
are made: the measured quantities are formed by forward models of the
measurements themselves (ranges and Doppler shifts, not their derivatives),
with the platforms where they truly are and the measurement noise the
models state; the emitter is then solved for on the ellipsoid with the
nominal platforms, by Gauss-Newton. Everything is vectorised over trials.

The verdict rests on shares of the fixes, which a few diverged fixes cannot
inflate: the share within the median 3-D error that the library's
covariance predicts (half of them, if the prediction holds), and the share
inside each ellipse. The RMS is reported beside the GDOP, but not judged.

    result = simulate(setup, emitter=(110.5, 30.5), trials=4000, seed=1)
    result.verdict, result.median_share, result.coverage[0.5]
"""

import dataclasses
import math

import numpy as np
from matplotlib.path import Path

from . import checks, models
from .geodesy import SPEED_OF_LIGHT, ecef_to_geodetic, elevation, geodetic_to_ecef, surface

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
    return {name: np.stack(geodetic_to_ecef(*site)) for name, site in setup.sites.items()}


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
    differences of the forward model. Also which of them converged (the
    last correction below 0.1 mm and finite)."""
    forward = FORWARD[setup.model]
    sites = site_positions(setup)
    step = 1.0  # m
    estimate = np.array(start, dtype=float)

    def residual(points):
        return np.concatenate([forward(points, platforms, sites, setup.values) - measured,
                               surface(points)[..., None]], axis=-1)

    correction = np.full(estimate.shape, np.inf)
    for _ in range(iterations):
        jacobian = np.empty(estimate.shape[:-1] + (3, 3))
        for axis in range(3):
            offset = np.zeros(3)
            offset[axis] = step
            jacobian[..., :, axis] = (residual(estimate + offset) - residual(estimate - offset)) / (2 * step)
        with np.errstate(all="ignore"):
            try:
                correction = np.linalg.solve(jacobian, residual(estimate)[..., None])[..., 0]
            except np.linalg.LinAlgError:
                correction = np.full(estimate.shape, np.nan)
        estimate = estimate - correction
        if np.all(np.abs(correction) < 1e-4):
            break
    converged = np.all(np.abs(correction) < 1e-4, axis=-1) & np.all(np.isfinite(estimate), axis=-1)
    return estimate, converged


@dataclasses.dataclass(frozen=True)
class Simulation:
    """Fixes of `trials` simulated locations of one emitter, against the
    library's prediction there. verdict is "agrees", "disagrees", "no fix",
    "degenerate" or "not visible"; reason says why in one line."""

    emitter: tuple  # longitude, latitude, degrees
    trials: int
    fixes: np.ndarray  # (N, 3) ECEF, m; NaN where a fix failed
    longitudes: np.ndarray  # (N,) degrees, within 180 of the emitter's
    latitudes: np.ndarray  # (N,) degrees
    converged: np.ndarray  # (N,) bool
    gdop: float  # the library's, m
    rms: float  # RMS of the converged fixes' 3-D errors, m
    rms_error: float  # its standard error, m
    predicted_median: float  # median 3-D error the covariance predicts, m
    median_share: tuple  # (share of all fixes within it, its standard error)
    outlines: dict  # probability -> the library's outline, 629 x 2 (empty without one)
    coverage: dict  # probability -> (share of all fixes inside, standard error)
    semi_major: float  # of the largest-probability ellipse, m
    verdict: str
    reason: str

    @property
    def diverged(self):
        return _diverged(self.trials, self.converged)

    @property
    def agrees(self):
        return self.verdict != "disagrees"


def _diverged(trials, converged):
    """How many of the trials' fixes did not converge."""
    return int(trials - np.count_nonzero(converged))


def inside(outline, longitudes, latitudes):
    """Which points lie inside the outline's first lap."""
    lap = outline[: (len(outline) + 1) // 2]
    return Path(lap).contains_points(np.column_stack([longitudes, latitudes]))


# A share agrees with its prediction within this many standard errors, or
# within this absolute margin (what the linearisation may cost).
AGREEMENT = 3.0
MARGIN = 0.01

# Samples of the predicted error distribution for its median.
PREDICTION_SAMPLES = 200_000


def predicted_median(covariance):
    """Median of the 3-D error |e| for e ~ N(0, covariance), by sampling
    with a fixed seed (the same number every time)."""
    eigenvalues = np.clip(np.linalg.eigvalsh(covariance), 0.0, None)
    normal = np.random.default_rng(0).standard_normal((PREDICTION_SAMPLES, 3))
    return float(np.median(np.sqrt(normal**2 @ eigenvalues)))


def _share(hits, probability, trials):
    """(share, its standard error under the prediction, offset in standard
    errors) of hits among trials."""
    share = float(np.count_nonzero(hits)) / trials
    error = math.sqrt(probability * (1 - probability) / trials)
    return share, error, (share - probability) / error


def _agrees(share, probability, error):
    return abs(share - probability) <= max(AGREEMENT * error, MARGIN)


def simulate(setup, emitter, trials, probabilities=(0.5, 0.9), seed=None, elevation_mask=0.0):
    """Simulated fixes of an emitter at (longitude, latitude) degrees,
    compared with the library's GDOP and outlines there. An emitter that a
    platform cannot see above elevation_mask (degrees) is not simulated."""
    longitude, latitude = checks.vector("emitter", emitter, 2)
    if isinstance(trials, bool) or not isinstance(trials, int) or trials < 10:
        raise checks.InputError(f"trials must be a whole number >= 10, got {checks.describe(trials)}")
    # The library's ellipses, which checks the emitter and the probabilities.
    ellipses = {p: models.ellipse(setup, (longitude, latitude), p, elevation_mask=elevation_mask)
                for p in probabilities}
    outlines = {p: e.outline for p, e in ellipses.items()}
    largest = ellipses[max(ellipses)]
    fix = largest.fix
    empty = np.empty(0)

    def report(verdict, reason, **found):
        values = dict(fixes=np.empty((0, 3)), longitudes=empty, latitudes=empty,
                      converged=np.zeros(0, bool), rms=math.nan, rms_error=math.nan,
                      predicted_median=math.nan, median_share=(math.nan, math.nan),
                      coverage={p: (math.nan, math.nan) for p in probabilities})
        values.update(found)
        return Simulation((longitude, latitude), trials, gdop=fix.gdop, outlines=outlines,
                          semi_major=largest.semi_major, verdict=verdict, reason=reason, **values)

    truth = np.stack(geodetic_to_ecef(longitude, latitude, 0.0))
    nominal = np.array(setup.platforms, dtype=float)  # (k, 3) or (k, 6)
    # The forward model's own line of sight, independent of the library's.
    seen = elevation(longitude, latitude, 0.0, nominal[:, :3])
    hidden = [k for k in range(len(seen)) if not seen[k] >= elevation_mask]
    if hidden:
        return report("not visible", "; ".join(
            f"platform {k + 1} is below the elevation mask of {elevation_mask:g} degrees "
            f"(elevation {seen[k]:.3g} degrees)" for k in hidden) + ": no fix to simulate")
    if not math.isfinite(fix.gdop):
        return report("no fix", "the measurements do not fix the position here "
                                "(singular geometry): nothing to compare")

    random = np.random.default_rng(seed)
    values = setup.values
    spread = np.full(nominal.shape, values.get("sigma_pos", 0.0))
    if nominal.shape[1] == 6:
        spread[:, 3:] = values.get("sigma_vel", 0.0)
    true_platforms = nominal + spread * random.standard_normal((trials,) + nominal.shape)
    measured = FORWARD[setup.model](truth, true_platforms, site_positions(setup), values)
    measured = measured + measurement_sigmas(setup) * random.standard_normal((trials, 2))
    fixes, converged = solve(setup, measured, np.broadcast_to(nominal, (trials,) + nominal.shape),
                             np.broadcast_to(truth, (trials, 3)))
    fixes = np.where(converged[:, None], fixes, np.nan)
    errors = np.linalg.norm(fixes - truth, axis=-1)  # NaN where a fix failed

    good = errors[converged]
    squared = good**2
    rms = float(np.sqrt(np.mean(squared))) if good.size else math.nan
    rms_error = float(np.std(squared) / math.sqrt(good.size) / (2 * rms)) if good.size and rms > 0 else 0.0
    fix_longitudes, fix_latitudes, _ = ecef_to_geodetic(*np.moveaxis(np.nan_to_num(fixes), -1, 0))
    # Fixes in the emitter's longitude frame, as its outline is.
    fix_longitudes = longitude + (fix_longitudes - longitude + 180.0) % 360.0 - 180.0
    fix_longitudes = np.where(converged, fix_longitudes, np.nan)
    fix_latitudes = np.where(converged, fix_latitudes, np.nan)
    found = dict(fixes=fixes, longitudes=fix_longitudes, latitudes=fix_latitudes,
                 converged=converged, rms=rms, rms_error=rms_error)

    if fix.gdop == 0:
        return report("degenerate", f"every error is zero: the fixes are the emitter (largest "
                                    f"miss {np.nanmax(errors):.2g} m)", **found)

    median = predicted_median(fix.covariance)
    # A fix that failed counts as outside every prediction.
    within = np.nan_to_num(errors, nan=np.inf) <= median
    median_share = _share(within, 0.5, trials)
    coverage = {}
    failures = []
    for probability, outline in outlines.items():
        if len(outline) and np.all(np.isfinite(outline)):
            # Only converged fixes can be inside.
            hits = inside(outline, fix_longitudes[converged], fix_latitudes[converged])
            share, error, offset = _share(hits, probability, trials)
            coverage[probability] = (share, error)
            if not _agrees(share, probability, error):
                failures.append(f"the {probability:.0%} ellipse holds {share:.2%} of the fixes "
                                f"({offset:+.1f} standard errors)")
        else:
            coverage[probability] = (math.nan, math.nan)
    share, error, offset = median_share
    if not _agrees(share, 0.5, error):
        failures.insert(0, f"{share:.2%} of the fixes lie within the predicted median error of "
                           f"{median:.4g} m ({offset:+.1f} standard errors)")
    found.update(predicted_median=median, median_share=median_share[:2], coverage=coverage)
    if largest.semi_major > models.largest_flat_semi_major():
        return report("disagrees", f"the linearisation does not hold here: the semi-major axis of "
                                   f"{largest.semi_major:.3g} m is comparable to the Earth's "
                                   f"curvature" + (f"; {failures[0]}" if failures else ""), **found)
    if failures:
        if diverged := _diverged(trials, converged):
            failures.append(f"{diverged} of {trials} fixes did not converge")
        return report("disagrees", "; ".join(failures), **found)
    return report("agrees", f"every share within {AGREEMENT:g} standard errors or "
                            f"{MARGIN:.0%} of its prediction", **found)
