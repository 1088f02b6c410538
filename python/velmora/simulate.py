"""Monte Carlo fixes: the physical check of the maps and the ellipses.

A GDOP map and an error ellipse predict how fixes scatter. Here the fixes
are made: the measured quantities are formed by forward models of the
measurements themselves (ranges and Doppler shifts, not their derivatives),
with the platforms where they truly are and the measurement noise the
models state; the emitter is then solved for on the ellipsoid with the
nominal platforms, by damped Gauss-Newton. Everything is vectorised over
trials.

A general setup is simulated the same way from its own measurements
(measure_general): ranges, Doppler shifts at the carrier, azimuths and
elevations in each platform's east-north-up frame, each calibrated one
less the same measurement of its reference station; every receiver's own
noise (general_noise), so that differences sharing a receiver share it;
each platform's position and velocity errors; the emitter at its height,
or scattered about it by sigma_height. Its fixes are the weighted least
squares of the measurements' covariance, on the surface or under the
height prior (solve_general).

The verdict judges every figure against its prediction in standard errors:
the RMS of the converged fixes against the GDOP, the share of all fixes
within the median 3-D error that the library's covariance predicts (half,
if the prediction holds; a fix that failed counts as outside) and the
share inside each ellipse that has an outline, counted in the emitter's
tangent plane. The figure farthest from agreement decides, and is named.

    result = simulate(setup, emitter=(110.5, 30.5), trials=4000, seed=1)
    result.verdict, result.median_share, result.coverage[0.5]
"""

import dataclasses
import math

import numpy as np

from . import checks, geodesy, models
from .geodesy import ecef_to_geodetic, geodetic_to_ecef


def surface(points):
    """(x^2 + y^2)/a^2 + z^2/(a^2 (1 - e^2)) - 1: zero on the C++ API's
    ellipsoid (a = geodesy.EARTH_SEMI_MAJOR_AXIS, e^2 =
    geodesy.EARTH_ECCENTRICITY_SQUARED)."""
    a, e2 = geodesy.EARTH_SEMI_MAJOR_AXIS, geodesy.EARTH_ECCENTRICITY_SQUARED
    x, y, z = points[..., 0], points[..., 1], points[..., 2]
    return (x * x + y * y) / a**2 + z * z / (a**2 * (1 - e2)) - 1


def elevation(longitude, latitude, height, targets):
    """Elevation (degrees) of ECEF targets (..., 3) above the horizon of
    geodetic points (degrees, degrees, m): the angle between the line of
    sight and the plane normal to the ellipsoid there. Arrays broadcast."""
    lon, lat = np.radians(longitude), np.radians(latitude)
    up = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon),
                   np.sin(lat) * np.ones_like(lon)], axis=-1)
    line = np.asarray(targets, dtype=float) - np.stack(geodetic_to_ecef(longitude, latitude, height),
                                                       axis=-1)
    sine = np.sum(line * up, axis=-1) / np.linalg.norm(line, axis=-1)
    return np.degrees(np.arcsin(np.clip(sine, -1.0, 1.0)))


def _distance(a, b):
    return np.linalg.norm(a - b, axis=-1)


def doppler(carrier, position, velocity, transmitter):
    """Doppler shift (Hz) received at a platform moving with `velocity`
    from a stationary transmitter: -(f/c) times the platform's speed away
    from the transmitter along the line of sight."""
    line = position - transmitter
    return -(carrier / geodesy.SPEED_OF_LIGHT) * np.sum(velocity * line, axis=-1) / np.linalg.norm(line, axis=-1)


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
    path = geodesy.SPEED_OF_LIGHT * values.get("sigma_time", 0.0)
    per_model = {"2X1D": (path, path), "DTFO": (path, values.get("sigma_freq", 0.0)),
                 "2DFO": (values.get("sigma_freq", 0.0),) * 2}
    return math.sqrt(2) * np.array(per_model[setup.model])


def on_surface(points):
    """The points (..., 3) moved along their radius onto the ellipsoid."""
    return points / np.sqrt(surface(points) + 1)[..., None]


def _jacobian(residual, values, which, step=1.0):
    """Derivatives (n, m, unknowns) of residual(values, which) by central
    differences of `step` in each of the unknowns."""
    columns = []
    for axis in range(values.shape[-1]):
        offset = np.zeros(values.shape[-1])
        offset[axis] = step
        columns.append((residual(values + offset, which)
                        - residual(values - offset, which)) / (2 * step))
    return np.stack(columns, axis=-1)


def _local_frame(points):
    """East, north and up (N, 3 each) of the geodetic frames at ECEF
    points (N, 3): a frame that holds at the poles too."""
    longitude, latitude, _ = ecef_to_geodetic(*np.moveaxis(points, -1, 0))
    lon, lat = np.radians(longitude), np.radians(latitude)
    east = np.stack([-np.sin(lon), np.cos(lon), np.zeros_like(lon)], axis=-1)
    north = np.stack([-np.sin(lat) * np.cos(lon), -np.sin(lat) * np.sin(lon), np.cos(lat)],
                     axis=-1)
    up = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=-1)
    return east, north, up


def _minimised(residual, trials, unknowns, iterations):
    """Offsets (N, unknowns), metres, that bring residual(offsets, which),
    scaled so that its entries are comparable, nearest zero, by damped
    Gauss-Newton (Levenberg-Marquardt) from zero; which of them converged,
    and which of those meet the residuals exactly (see solve)."""
    offsets = np.zeros((trials, unknowns))
    everyone = np.arange(trials)
    damping = np.full(trials, 1e-3)
    scaled = residual(offsets, everyone)
    cost = np.sum(scaled**2, axis=-1)
    converged = np.all(np.abs(scaled) < 1e-4, axis=-1)
    for _ in range(iterations):
        active = np.flatnonzero(~converged & np.isfinite(cost))
        if not active.size:
            break
        rows = _jacobian(residual, offsets[active], active)
        normal = np.swapaxes(rows, -1, -2) @ rows
        diagonal = np.diagonal(normal, axis1=-2, axis2=-1)
        floor = 1e-12 * np.sum(diagonal, axis=-1, keepdims=True)
        damped = normal + (damping[active, None] * np.maximum(diagonal, floor))[..., None] \
            * np.eye(unknowns)
        gradient = np.swapaxes(rows, -1, -2) @ scaled[active][..., None]
        # At the bottom of a fold the residuals stand square to every
        # direction the fix can move in.
        square = (np.linalg.norm(gradient[..., 0], axis=-1) <= 1e-4
                  * np.linalg.norm(rows, axis=(-2, -1)) * np.sqrt(cost[active]))
        converged[active[square]] = True
        try:
            correction = np.linalg.solve(damped, gradient)[..., 0]
        except np.linalg.LinAlgError:
            correction = np.full((active.size, unknowns), np.nan)
        candidate = offsets[active] - correction
        candidate_scaled = residual(candidate, active)
        candidate_cost = np.sum(candidate_scaled**2, axis=-1)
        better = candidate_cost <= cost[active]
        taken = active[better]
        offsets[taken] = candidate[better]
        scaled[taken] = candidate_scaled[better]
        cost[taken] = candidate_cost[better]
        # A short step counts only when it is (nearly) the undamped one:
        # heavy damping shortens any step.
        converged[taken] = (np.all(np.abs(candidate_scaled[better]) < 1e-4, axis=-1)
                            | (np.all(np.abs(correction[better]) < 1e-4, axis=-1)
                               & (damping[taken] < 1)))
        damping[taken] = np.maximum(damping[taken] / 10, 1e-12)
        refused = active[~better]
        damping[refused] *= 10
        # A fix that no step lowers, however short, is at the bottom:
        # the nearest point.
        converged[refused[damping[refused] > 1e16]] = True
    return offsets, converged, np.all(np.abs(scaled) < 1e-4, axis=-1)


def _by_gradient_length(raw, trials, unknowns):
    """raw(values, which) with each measurement scaled by the length of its
    gradient at the start, so that every residual is metres."""
    lengths = np.linalg.norm(_jacobian(raw, np.zeros((trials, unknowns)), np.arange(trials)),
                             axis=-1)
    scale = np.where(lengths > 0, 1 / lengths, 1.0)  # (N, m), m per unit of measurement
    return lambda values, which: raw(values, which) * scale[which]


def solve(setup, measured, platforms, start, iterations=200):
    """Emitters (N, 3) on the ellipsoid whose measurements, made with these
    platforms, are `measured` (N, 2), or come nearest to them; which of
    them converged, and which of those meet the measurements exactly.

    A fix is a point of the tangent plane at `start` (east and north,
    metres, a frame that holds at the poles too) moved along its radius
    onto the ellipsoid. It is found by damped Gauss-Newton
    (Levenberg-Marquardt): each measurement's residual is scaled by the
    length of its gradient at the start, so that both are metres; the
    Jacobian by central differences of the forward model. A step is taken
    only when it lowers the sum of the squared residuals; the damping
    shrinks after each step taken and grows after each refused, so that
    near a singular line, where the undamped step overshoots, the fix
    still walks down. Beyond a fold of the measurements no point meets
    them; the fix is then the nearest. A fix has converged when its
    residuals are below 0.1 mm, or a step taken with little damping is, or
    when no step, however short, lowers them."""
    forward = FORWARD[setup.model]
    sites = site_positions(setup)
    origin = np.array(start, dtype=float)
    east, north, _ = _local_frame(origin)
    trials = origin.shape[0]

    def point(values, which):
        return on_surface(origin[which] + values[:, :1] * east[which]
                          + values[:, 1:] * north[which])

    def residual(values, which):
        return forward(point(values, which), platforms[which], sites, setup.values) - measured[which]

    with np.errstate(all="ignore"):
        offsets, converged, exact = _minimised(_by_gradient_length(residual, trials, 2), trials, 2,
                                               iterations)
        fixes = point(offsets, np.arange(trials))
        converged &= np.all(np.isfinite(fixes), axis=-1)
        exact &= converged
    return fixes, converged, exact


# ---- The general model: its measurements as velmora/general.hpp names
# and signs them, made here from the positions themselves.

def direction(kind, target, position):
    """Azimuth (degrees clockwise from north) or elevation (degrees) of
    ECEF targets (..., 3) seen from ECEF positions (..., 3), in the
    east-north-up frame of each position's geodetic point."""
    east, north, up = _local_frame(np.broadcast_to(position, np.broadcast(target, position).shape))
    line = target - position
    e, n, u = (np.sum(line * axis, axis=-1) for axis in (east, north, up))
    if kind == "azimuth":
        return np.degrees(np.arctan2(e, n))
    return np.degrees(np.arctan2(u, np.hypot(e, n)))


def measure_general(setup, emitter, states):
    """The measurements (..., m) of emitters (..., 3) by platforms in
    `states` (..., k, 6) without noise: tdoa(i, j) the range at j less
    that at i, fdoa(i, j) the Doppler shift at j less that at i,
    azimuth(k) and elevation(k) of the emitter at platform k; a calibrated
    one less the same measurement of its reference station (whose own
    carrier gives its Doppler shifts)."""
    references = [np.stack(geodetic_to_ecef(*site)) for site in setup.references]

    def one(kind, i, j, source, carrier):
        if kind == "tdoa":
            return _distance(states[..., j, :3], source) - _distance(states[..., i, :3], source)
        if kind == "fdoa":
            return (doppler(carrier, states[..., j, :3], states[..., j, 3:], source)
                    - doppler(carrier, states[..., i, :3], states[..., i, 3:], source))
        return direction(kind, source, states[..., i, :3])

    columns = []
    for kind, i, j, reference, _ in setup.measurements:
        value = one(kind, i, j, emitter, setup.frequency)
        if reference >= 0:
            value = value - one(kind, i, j, references[reference],
                                setup.reference_signals[reference][0])
        columns.append(value)
    return np.stack(columns, axis=-1)


def general_noise(setup):
    """(B, sigmas): the measurements' noise is B @ (sigmas * n), n standard
    normal. Each platform's reception of the emitter's signal has its own
    time and frequency noise, which enters every difference it takes part
    in (unless the setup's differences are independent, when each
    measurement has noises of its own); each angle of the emitter its own;
    each reception of a reference station's signal its own, subtracted
    with the reference's measurement."""
    sources = {}

    def add(key, sigma, measurement, coefficient):
        source = sources.setdefault(key, [sigma, {}])
        source[1][measurement] = source[1].get(measurement, 0.0) + coefficient

    for a, (kind, i, j, reference, sigma_angle) in enumerate(setup.measurements):
        own = (a,) if setup.independent_differences else ()
        if kind in ("tdoa", "fdoa"):
            column = 0 if kind == "tdoa" else 1
            scale = geodesy.SPEED_OF_LIGHT if kind == "tdoa" else 1.0
            for k, sign in ((i, -1.0), (j, 1.0)):
                add((kind, -1, k) + own, setup.sigmas[k][column], a, sign * scale)
                if reference >= 0:
                    add((kind, reference, k) + own,
                        setup.reference_signals[reference][1 + column], a, -sign * scale)
        else:
            add((kind, -1, i, a), sigma_angle, a, 1.0)
            if reference >= 0:
                add((kind, reference, i) + own, setup.reference_signals[reference][3], a, -1.0)
    mixing = np.zeros((len(setup.measurements), len(sources)))
    for column, (_, coefficients) in enumerate(sources.values()):
        for a, coefficient in coefficients.items():
            mixing[a, column] = coefficient
    return mixing, np.array([sigma for sigma, _ in sources.values()])


def _wrapped(setup, residuals):
    """Residuals with those of the azimuths in [-180, 180) degrees."""
    azimuths = np.array([m[0] == "azimuth" for m in setup.measurements])
    if azimuths.any():
        residuals = residuals.copy()
        residuals[..., azimuths] = (residuals[..., azimuths] + 180.0) % 360.0 - 180.0
    return residuals


def platform_spread(setup):
    """The standard deviation of each platform's state (k, 6): position
    per axis, m, and velocity per axis, m/s."""
    sigmas = np.array(setup.sigmas, dtype=float)
    return np.repeat(sigmas[:, 2:], 3, axis=1)


def general_covariance(setup, emitter):
    """The covariance of a general setup's measurements at an emitter
    (ECEF, m): the noise, and the platforms' state errors through central
    differences of measure_general."""
    mixing, sigmas = general_noise(setup)
    covariance = (mixing * sigmas**2) @ mixing.T
    nominal = np.array(setup.platforms, dtype=float)
    spread = platform_spread(setup).ravel()
    steps = np.where(np.arange(spread.size) % 6 < 3, 1.0, 1e-3)  # m, m/s
    columns = []
    for index in np.flatnonzero(spread > 0):
        shifted = np.repeat(nominal.ravel()[None], 2, axis=0)
        shifted[0, index] += steps[index]
        shifted[1, index] -= steps[index]
        values = measure_general(setup, emitter, shifted.reshape((2,) + nominal.shape))
        columns.append(spread[index] * _wrapped(setup, values[0] - values[1]) / (2 * steps[index]))
    if columns:
        rows = np.stack(columns, axis=-1)
        covariance = covariance + rows @ rows.T
    return covariance


def surface_height(setup, longitude, latitude):
    """The height of a general setup's emitter surface above the
    ellipsoid, m, at longitudes and latitudes (degrees, arrays): its
    emitter height, or on terrain the bilinear blend of the four DEM posts
    around each point (the posts' heights as read, interpolated here)."""
    terrain = setup.terrain
    if terrain is None:
        return np.broadcast_to(setup.emitter_height, np.shape(longitude))
    posts = terrain.posts
    rows, columns = posts.shape
    x = (np.asarray(longitude) - terrain.west) / (terrain.east - terrain.west) * (columns - 1)
    y = (terrain.north - np.asarray(latitude)) / (terrain.north - terrain.south) * (rows - 1)
    row = np.clip(np.floor(y).astype(int), 0, rows - 2)
    column = np.clip(np.floor(x).astype(int), 0, columns - 2)
    across, down = x - column, y - row
    return ((posts[row, column] * (1 - across) + posts[row, column + 1] * across) * (1 - down) +
            (posts[row + 1, column] * (1 - across) + posts[row + 1, column + 1] * across) * down)


def solve_general(setup, measured, start, iterations=200):
    """Emitters (N, 3) whose measurements (measure_general with the
    setup's platforms) are `measured` (N, m), or come nearest to them in
    the weighted least squares of the measurements' covariance at the
    start (general_covariance, the weights of the fix the library
    predicts); which of them converged, which of those meet the
    measurements exactly. On an exact surface a fix is a point of the
    tangent plane at `start` moved along the normal onto the emitter's
    surface (surface_height); with a height uncertainty it is free in
    three dimensions, its height above the start's held by the prior of
    sigma_height (the library's, along the geodetic up). Solved as solve() does, with the
    measurements whitened by the covariance where it is positive
    definite, scaled by their gradients where not (a fix with as many
    measurements as unknowns, which weights do not move)."""
    origin = np.array(start, dtype=float)
    east, north, up = _local_frame(origin)
    trials = origin.shape[0]
    free = setup.sigma_height > 0
    unknowns = 3 if free else 2
    platforms = np.array(setup.platforms, dtype=float)

    def point(values, which):
        moved = origin[which] + values[:, :1] * east[which] + values[:, 1:2] * north[which]
        if free:
            return moved + values[:, 2:] * up[which]
        longitude, latitude, _ = ecef_to_geodetic(*np.moveaxis(moved, -1, 0))
        return np.stack(geodetic_to_ecef(longitude, latitude,
                                         surface_height(setup, longitude, latitude)), axis=-1)

    def raw(values, which):
        return _wrapped(setup, measure_general(setup, point(values, which), platforms)
                        - measured[which])

    with np.errstate(all="ignore"):
        try:
            factor = np.linalg.cholesky(general_covariance(setup, origin[0]))
            whitening = np.linalg.inv(factor)

            def residual(values, which):
                return raw(values, which) @ whitening.T
        except np.linalg.LinAlgError:
            residual = _by_gradient_length(raw, trials, unknowns)
        if free:
            measurements = residual

            def residual(values, which):
                return np.concatenate([measurements(values, which),
                                       values[:, 2:] / setup.sigma_height], axis=-1)
        offsets, converged, exact = _minimised(residual, trials, unknowns, iterations)
        fixes = point(offsets, np.arange(trials))
        converged &= np.all(np.isfinite(fixes), axis=-1)
    # With more measurements than unknowns the nearest point is the fix.
    rows = len(setup.measurements) + (1 if free else 0)
    return fixes, converged, converged if rows > unknowns else exact & converged


# A figure agrees with its prediction within this many standard errors
# (with four figures an emitter, a prediction that holds fails about once
# in 4000 emitters), or within its floor: 0.1% of the GDOP for the RMS,
# 0.1 percentage point for a share. The floor is below one standard error
# of 10^5 fixes, so it hides nothing they resolve.
AGREEMENT = 4.0
RMS_FLOOR = 0.001  # relative to the GDOP
SHARE_FLOOR = 0.001


@dataclasses.dataclass(frozen=True)
class Figure:
    """One figure of the fixes against the library's prediction of it."""

    name: str  # what it is, e.g. "RMS of the fixes"
    value: float  # as the fixes give it
    predicted: float  # by the library
    error: float  # standard error of value
    floor: float  # below this difference it agrees whatever the standard error
    unit: str  # "m" or "share"
    against: str = ""  # what the prediction is, when it has a name

    @property
    def offset(self):
        """The difference in standard errors."""
        return (self.value - self.predicted) / self.error if self.error > 0 else math.inf

    @property
    def excess(self):
        """The difference against what agreement allows: above 1 disagrees."""
        allowed = max(AGREEMENT * self.error, self.floor)
        return abs(self.value - self.predicted) / allowed if allowed > 0 else math.inf

    @property
    def agrees(self):
        return self.excess <= 1

    def __str__(self):
        value, predicted = ((f"{self.value:.2%}", f"{self.predicted:.0%}") if self.unit == "share"
                            else (f"{self.value:.5g} m", f"{self.predicted:.5g} m"))
        against = f"{self.against} " if self.against else ""
        return (f"{self.name} {value} against {against}{predicted} "
                f"({self.offset:+.1f} standard errors)")


@dataclasses.dataclass(frozen=True)
class Simulation:
    """Fixes of `trials` simulated locations of one emitter, against the
    library's prediction there. verdict is "agrees", "disagrees", "no fix",
    "degenerate" or "not visible"; reason says why in one line, naming the
    figure that decided it."""

    emitter: tuple  # longitude, latitude, degrees
    trials: int
    fixes: np.ndarray  # (N, 3) ECEF, m; NaN where a fix failed
    longitudes: np.ndarray  # (N,) degrees, within 180 of the emitter's
    latitudes: np.ndarray  # (N,) degrees
    converged: np.ndarray  # (N,) bool
    nearest: int  # converged fixes that meet no point exactly: the nearest point
    gdop: float  # the library's, m
    rms: float  # RMS of the converged fixes' 3-D errors, m
    rms_error: float  # its standard error, m
    predicted_median: float  # median 3-D error the covariance predicts, m
    median_share: tuple  # (share of all fixes within it, its standard error)
    outlines: dict  # probability -> the library's outline, 629 x 2 (empty without one)
    problems: dict  # probability -> why the ellipse has no outline ('' with one)
    coverage: dict  # probability -> (share of all fixes inside, standard error); NaN without an outline
    figures: tuple  # every Figure judged
    deciding: Figure  # the figure farthest from agreement (None when none was judged)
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


def inside(ellipse, east, north):
    """Which points, east and north of the emitter (m, in its tangent
    plane), lie inside the ellipse (models.Ellipse)."""
    bearing = math.radians(ellipse.orientation)
    along = east * math.sin(bearing) + north * math.cos(bearing)
    across = east * math.cos(bearing) - north * math.sin(bearing)
    return (along / ellipse.semi_major) ** 2 + (across / ellipse.semi_minor) ** 2 <= 1


def tangent_plane(points, longitude, latitude, origin=None):
    """East and north (m) of ECEF points (N, 3) from `origin` (ECEF, (3,)
    or (N, 3); default the point on the ellipsoid at (longitude,
    latitude)), in the tangent plane there: a frame that holds at the
    poles, where longitudes do not."""
    lon, lat = math.radians(longitude), math.radians(latitude)
    east = np.array([-math.sin(lon), math.cos(lon), 0.0])
    north = np.array([-math.sin(lat) * math.cos(lon), -math.sin(lat) * math.sin(lon),
                      math.cos(lat)])
    if origin is None:
        origin = np.array(geodetic_to_ecef(longitude, latitude, 0.0))
    offsets = points - origin
    return offsets @ east, offsets @ north


# Samples of the predicted error distribution for its median.
PREDICTION_SAMPLES = 200_000


def predicted_median(covariance):
    """Median of the 3-D error |e| for e ~ N(0, covariance), by sampling
    with a fixed seed (the same number every time)."""
    eigenvalues = np.clip(np.linalg.eigvalsh(covariance), 0.0, None)
    normal = np.random.default_rng(0).standard_normal((PREDICTION_SAMPLES, 3))
    return float(np.median(np.sqrt(normal**2 @ eigenvalues)))


def _share(name, hits, probability, trials):
    """The Figure of the share of hits among trials, its standard error
    under the prediction."""
    return Figure(name, float(np.count_nonzero(hits)) / trials, probability,
                  math.sqrt(probability * (1 - probability) / trials), SHARE_FLOOR, "share")


def simulate(setup, emitter, trials, probabilities=(0.5, 0.9), seed=None, elevation_mask=0.0):
    """Simulated fixes of an emitter at (longitude, latitude) degrees,
    compared with the library's GDOP and ellipses there. An emitter that a
    platform cannot see above elevation_mask (degrees) is not simulated."""
    longitude, latitude = checks.vector("emitter", emitter, 2)
    if isinstance(trials, bool) or not isinstance(trials, int) or trials < 10:
        raise checks.InputError(f"trials must be a whole number >= 10, got {checks.describe(trials)}")
    # The library's ellipses, which checks the emitter and the probabilities.
    ellipses = {p: models.ellipse(setup, (longitude, latitude), p, elevation_mask=elevation_mask)
                for p in probabilities}
    outlines = {p: e.outline for p, e in ellipses.items()}
    problems = {p: e.problem for p, e in ellipses.items()}
    largest = ellipses[max(ellipses)]
    fix = largest.fix
    empty = np.empty(0)

    def report(verdict, reason, **found):
        values = dict(fixes=np.empty((0, 3)), longitudes=empty, latitudes=empty,
                      converged=np.zeros(0, bool), nearest=0, rms=math.nan, rms_error=math.nan,
                      predicted_median=math.nan, median_share=(math.nan, math.nan),
                      coverage={p: (math.nan, math.nan) for p in probabilities}, figures=(),
                      deciding=None)
        values.update(found)
        return Simulation((longitude, latitude), trials, gdop=fix.gdop, outlines=outlines,
                          problems=problems, semi_major=largest.semi_major, verdict=verdict,
                          reason=reason, **values)

    general = models._is_general(setup)
    height = float(surface_height(setup, longitude, latitude)) if general else 0.0
    nominal = np.array(setup.platforms, dtype=float)  # (k, 3) or (k, 6)
    # The forward model's own line of sight, independent of the library's.
    seen = elevation(longitude, latitude, height, nominal[:, :3])
    masked = setup.masked if general else (True,) * len(seen)
    hidden = [k for k in range(len(seen)) if masked[k] and not seen[k] >= elevation_mask]
    if hidden:
        return report("not visible", "; ".join(
            f"platform {k + 1} is below the elevation mask of {elevation_mask:g} degrees "
            f"(elevation {seen[k]:.3g} degrees)" for k in hidden) + ": no fix to simulate")
    if not math.isfinite(fix.gdop):
        return report("no fix", "the measurements do not fix the position here "
                                "(singular geometry): nothing to compare")

    random = np.random.default_rng(seed)
    if general:
        start = np.broadcast_to(np.stack(geodetic_to_ecef(longitude, latitude, height)),
                                (trials, 3))
        # The emitter's true height scatters as its prior says.
        truth = np.stack(geodetic_to_ecef(
            longitude, latitude, height + setup.sigma_height * random.standard_normal(trials)),
            axis=-1)
        true_platforms = nominal + platform_spread(setup) * random.standard_normal(
            (trials,) + nominal.shape)
        mixing, sigmas = general_noise(setup)
        measured = (measure_general(setup, truth, true_platforms)
                    + (sigmas * random.standard_normal((trials, sigmas.size))) @ mixing.T)
        fixes, converged, exact = solve_general(setup, measured, start)
    else:
        truth = np.stack(geodetic_to_ecef(longitude, latitude, 0.0))
        values = setup.values
        spread = np.full(nominal.shape, values.get("sigma_pos", 0.0))
        if nominal.shape[1] == 6:
            spread[:, 3:] = values.get("sigma_vel", 0.0)
        true_platforms = nominal + spread * random.standard_normal((trials,) + nominal.shape)
        measured = FORWARD[setup.model](truth, true_platforms, site_positions(setup), values)
        measured = measured + measurement_sigmas(setup) * random.standard_normal((trials, 2))
        fixes, converged, exact = solve(setup, measured,
                                        np.broadcast_to(nominal, (trials,) + nominal.shape),
                                        np.broadcast_to(truth, (trials, 3)))
    truths = np.broadcast_to(truth, (trials, 3))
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
                 converged=converged, nearest=int(np.count_nonzero(converged & ~exact)), rms=rms,
                 rms_error=rms_error)

    if fix.gdop == 0:
        return report("degenerate", f"every error is zero: the fixes are the emitter (largest "
                                    f"miss {np.nanmax(errors):.2g} m)", **found)

    median = predicted_median(fix.covariance)
    # A fix that failed counts as outside every prediction.
    within = np.nan_to_num(errors, nan=np.inf) <= median
    figures = [Figure("the RMS of the fixes", rms, fix.gdop, rms_error, RMS_FLOOR * fix.gdop, "m",
                      "the GDOP"),
               _share("the share within the predicted median error", within, 0.5, trials)]
    median_share = (figures[1].value, figures[1].error)
    coverage = {}
    east, north = tangent_plane(fixes[converged], longitude, latitude, truths[converged])
    for probability, ellipse in ellipses.items():
        coverage[probability] = (math.nan, math.nan)
        if ellipse.has_outline:
            # Only converged fixes can be inside.
            figures.append(_share(f"the share inside the {probability:.0%} ellipse",
                                  inside(ellipse, east, north), probability, trials))
            coverage[probability] = (figures[-1].value, figures[-1].error)
    if not good.size:
        figures = figures[1:]  # no RMS without a fix
    deciding = max(figures, key=lambda figure: figure.excess)
    found.update(predicted_median=median, median_share=median_share, coverage=coverage,
                 figures=tuple(figures), deciding=deciding)
    failures = [str(f) for f in sorted(figures, key=lambda f: -f.excess) if not f.agrees]
    if largest.semi_major > models.largest_flat_semi_major():
        return report("disagrees", f"the linearisation does not hold here: the semi-major axis of "
                                   f"{largest.semi_major:.3g} m is comparable to the Earth's "
                                   f"curvature" + (f"; {failures[0]}" if failures else ""), **found)
    if failures:
        if diverged := _diverged(trials, converged):
            failures.append(f"{diverged} of {trials} fixes did not converge")
        return report("disagrees", "; ".join(failures), **found)
    return report("agrees", f"every figure within {AGREEMENT:g} standard errors of its "
                            f"prediction; the farthest: {deciding}", **found)
