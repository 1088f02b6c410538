"""Monte Carlo fixes against the library's maps and ellipses, and the
library's Jacobian rows against finite differences of the forward models."""

import os
import subprocess
import tomllib

import numpy as np
import pytest

import velmora
from velmora import geodesy, models, simulate
import worked
from velmora import validation

LONG = os.environ.get("VELMORA_LONG_SIMULATION") == "1"

# Linearisation allowance on top of three standard errors.
RMS_ALLOWANCE = 0.02  # relative
COVERAGE_ALLOWANCE = 0.01


def expect_agreement(result):
    assert result.verdict == "agrees", result.reason
    assert abs(result.rms - result.gdop) <= 3 * result.rms_error + RMS_ALLOWANCE * result.gdop, (
        result.rms, result.rms_error, result.gdop)
    for probability, (fraction, error) in result.coverage.items():
        assert abs(fraction - probability) <= 3 * error + COVERAGE_ALLOWANCE, (probability, fraction)


@pytest.mark.parametrize("setup, emitter", [
    (worked.setup_2x1d(), (110.5, 30.5)),
    (worked.setup_dtfo(), (110.5, 30.5)),
    (worked.setup_2dfo(), (90.3, 0.4)),
], ids=["2X1D", "DTFO", "2DFO"])
def test_simulated_fixes_scatter_as_predicted(setup, emitter):
    expect_agreement(simulate.simulate(setup, emitter, 3000, seed=20261222))


@pytest.mark.skipif(not LONG, reason="long run: set VELMORA_LONG_SIMULATION=1")
@pytest.mark.parametrize("model", ["2X1D", "DTFO", "2DFO"])
@pytest.mark.parametrize("latitude", [0.0, 30.0, 60.0])
def test_long_simulation_at_every_latitude(model, latitude):
    result = simulate.simulate(validation.around(model, 105.0, latitude), (105.0, latitude), 100000,
                               seed=int(latitude) + 7)
    expect_agreement(result)


# The verdict where a figure decides it, and the frames and solver that
# hold where the plain ones did not: the DTFO sign case, whose 2.3% low
# GDOP 10^5 fixes resolve; a 2DFO emitter 1.1 km from the pole, whose
# ellipse a count in longitude and latitude misjudged (77% in its 90%
# ellipse); the pole itself, where the ellipse has no outline to count
# in; and a 2X1D emitter near a singular line (GDOP 62 km), where the
# undamped solver lost half of the fixes.
@pytest.mark.parametrize("setup, emitter, trials, verdict, deciding", [
    (worked.setup_dtfo(sigma_time=1e-9, sigma_freq=1e-5, sigma_vel=0.0), (110.5, 30.5), 100000,
     "disagrees", "the RMS of the fixes"),
    (validation.around("2DFO", 105.0, 89.99), (105.0, 89.99), 20000, "agrees", None),
    (validation.around("2DFO", 105.0, 90.0), (105.0, 90.0), 20000, "agrees", None),
    (worked.setup_2x1d(), (115.75, 40.5), 2000, "disagrees", None),
], ids=["DTFO-sign", "near-the-pole", "at-the-pole", "near-a-singular-line"])
def test_verdict_judges_every_figure_in_standard_errors(setup, emitter, trials, verdict,
                                                        deciding):
    result = simulate.simulate(setup, emitter, trials, seed=2)
    assert result.verdict == verdict, result.reason
    # The deciding figure is the one farthest from agreement, and is named.
    assert result.deciding is max(result.figures, key=lambda f: f.excess)
    assert (result.deciding.excess > 1) == (verdict == "disagrees")
    assert str(result.deciding) in result.reason
    if deciding:
        assert result.deciding.name == deciding
    assert result.diverged <= 0.02 * trials
    for probability, (share, _) in result.coverage.items():
        # A share is counted exactly for the ellipses with an outline.
        assert np.isfinite(share) == (not result.problems[probability]), probability


def test_fixes_of_a_noiseless_system_are_the_emitter():
    setup = worked.setup_2dfo(sigma_freq=0.0, sigma_pos=0.0, sigma_vel=0.0)
    result = simulate.simulate(setup, (90.3, 0.4), 20, seed=1)
    assert result.rms < 1e-3 and result.gdop == 0.0


def test_simulation_rejects_bad_input():
    with pytest.raises(ValueError, match="trials must be a whole number >= 10, got 3"):
        simulate.simulate(worked.setup_2x1d(), (110, 30), 3)
    with pytest.raises(ValueError, match="probability must lie strictly between 0 and 1"):
        simulate.simulate(worked.setup_2x1d(), (110, 30), 100, probabilities=(1.2,))


# --- The general model: every bundled example, and the features they lack.

GENERAL_EXAMPLES = sorted(worked.EXAMPLES.glob("general-*.toml"))
GENERAL_TRIALS = 40000 if LONG else 2000
# Emitters whose fixes the linear model does not describe, and the figure
# that shows it. Bornholm's bearings cross 180 km out: the 50% ellipse's
# semi-axes are 3.7 km and 13 m, and the fixes follow the time
# difference's hyperbola, which bends 16 m from its tangent 3.7 km along
# it, so that across the axis they spread twice as wide as predicted (the
# RMS holds; with bearings of 0.1 degree the ellipses hold too).
NONLINEAR = {("general-aoa-tdoa", "Bornholm"): "the share inside the 90% ellipse"}


def expect_rms_agreement(result):
    """The RMS of the fixes within three standard errors of the GDOP."""
    assert abs(result.rms - result.gdop) <= 3 * result.rms_error, (
        result.rms, result.rms_error, result.gdop)


@pytest.mark.parametrize("path", GENERAL_EXAMPLES, ids=[p.stem for p in GENERAL_EXAMPLES])
def test_every_general_example_scatters_as_its_map_predicts(path):
    scenario = velmora.load_scenario(path)
    assert scenario.emitters, f"{path.name} has no emitters to simulate"
    for emitter in scenario.emitters:
        result = simulate.simulate(scenario.setup, (emitter.longitude, emitter.latitude),
                                   GENERAL_TRIALS, emitter.probabilities, seed=20261225,
                                   elevation_mask=scenario.elevation_mask)
        assert result.diverged == 0, emitter.name
        expect_rms_agreement(result)
        deciding = NONLINEAR.get((path.stem, emitter.name))
        assert result.verdict == ("disagrees" if deciding else "agrees"), result.reason
        if deciding:
            assert result.deciding.name == deciding


def general_case(name):
    """Setups with the features no bundled example has."""
    if name == "height prior":
        text = (worked.EXAMPLES / "general-ground-tdoa.toml").read_text()
        setup = velmora.parse_scenario(
            tomllib.loads(text.replace("[errors]", "sigmaHeight = 30.0\n\n[errors]"))).setup
        assert setup.sigma_height == 30.0
        return setup, (11.79, 48.35)
    # An aircraft's azimuth and elevation of a ground emitter, both
    # calibrated by a reference station, and a pair's time difference; the
    # differences' noise independent.
    aircraft = (13.0, 55.0, 10000.0)
    states = [np.concatenate([geodesy.geodetic_to_ecef(*aircraft),
                              [150.0, 100.0, 0.0]]),
              np.concatenate([geodesy.geodetic_to_ecef(13.4, 55.3, 9000.0), [0.0, 200.0, 0.0]]),
              np.concatenate([geodesy.geodetic_to_ecef(12.6, 55.2, 8000.0), [0.0, 200.0, 0.0]])]
    setup = velmora.setup_general(
        states, [{"kind": "azimuth", "at": 0, "sigma": 0.2, "calibrate": 0},
                 {"kind": "elevation", "at": 0, "sigma": 0.3, "calibrate": 0},
                 {"kind": "tdoa", "between": (1, 2)}],
        references=[{"longitude": 13.2, "latitude": 55.1, "height": 20.0, "sigma_angle": 0.1}],
        sigma_time=[0.0, 20e-9, 30e-9], sigma_pos=[20.0, 5.0, 5.0], masked=False,
        independent_differences=True)
    return setup, (13.1, 55.05)


@pytest.mark.parametrize("name", ["height prior", "calibrated angles"])
def test_general_features_scatter_as_predicted(name):
    setup, emitter = general_case(name)
    result = simulate.simulate(setup, emitter, GENERAL_TRIALS, seed=5)
    assert result.verdict == "agrees", result.reason
    expect_rms_agreement(result)


def test_general_noise_is_shared_by_the_differences_of_a_receiver():
    scenario = velmora.load_scenario(worked.EXAMPLES / "general-ground-tdoa.toml")
    mixing, sigmas = simulate.general_noise(scenario.setup)
    covariance = (mixing * sigmas**2) @ mixing.T
    munich = (geodesy.SPEED_OF_LIGHT * scenario.signal["receiver_sigma_time"]) ** 2
    # Every difference is against Munich: it shares Munich's noise alone.
    off = covariance[~np.eye(4, dtype=bool)]
    np.testing.assert_allclose(off, munich, rtol=1e-12)
    independent = velmora.setup_general(
        scenario.setup.platforms, [{"kind": "tdoa", "between": (0, k)} for k in range(1, 5)],
        sigma_time=[s[0] for s in scenario.setup.sigmas], independent_differences=True)
    mixing, sigmas = simulate.general_noise(independent)
    np.testing.assert_allclose((mixing * sigmas**2) @ mixing.T, np.diag(np.diag(covariance)),
                               rtol=1e-12)


def test_general_simulation_from_the_command_line(tmp_path):
    done = worked.run("simulate", worked.EXAMPLES / "general-ground-tdoa.toml", "--trials",
                      "500", "--seed", "1", "-o", tmp_path / "out", "--check")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("Munich airport at (11.79, 48.35): agrees")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [
        "general-ground-tdoa.simulate.1.png", "general-ground-tdoa.simulate.2.png"]
    done = worked.run("simulate", worked.EXAMPLES / "general-ground-tdoa.toml", "--trials", "5",
                      "-o", tmp_path / "bad")
    assert (done.returncode, done.stderr) == (
        2, "velmora: error: trials must be a whole number >= 10, got 5\n")
    assert not (tmp_path / "bad").exists()


# --- The library's rows against finite differences of the forward models.

def probe(setup, emitter):
    """H and the error Jacobians the library forms at the emitter."""
    tool = os.environ.get("VELMORA_LINEARISATION_PROBE")
    if not tool:
        pytest.skip("VELMORA_LINEARISATION_PROBE is not set (CTest sets it)")
    values = [v for p in setup.platforms for v in p]
    values += [v for point in setup.sites.values() for v in point]
    values += list(setup.values.values())
    text = subprocess.run([tool, setup.model, *map(repr, (*emitter, *values))], check=True,
                          capture_output=True, text=True).stdout
    rows = {}
    for line in text.splitlines():
        *name, row, x, y, z = line.split()
        rows[(" ".join(name), int(row))] = np.array([float(x), float(y), float(z)])
    return rows


def derivative(function, point, step):
    """Central differences of a vector function, one column per coordinate."""
    columns = []
    for axis in range(len(point)):
        offset = np.zeros(len(point))
        offset[axis] = step
        columns.append((function(point + offset) - function(point - offset)) / (2 * step))
    return np.array(columns).T


def forward_rows(setup, emitter):
    """d(measurements)/d(emitter) with the constraint row, and
    d(measurements)/d(each platform position and velocity), by finite
    differences of the forward model."""
    forward = simulate.FORWARD[setup.model]
    sites = simulate.site_positions(setup)
    platforms = np.array(setup.platforms, dtype=float)
    point = geodesy.geodetic_to_ecef(emitter[0], emitter[1], 0.0)
    rows = {}
    by_emitter = derivative(lambda e: forward(e, platforms, sites, setup.values), point, 1.0)
    surface = derivative(lambda e: np.array([simulate.surface(e)]), point, 1.0)[0]
    rows.update({("H", 0): by_emitter[0], ("H", 1): by_emitter[1],
                 ("H", 2): geodesy.EARTH_SEMI_MAJOR_AXIS * surface})
    for k in range(platforms.shape[0]):
        for kind, columns, step in (("position", slice(0, 3), 1.0), ("velocity", slice(3, 6), 1e-3)):
            if columns.start >= platforms.shape[1]:
                continue

            def moved(values, k=k, columns=columns):
                changed = platforms.copy()
                changed[k, columns] = values
                return forward(point, changed, sites, setup.values)

            jacobian = derivative(moved, platforms[k, columns].copy(), step)
            rows[(f"J {kind} {k + 1}", 0)] = jacobian[0]
            rows[(f"J {kind} {k + 1}", 1)] = jacobian[1]
    return rows


def sign_of(library_row, forward_row):
    """+1 or -1 when the library's row is the forward derivative or its
    negative (to 1e-6 of its size); 0 when both vanish."""
    scale = max(np.linalg.norm(forward_row), np.linalg.norm(library_row))
    if scale == 0:
        return 0
    for sign in (1, -1):
        if np.linalg.norm(library_row - sign * forward_row) <= 1e-6 * scale:
            return sign
    raise AssertionError(f"row {library_row} is neither +- {forward_row}")


# Sign of each library row against the derivative of the measurement:
# (H row 0, H row 1, constraint), and the error Jacobians' rows 0 and 1.
EXPECTED_SIGNS = {
    "2X1D": ((-1, -1, 1), (1, 1)),
    "DTFO": ((-1, 1, 1), (1, 1)),
    "2DFO": ((1, 1, 1), (1, 1)),
}


@pytest.mark.parametrize("setup, emitter", [
    (worked.setup_2x1d(), (110.5, 30.5)),
    (worked.setup_dtfo(), (110.5, 30.5)),
    # A reference carrier far below the emitter's weighs the reference's
    # own Doppler term differently.
    (worked.setup_dtfo(ref_frequency=1e4), (112.0, 28.0)),
    (worked.setup_2dfo(), (90.3, 0.4)),
], ids=["2X1D", "DTFO", "DTFO-low-reference-carrier", "2DFO"])
def test_jacobian_rows_are_the_derivatives_of_the_measurements(setup, emitter):
    library = probe(setup, emitter)
    forward = forward_rows(setup, emitter)
    h_signs = tuple(sign_of(library[("H", row)], forward[("H", row)]) for row in range(3))
    j_signs = {row: set() for row in (0, 1)}
    for (name, row), library_row in library.items():
        if name == "H":
            continue
        if row == 2:
            assert np.all(library_row == 0), name
            continue
        sign = sign_of(library_row, forward[(name, row)])
        if sign:
            j_signs[row].add(sign)
    # Every error Jacobian of a measurement carries the same sign.
    assert all(len(signs) == 1 for signs in j_signs.values()), j_signs
    expected_h, expected_j = EXPECTED_SIGNS[setup.model]
    assert h_signs == expected_h
    assert tuple(signs.pop() for signs in j_signs.values()) == expected_j


def linearised_gdop(setup, emitter):
    """GDOP from the finite-difference linearisation of the forward model:
    what the library's covariance would be with every sign as the
    derivatives have it."""
    forward = forward_rows(setup, emitter)
    emitter_rows = np.array([forward[("H", row)] for row in range(3)])
    covariance = np.diag([*simulate.measurement_sigmas(setup) ** 2, 0.0])
    for (name, row), _ in forward.items():
        if name.startswith("J") and row == 0:
            sigma = setup.values["sigma_pos" if "position" in name else "sigma_vel"]
            column = np.array([forward[(name, 0)], forward[(name, 1)], np.zeros(3)])
            covariance += sigma**2 * column @ column.T
    inverse = np.linalg.inv(emitter_rows)
    return float(np.sqrt(np.trace(inverse @ covariance @ inverse.T)))


@pytest.mark.parametrize("setup, emitter, agrees", [
    (worked.setup_2x1d(), (110.5, 30.5), True),
    (worked.setup_2dfo(), (90.3, 0.4), True),
    (worked.setup_dtfo(sigma_pos=0.0), (110.5, 30.5), True),
    # Platform position errors reach both DTFO measurements; the time rows
    # of H and of the position Jacobians differ in sign, which turns the
    # sign of that cross term of R: the library's GDOP is 2.3% low here.
    (worked.setup_dtfo(sigma_time=1e-9, sigma_freq=1e-5, sigma_vel=0.0), (110.5, 30.5), False),
], ids=["2X1D", "2DFO", "DTFO-no-position-error", "DTFO-position-error"])
def test_library_gdop_against_the_forward_linearisation(setup, emitter, agrees):
    ratio = velmora.gdop_at(setup, emitter) / linearised_gdop(setup, emitter)
    assert (abs(ratio - 1) < 1e-6) == agrees, ratio


def test_the_forward_models_surface_is_the_librarys_ellipsoid():
    """The simulation's fixes are held on the ellipsoid the C++ API
    computes with: its points at height 0 lie on the forward model's
    surface, at the equator, the poles and between, and a point a metre up
    lies off it by 2 / a."""
    latitudes = np.array([-90.0, -45.0, 0.0, 30.0, 89.9, 90.0])
    on = np.stack(geodesy.geodetic_to_ecef(110.0, latitudes, 0.0), axis=-1)
    np.testing.assert_allclose(simulate.surface(on), 0.0, atol=1e-15)
    up = np.stack(geodesy.geodetic_to_ecef(110.0, 0.0, 1.0), axis=-1)
    assert simulate.surface(up) == pytest.approx(2 / geodesy.EARTH_SEMI_MAJOR_AXIS, rel=1e-6)
    with pytest.raises(AttributeError):
        geodesy.EARTH_FLATTENING
