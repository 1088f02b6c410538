"""The general model through Python and the command line: scenarios with
model = "general", setup_general, and their bad input."""

import numpy as np
import pytest

import velmora
from worked import EXAMPLES, LEO1, LEO2, LEO3, edited, run, scenario_file

GENERAL_2DFO = (EXAMPLES / "general-2dfo.toml").read_text()
GROUND = (EXAMPLES / "general-ground-tdoa.toml").read_text()
HYBRID = (EXAMPLES / "general-aoa-tdoa.toml").read_text()
GEO = (EXAMPLES / "general-geo-dtfo.toml").read_text()


def npz_map(path, tmp_path, metric="gdop"):
    done = run("map", path, "-o", tmp_path, "--formats", "npz", "--metric", metric)
    assert done.returncode == 0, done.stderr
    with np.load(tmp_path / f"{path.stem}.map.npz") as archive:
        return archive["gdop"]


@pytest.mark.parametrize("metric", ["gdop", "cep50", "semimajor"])
def test_the_2dfo_preset_maps_as_the_defined_model(metric, tmp_path):
    defined = npz_map(EXAMPLES / "2dfo.toml", tmp_path, metric)
    general = npz_map(EXAMPLES / "general-2dfo.toml", tmp_path, metric)
    assert defined.shape == general.shape
    # Well conditioned: a fix, and within a hundred times the best.
    conditioned = np.isfinite(defined) & (defined < 100 * np.nanmin(defined))
    assert conditioned.mean() > 0.9
    relative = np.abs(general[conditioned] / defined[conditioned] - 1)
    assert relative.max() < 1e-9


def test_shared_noise_of_the_reference_platform_changes_the_preset():
    # Two differences against LEO 1 share its noise: a different map.
    independent = velmora.load_scenario(EXAMPLES / "general-2dfo.toml")
    document = dict(independent.document, independentDifferences=False)
    shared = velmora.parse_scenario(document)
    centre = (90.5, 0.5)
    ratio = (velmora.fix_at(shared.setup, centre).gdop
             / velmora.fix_at(independent.setup, centre).gdop)
    assert 0.5 < ratio < 0.99


@pytest.mark.parametrize("name", ["general-ground-tdoa.toml", "general-aoa-tdoa.toml",
                                  "general-geo-dtfo.toml", "general-2dfo.toml"])
def test_each_example_maps_and_its_map_holds_the_fix_at_the_emitters(name, tmp_path):
    scenario = velmora.load_scenario(EXAMPLES / name)
    assert scenario.model == "general"
    result = velmora.gdop_map(scenario.setup, scenario.area, scenario.step)
    assert np.isfinite(result.gdop).mean() > 0.99
    for emitter in scenario.emitters:
        # The emitters lie on nodes of the bundled maps.
        row = int(np.argmin(np.abs(result.latitudes - emitter.latitude)))
        column = int(np.argmin(np.abs(result.longitudes - emitter.longitude)))
        fix = velmora.fix_at(scenario.setup, (emitter.longitude, emitter.latitude))
        assert fix.exists
        # The node's latitude is accumulated step by step, the emitter's
        # written: a few ulps apart, which the geostationary pair's long
        # baselines magnify.
        assert result.gdop[row, column] == pytest.approx(fix.gdop, rel=1e-8)
    done = run("ellipse", EXAMPLES / name, "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / f"{(EXAMPLES / name).stem}.ellipses.geojson").exists()


def test_the_signal_gives_the_sigmas_and_the_map_prints_them(tmp_path):
    done = run("map", EXAMPLES / "general-ground-tdoa.toml", "-o", tmp_path, "--formats", "npz")
    assert done.returncode == 0, done.stderr
    line = next(text for text in done.stdout.splitlines() if text.startswith("signal:"))
    # Stein's bound of a flat 1 MHz spectrum over 1 ms at an SNR of 10:
    # sigma_t^2 = 1 / (2 beta^2 B T snr) each, beta = pi B / sqrt(3).
    beta = np.pi * 1e6 / np.sqrt(3)
    assert f"sigmaTime {1 / np.sqrt(2 * beta**2 * 1e3 * 10):.4g} s" in line
    # Weilheim keeps its own 20 ns; the signal's sigma is everyone else's.
    loud = velmora.parse_scenario(dict(velmora.load_scenario(
        EXAMPLES / "general-ground-tdoa.toml").document, signal={
            "bandwidth": 1e6, "integrationTime": 1e-3, "snr": 1000.0}))
    quiet = velmora.load_scenario(EXAMPLES / "general-ground-tdoa.toml")
    airport = (11.79, 48.35)
    assert velmora.fix_at(loud.setup, airport).gdop < velmora.fix_at(quiet.setup, airport).gdop


def test_setup_general_is_the_scenario_it_describes():
    scenario = velmora.load_scenario(EXAMPLES / "general-2dfo.toml")
    setup = velmora.setup_general(
        [LEO1, LEO2, LEO3], [{"kind": "fdoa", "between": (0, 1)},
                             {"kind": "fdoa", "between": (0, 2)}],
        sigma_freq=1.0, sigma_pos=10.0, sigma_vel=0.1, frequency=1e9,
        independent_differences=True)
    for emitter in scenario.emitters:
        here = (emitter.longitude, emitter.latitude)
        expected = velmora.ellipse(scenario.setup, here, 0.9)
        got = velmora.ellipse(setup, here, 0.9)
        assert got.fix.gdop == expected.fix.gdop
        assert np.array_equal(got.outline, expected.outline)
    # And the defined model's own numbers, to rounding.
    defined = velmora.ellipse(velmora.load_scenario(EXAMPLES / "2dfo.toml").setup,
                              (90.5, 0.5), 0.9)
    assert velmora.ellipse(setup, (90.5, 0.5), 0.9).semi_major == pytest.approx(
        defined.semi_major, rel=1e-12)


def test_setup_general_angles_height_and_calibration():
    station = velmora.geodetic_to_ecef(10.0, 50.0, 100.0)
    other = velmora.geodetic_to_ecef(10.5, 50.0, 100.0)
    platforms = [(*station, 0, 0, 0), (*other, 0, 0, 0)]
    bearings = [{"kind": "azimuth", "at": 0, "sigma": 1.0},
                {"kind": "azimuth", "at": 1, "sigma": 1.0}]
    setup = velmora.setup_general(platforms, bearings, masked=False)
    emitter = (10.25, 50.3)
    fix = velmora.fix_at(setup, emitter)
    assert fix.exists and fix.hidden == 0
    # One degree at about 35 km: some 600 m per bearing.
    assert 300 < fix.gdop < 2000
    # An emitter on a mountain top moves the fix; a prior on the height
    # of a metre hardly differs from the exact surface.
    high = velmora.setup_general(platforms, bearings, masked=False, emitter_height=2000.0)
    assert velmora.fix_at(high, emitter).gdop != fix.gdop
    prior = velmora.setup_general(platforms, bearings, masked=False, sigma_height=1e-3)
    assert velmora.fix_at(prior, emitter).gdop == pytest.approx(fix.gdop, rel=1e-6)
    # A bearing calibrated by a noiseless reference: the platform's position
    # error cancels near it.
    reference = [{"longitude": 10.25, "latitude": 50.3, "height": 0.0}]
    raw = velmora.setup_general(platforms, bearings, masked=False, sigma_pos=500.0,
                                references=reference)
    calibrated = velmora.setup_general(
        platforms, [dict(b, calibrate=0) for b in bearings], masked=False, sigma_pos=500.0,
        references=reference)
    assert velmora.fix_at(calibrated, emitter).gdop < velmora.fix_at(raw, emitter).gdop


@pytest.mark.parametrize("arguments, expected", [
    ({"measurements": [{"kind": "tdoa", "between": (0, 3)}]}, "measurements[0].between[1]"),
    ({"measurements": [{"kind": "chirp", "between": (0, 1)}]}, "measurements[0].kind"),
    ({"measurements": [{"kind": "azimuth", "at": 0}]}, "measurements[0].sigma is missing"),
    ({"measurements": [{"kind": "tdoa", "between": (0, 0)}]}, "measurements[0]"),
    ({"sigma_time": [1e-9, 1e-9]}, "sigma_time must be one number or 3"),
    ({"sigma_pos": -1.0}, "sigma_pos must be >= 0"),
    ({"frequency": 0.0, "measurements": [{"kind": "fdoa", "between": (0, 1)}]}, "frequency"),
], ids=["unknown platform", "unknown kind", "angle without sigma", "with itself",
        "sigma per platform", "negative sigma", "fdoa without carrier"])
def test_setup_general_names_the_bad_argument(arguments, expected):
    values = {"platforms": [LEO1, LEO2, LEO3],
              "measurements": [{"kind": "tdoa", "between": (0, 1)}]} | arguments
    with pytest.raises(velmora.InputError, match="^" + expected.replace("[", r"\[")
                       .replace("]", r"\]")):
        velmora.setup_general(values.pop("platforms"), values.pop("measurements"), **values)


def only_the_first(table, text):
    """The text with only the first of its [[table]] entries, each a block
    of lines."""
    head, first, *others = text.split(f"[[{table}]]")
    return head + f"[[{table}]]" + first + others[-1].split("\n\n", 1)[1]


BAD_GENERAL = [
    ("measurements[0].between[1] must name one of the platforms",
     edited('between = ["LEO 1", "LEO 2"]', 'between = ["LEO 1", "LEO 9"]', GENERAL_2DFO)),
    ("measurements[1].between must name two different platforms",
     edited('between = ["LEO 1", "LEO 3"]', 'between = ["LEO 3", "LEO 3"]', GENERAL_2DFO)),
    ("frequency is missing: an fdoa needs the emitter's carrier",
     edited("frequency = 1.0e9", "", GENERAL_2DFO)),
    ("measurements[0] must be between platforms not both at rest",
     edited("velocity = [0.0, 0.0, 7000.0]", "velocity = [0.0, 0.0, 0.0]",
            edited("velocity = [7000.0, 0.0, 0.0]", "velocity = [0.0, 0.0, 0.0]", GENERAL_2DFO))),
    ("errors.sigmaPos must be >= 0", edited("sigmaPos = 10.0", "sigmaPos = -10.0", GENERAL_2DFO)),
    ("platforms[4].sigmaTime must be >= 0",
     edited("sigmaTime = 20.0e-9", "sigmaTime = -20.0e-9", GROUND)),
    ("measurements[0].sigma must be >= 0", edited("sigma = 1.0 ", "sigma = -1.0 ", HYBRID)),
    ("measurements must number at least 2", only_the_first("measurements", GROUND)),
    ("platforms must list 2 to 16 platforms for model general, got 1",
     only_the_first("platforms", GROUND)),
    ("measurements[0].calibrate must name one of the references",
     edited('calibrate = "Shanghai"', 'calibrate = "Beijing"', GEO)),
    ("references[0].frequency is missing: measurements[1], an fdoa, is calibrated by it",
     edited('calibrate = "Chongqing"', 'calibrate = "Shanghai"', GEO)),
    ("measurements[0].between does not go with kind azimuth",
     edited('at = "DF Rostock"', 'between = ["DF Rostock", "aircraft west"]', HYBRID)),
    ("signal.snr must be a finite power ratio > 0",
     edited("snr = 10.0", "snr = -10.0", GROUND)),
    ("errors.sigmaTime and signal both give the receivers' sigmas",
     edited("sigmaPos = 1.0 ", "sigmaTime = 1e-9\nsigmaPos = 1.0 ", GROUND)),
    ("refFrequency is not a known field of model general",
     edited("frequency = 1.0e9 ", "refFrequency = 1.0e9\nfrequency = 1.0e9 ", GEO)),
]


@pytest.mark.parametrize("expected, text", BAD_GENERAL, ids=[e for e, _ in BAD_GENERAL])
def test_bad_general_scenario_is_one_line_and_status_2(expected, text, tmp_path):
    out = tmp_path / "out"
    done = run("map", scenario_file(tmp_path, text, "bad.toml"), "-o", out)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("velmora: error: " + expected), done.stderr
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
    assert not out.exists() or not any(out.iterdir()), "files written for a bad scenario"


def test_budget_of_a_general_scenario_per_kind_and_platform(tmp_path):
    done = run("budget", EXAMPLES / "general-ground-tdoa.toml", "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    header = next(line for line in lines if line.lstrip().startswith("source"))
    assert header.split()[-5:] == ["Munich", "Freising", "Augsburg", "Rosenheim", "Weilheim"]
    assert sum(1 for line in lines if line.lstrip().startswith("time noise")) == 2
    # The CSV holds every part (to 9 digits), and the squares add up: the
    # platforms' to their kind's, the kinds' to the GDOP.
    table = np.genfromtxt(tmp_path / "general-ground-tdoa.budget.csv", delimiter=",",
                          names=True, dtype=None, encoding="utf-8")
    names = table.dtype.names
    kinds = [n for n in names[4:-1] if "_at_" not in n]
    assert kinds == ["time_noise_m", "platform_position_m"]
    for row in table:
        total = row["GDOP_m"] ** 2
        assert sum(row[k] ** 2 for k in kinds) == pytest.approx(total, rel=1e-8)
        for kind in kinds:
            shares = [row[n] ** 2 for n in names if n.startswith(kind[:-2] + "_at_")]
            assert len(shares) == 5
            assert sum(shares) == pytest.approx(row[kind] ** 2, rel=1e-8)
    assert (tmp_path / "general-ground-tdoa.budget.png").stat().st_size > 0
    scenario = velmora.load_scenario(EXAMPLES / "general-ground-tdoa.toml")
    # The map of each kind: their squares add up to the total's.
    total, kinds = velmora.models.full_budget(scenario.setup, scenario.area, 0.05)
    assert list(kinds) == ["time noise", "platform position"]
    squares = sum(part.gdop**2 for part in kinds.values())
    assert np.isfinite(total.gdop).all()
    np.testing.assert_allclose(squares, total.gdop**2, rtol=1e-10)
    budget = velmora.budget_at(scenario.setup, (11.79, 48.35))
    assert budget.fix.gdop == pytest.approx(table["GDOP_m"][0], rel=1e-8)
    assert budget.parts["time noise"] == pytest.approx(table["time_noise_m"][0], rel=1e-8)


def test_budget_of_a_general_scenario_without_a_fix_and_bad_input(tmp_path):
    # LEO 2 is below a mask of 70 degrees.
    done = run("budget", EXAMPLES / "general-2dfo.toml", "-o", tmp_path / "out",
               "--elevation-mask", "70")
    assert done.returncode == 0, done.stderr
    assert "centre at (90.5, 0.5): no fix: platform 2 is below the elevation mask" in done.stdout
    row = (tmp_path / "out" / "general-2dfo.budget.csv").read_text().splitlines()[1]
    assert set(row.split(",")[3:-1]) == {"nan"}
    text = edited("latitude = 55.15", "latitude = 95.15", HYBRID)
    done = run("budget", scenario_file(tmp_path, text, "bad.toml"), "-o", tmp_path / "bad")
    assert done.returncode == 2
    assert done.stderr.startswith("velmora: error: emitters[0].latitude") and \
        done.stderr.count("\n") == 1, done.stderr
    assert not (tmp_path / "bad").exists()


def test_a_time_span_maps_the_general_system_where_its_platforms_then_are(tmp_path):
    text = edited("epoch = 2024-03-21T12:00:00Z",
                  "time = {start = 2024-03-21T12:00:00Z, stop = 2024-03-21T12:20:00Z, "
                  "step = 600.0}", HYBRID)
    path = scenario_file(tmp_path, text, "flight.toml")
    done = run("map", path, "-o", tmp_path / "out", "--formats", "npz")
    assert done.returncode == 0, done.stderr
    scenario = velmora.load_scenario(path)
    with np.load(tmp_path / "out" / "flight.epochs.npz") as archive:
        stack = archive["gdop"]
        assert stack.shape[0] == 3
        for index, instant in enumerate(archive["epochs"]):
            alone = velmora.gdop_map(scenario.setup_at(float(instant)), scenario.area,
                                     scenario.step)
            np.testing.assert_array_equal(stack[index], alone.gdop[::-1])
    # The aircraft fly 264 km in the span: the maps differ.
    assert not np.allclose(stack[0], stack[-1], equal_nan=True)
