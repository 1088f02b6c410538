"""The command line on the bundled scenarios and on bad input of every kind."""

import io
import json
import struct

import numpy as np
import pytest

from velmora import cli, output, plots, scenario as scenarios
import worked
from worked import DTFO, EXAMPLES, edited, run, scenario_file

BUNDLED = sorted(EXAMPLES.glob("*.toml")) + sorted(EXAMPLES.glob("*.json"))


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", header[16:24])


def test_bundled_scenarios_cover_every_model():
    assert {scenarios.load(path).model for path in BUNDLED} == {"2X1D", "DTFO", "2DFO", "general"}


@pytest.mark.parametrize("path", [p for p in BUNDLED if "east-asia" not in p.name],
                         ids=lambda p: p.name)
def test_map_writes_every_result(path, tmp_path):
    done = run("map", path, "-o", tmp_path, "--svg")
    assert done.returncode == 0, done.stderr
    stem = tmp_path / path.stem
    for suffix in (".map.csv", ".map.npz", ".tif", ".hidden.tif", ".contours.geojson",
                   ".ellipses.csv", ".ellipses.geojson", ".png", ".svg"):
        assert (tmp_path / (path.stem + suffix)).is_file(), suffix
    # 11 inches wide at 120 dpi; as high as the map's shape needs.
    width, height = png_size(stem.with_suffix(".png"))
    assert width == 1320 and 500 <= height <= 1000, (width, height)
    archive = np.load(stem.with_suffix(".map.npz"))
    table = np.loadtxt(stem.with_suffix(".map.csv"), delimiter=",", skiprows=1)
    gdop = archive["gdop"]
    assert table.shape == (gdop.size, 4)
    # The CSV runs from the south row, the archive (like the GeoTIFF) from the north.
    np.testing.assert_allclose(table[:, 2], gdop[::-1].ravel(), rtol=1e-8)
    np.testing.assert_array_equal(table[:, 3], archive["hidden"][::-1].ravel())
    assert archive["latitudes"][0] > archive["latitudes"][-1]
    contours = json.loads(stem.with_suffix(".contours.geojson").read_text())
    assert contours["features"] and all(f["geometry"]["type"] == "MultiLineString"
                                        for f in contours["features"])
    ellipses = json.loads(stem.with_suffix(".ellipses.geojson").read_text())
    ring = ellipses["features"][0]["geometry"]["coordinates"][0]
    assert ring[0] == ring[-1] and len(ring) == 316
    assert not list(tmp_path.glob(".*")), "staging files left behind"


def test_worked_example_through_the_files(tmp_path):
    """The 2X1D worked example written as JSON: the CSV holds its numbers."""
    path = scenario_file(tmp_path, json.dumps({
        "model": "2X1D", "errors": {"sigmaTime": 1e-7, "sigmaPos": 100.0},
        "platforms": [{"position": list(worked.RELAY1)}, {"position": list(worked.RELAY2)}],
        "station": {"longitude": 116.3, "latitude": 39.9, "height": 50.0},
        "reference": {"longitude": 121.5, "latitude": 31.2, "height": 10.0},
        "map": {"latStart": 30, "latEnd": 31, "lonStart": 110, "lonEnd": 111, "step": 1}}),
        "worked.json")
    done = run("map", path, "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    table = np.loadtxt(tmp_path / "worked.map.csv", delimiter=",", skiprows=1)
    np.testing.assert_allclose(table[:, 2], [219.819236, 217.11893, 221.912486, 218.777602],
                               rtol=3e-9)


def test_a_dotted_scenario_name_keeps_all_of_it(tmp_path):
    path = scenario_file(tmp_path, (EXAMPLES / "2dfo.toml").read_text(), "design.v1.2.toml")
    done = run("ellipse", path, "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "design.v1.2.ellipses.csv").is_file()
    assert not (tmp_path / "design.v1.ellipses.csv").exists()


def test_ellipse_and_budget_commands(tmp_path):
    done = run("ellipse", EXAMPLES / "2dfo.toml", "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    assert "GDOP 723.759 m" in done.stdout
    outlines = np.genfromtxt(tmp_path / "2dfo.ellipses.csv", delimiter=",", skip_header=1,
                             usecols=(1, 2, 3, 4, 5))
    # One closed ring of 316 points per outline, as the GeoJSON has it.
    assert outlines.shape == (3 * 316, 5)
    geojson = json.loads((tmp_path / "2dfo.ellipses.geojson").read_text())
    for number, feature in enumerate(geojson["features"]):
        ring = outlines[316 * number:316 * (number + 1)]
        assert np.all(ring[:, 1] == 0) and list(ring[:, 2]) == list(range(316))
        np.testing.assert_allclose(ring[:, 3:], feature["geometry"]["coordinates"][0],
                                   rtol=1e-11)
        np.testing.assert_array_equal(ring[0, 3:], ring[-1, 3:])

    done = run("budget", EXAMPLES / "dtfo.toml", "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    assert "measurement noise" in done.stdout and "platform velocity" in done.stdout
    assert png_size(tmp_path / "dtfo.budget.png")[0] == 1440
    budget = np.genfromtxt(tmp_path / "dtfo.budget.csv", delimiter=",", skip_header=1,
                           usecols=(3, 4, 5, 6))
    np.testing.assert_allclose(budget[:, 1:] ** 2 @ np.ones(3), budget[:, 0] ** 2, rtol=1e-4)


@pytest.mark.parametrize("sigma_time, unit", [(1e-6, "km"), (1e-9, "m")],
                         ids=["levels in km", "levels in m"])
def test_the_colour_bar_names_the_unit_of_its_ticks(sigma_time, unit):
    """The DTFO example's GDOP is about 41 km; with 1 ns timing and every
    other error a thousandth, a few hundred metres."""
    import velmora
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    import tomllib

    text = edited("sigmaTime = 1.0e-6", f"sigmaTime = {sigma_time!r}")
    if unit == "m":
        for old, new in (("sigmaFreq = 0.01", "sigmaFreq = 1e-5"),
                         ("sigmaPos = 1000.0", "sigmaPos = 1.0"),
                         ("sigmaVel = 0.01", "sigmaVel = 1e-5")):
            text = edited(old, new, text)
    scenario = scenarios.parse(tomllib.loads(text))
    gdop_map = velmora.gdop_map(scenario.setup, scenario.area, 0.05)
    figure = plots.map_figure(scenario, gdop_map, [])
    FigureCanvasAgg(figure).draw()
    bar = next(axes for axes in figure.axes if axes.get_ylabel().startswith("GDOP"))
    assert bar.get_ylabel() == f"GDOP [{unit}]"
    ticks = [label.get_text() for label in bar.get_yticklabels()]
    # Bare numbers in that unit, none of them carrying a unit of its own.
    assert ticks and all(not text.endswith("m") for text in ticks), ticks
    scale = 1000 if unit == "km" else 1
    values = [float(text.replace(",", "")) * scale for text in ticks]
    assert min(values) >= np.nanmin(gdop_map.gdop) * 0.5 and max(values) <= np.nanmax(
        gdop_map.gdop) * 2, (values, np.nanmin(gdop_map.gdop))
    title = figure._suptitle.get_text()
    assert "DTFO" in title and f"sigmaTime {sigma_time:g} s" in title


BAD_SCENARIOS = [
    ('model must be one of 2X1D, DTFO, 2DFO, general, got "TDOA"', edited('model = "DTFO"', 'model = "TDOA"')),
    ("model is missing", edited('model = "DTFO"', "")),
    ("errors.sigmaVel is missing", edited("sigmaVel = 0.01", "")),
    ("errors.sigmaSpin is not a known field", edited("sigmaVel = 0.01", "sigmaVel = 0.01\nsigmaSpin = 1")),
    ('errors.sigmaTime must be a number, got "fast"', edited("sigmaTime = 1.0e-6", 'sigmaTime = "fast"')),
    ("errors.sigmaPos must be finite, got NaN", edited("sigmaPos = 1000.0", "sigmaPos = nan")),
    ("errors.sigmaFreq must be >= 0", edited("sigmaFreq = 0.01", "sigmaFreq = -0.01")),
    ("platforms[0].velocity must hold 3 numbers, got 2",
     edited("velocity = [3.0, -1.5, 2.0]", "velocity = [3.0, -1.5]")),
    ("platforms[1].position[2] must be finite, got Infinity",
     edited("[-14766144.0, 39493846.0, 0.0]", "[-14766144.0, 39493846.0, inf]")),
    ("platforms must list 2 platforms for model DTFO, got 1",
     edited('[[platforms]]\nname = "relay B"\nposition = [-14766144.0, 39493846.0, 0.0]\n'
            'velocity = [-2.5, 1.0, -3.0]\n', "")),
    ("map.step must be > 0 degrees, got 0", edited("step = 0.01", "step = 0.0")),
    ("map.step must be > 0 degrees, got -0.5", edited("step = 0.01", "step = -0.5")),
    ("map.latEnd must be >= latStart", edited("latEnd = 31.0", "latEnd = 29.0")),
    ("more than the memory limit", edited("step = 0.01", "step = 0.00001")),
    ("emitters[1].probabilities[1] must lie strictly between 0 and 1, got 1.5",
     edited("probabilities = [0.5, 0.9]", "probabilities = [0.5, 1.5]")),
    ("emitters[0].probabilities[0] must lie strictly between 0 and 1, got 0",
     edited("probabilities = [0.5]", "probabilities = [0.0]")),
    ("reference.latitude is missing", edited("latitude = 31.2", "")),
    ("station is not used by model DTFO", DTFO + "\n[station]\nlongitude = 1\nlatitude = 2\nheight = 3\n"),
    ("is not valid TOML", edited("[map]", "[map")),
]


@pytest.mark.parametrize("expected, text", BAD_SCENARIOS, ids=[e for e, _ in BAD_SCENARIOS])
def test_bad_scenario_is_one_line_and_status_2(expected, text, tmp_path):
    out = tmp_path / "out"
    done = run("map", scenario_file(tmp_path, text, "bad.toml"), "-o", out)
    assert done.returncode == 2
    assert expected in done.stderr
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
    assert not out.exists() or not any(out.iterdir()), "files written for a bad scenario"


@pytest.mark.parametrize("arguments, expected", [
    (["map", "missing.toml"], "cannot be read"),
    (["map", "scenario.yaml"], "must be a .toml or .json file"),
    (["frobnicate", "x.toml"], "invalid choice: 'frobnicate'"),
    (["map"], "the following arguments are required: scenario"),
    (["map", str(EXAMPLES / "dtfo.toml"), "--threads", "many"], "must be a whole number"),
    (["map", str(EXAMPLES / "dtfo.toml"), "--memory-limit", "-4"], "must be > 0 MiB"),
    (["ellipse", "NOEMITTERS"], "emitters is missing"),
    (["map", str(EXAMPLES / "dtfo.toml"), "--projection", "conic"],
     "argument --projection: invalid choice: 'conic'"),
], ids=["missing file", "unknown format", "unknown command", "no scenario", "bad threads",
        "bad memory limit", "no emitters", "unknown projection"])
def test_bad_command_line_is_one_line_and_status_2(arguments, expected, tmp_path):
    if "NOEMITTERS" in arguments:
        path = scenario_file(tmp_path, DTFO.split("[[emitters]]")[0], "no-emitters.toml")
        arguments = [arguments[0], str(path)]
    done = run(*arguments, "-o", tmp_path / "out", cwd=tmp_path)
    assert done.returncode == 2, done.stderr
    assert expected in done.stderr
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr


def test_failed_write_leaves_no_partial_file(tmp_path, monkeypatch):
    def broken_csv(stream, *_arguments, **_keywords):
        stream.write("half a line")
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(output, "write_map_csv", broken_csv)
    status = cli.main(["map", str(EXAMPLES / "2x1d.toml"), "-o", str(tmp_path)])
    assert status == 1
    assert list(tmp_path.iterdir()) == []


class Terminal(io.StringIO):
    def __init__(self, terminal):
        super().__init__()
        self.terminal = terminal

    def isatty(self):
        return self.terminal


@pytest.mark.parametrize("terminal", [True, False])
def test_progress_bar_only_on_a_terminal(terminal):
    stream = Terminal(terminal)
    progress = cli.Progress("map", stream)
    progress.started -= 10  # as if the map had already taken a while
    progress(50, 100)
    progress(100, 100)
    progress.finish()
    text = stream.getvalue()
    # Finished, the bar is wiped: nothing of it stays below the last line.
    assert ("100%" in text and text.split("\r")[-2].strip() == "" and text.endswith("\r")
            ) if terminal else text == ""


def test_progress_covers_every_stage_and_lines_print_above_it(capsys):
    stream = Terminal(True)
    progress = cli.Progress("map", stream, stages={"computing": 3.0, "writing csv": 1.0})
    progress.started -= 10
    progress(1, 1)  # the computation done: three quarters of the job
    assert stream.getvalue().endswith(" 75%")
    progress.stage("writing csv")
    progress.say("wrote out/case.map.csv")
    # The bar is wiped before the line and drawn again after it.
    assert capsys.readouterr().out == "wrote out/case.map.csv\n"
    wiped = stream.getvalue().split("\r")
    assert wiped[-2].strip() == "" and wiped[-1].endswith(" 75%")
    progress(1, 1)
    assert stream.getvalue().endswith("100%")
    progress.finish()
    assert stream.getvalue().split("\r")[-2].strip() == ""



def test_simulate_check_fails_on_the_deciding_figure_and_draws_every_emitter(tmp_path):
    """The DTFO sign case (GDOP 2.3% low where platform position errors
    matter) at 10^5 fixes, and an emitter on the far side of the Earth."""
    text = edited("sigmaTime = 1.0e-6", "sigmaTime = 1.0e-9", edited(
        "sigmaFreq = 0.01", "sigmaFreq = 1.0e-5", edited("sigmaVel = 0.01", "sigmaVel = 0.0")))
    text = text.split("[[emitters]]")[0] + (
        '[[emitters]]\nname = "centre"\nlongitude = 110.5\nlatitude = 30.5\n'
        'probabilities = [0.5, 0.9]\n\n[[emitters]]\nname = "far side"\nlongitude = -70.0\n'
        'latitude = 0.0\nprobabilities = [0.5]\n')
    done = run("simulate", scenario_file(tmp_path, text), "--trials", 100000, "--seed", 2,
               "--check", "-o", tmp_path)
    assert done.returncode == cli.EXIT_DISAGREES, done.stderr
    assert done.stderr.startswith("velmora: the fixes disagree with the library for centre "
                                  "(the RMS of the fixes 310.38 m against the GDOP 303.89 m")
    assert done.stderr.count("\n") == 1
    assert "centre at (110.5, 30.5): disagrees: the RMS of the fixes" in done.stdout
    assert "far side at (-70, 0): not visible" in done.stdout
    for number in (1, 2):
        assert png_size(tmp_path / f"case.simulate.{number}.png")[0] == 1320
