"""A scenario over its time span on the command line: the map of every
epoch in the npz stack and the GeoTIFF bands, the summaries, the emitters'
series, the animation, and what only a time span allows."""

import csv
import json
import warnings

import numpy as np
import pytest
import rasterio
from PIL import Image

import velmora
from velmora import timespan
from worked import EXAMPLES, edited, run, scenario_file

PASS = EXAMPLES / "leo-pass-2dfo.toml"


@pytest.fixture(scope="module")
def pass_run(tmp_path_factory):
    """The pass example mapped with every output and a threshold."""
    out = tmp_path_factory.mktemp("pass")
    done = run("map", PASS, "-o", out, "--threshold", "2000")
    assert done.returncode == 0, done.stderr
    return out, done.stdout, velmora.load_scenario(PASS)


def test_the_stack_holds_the_map_of_every_epoch(pass_run):
    out, _, scenario = pass_run
    archive = np.load(out / "leo-pass-2dfo.epochs.npz")
    assert archive["gdop"].shape == (41, 81, 121)
    assert list(archive["epoch_utc"][[0, -1]]) == ["2023-06-15T19:20:00Z", "2023-06-15T19:40:00Z"]
    # Each epoch's map is the map of the platforms where they are then, north up.
    for index in (0, 17, 40):
        setup = scenario.setup_at(float(archive["epochs"][index]))
        alone = velmora.gdop_map(setup, scenario.area, scenario.step)
        np.testing.assert_array_equal(archive["gdop"][index], alone.gdop[::-1])
    with rasterio.open(out / "leo-pass-2dfo.epochs.tif") as raster:
        assert raster.count == 41
        assert raster.descriptions[17] == "gdop (m) at 2023-06-15T19:28:30Z"
        np.testing.assert_array_equal(raster.read(18), archive["gdop"][17])
        assert json.loads(raster.tags()["epochs"])[17] == "2023-06-15T19:28:30Z"
    with rasterio.open(out / "leo-pass-2dfo.epochs.hidden.tif") as hidden:
        assert hidden.count == 41 and hidden.dtypes[17] == "uint8"
        np.testing.assert_array_equal(hidden.read(18), archive["hidden"][17])


def test_the_summaries_are_what_the_epochs_give(pass_run):
    out, printed, _ = pass_run
    archive = np.load(out / "leo-pass-2dfo.epochs.npz")
    stack = archive["gdop"]
    best, median, worst = archive["best"], archive["median"], archive["worst"]
    assert np.all(best <= median) and np.all(median <= worst)
    np.testing.assert_array_equal(best, stack.min(axis=0))  # a fix at every epoch here
    np.testing.assert_array_equal(archive["below"], (stack < 2000).mean(axis=0))
    with rasterio.open(out / "leo-pass-2dfo.summary.tif") as raster:
        assert raster.count == 5
        assert raster.descriptions[4] == "share of the epochs with gdop below 2000.0 m"
        np.testing.assert_array_equal(raster.read(3), median)
    assert "GDOP below 2 km at" in printed and "over 41 epochs from 2023-06-15T19:20:00Z" in printed


def test_each_emitter_has_its_numbers_at_every_epoch(pass_run):
    out, printed, scenario = pass_run
    with open(out / "leo-pass-2dfo.emitters.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))
    probabilities = sum(len(emitter.probabilities) for emitter in scenario.emitters)
    assert len(rows) == 41 * probabilities
    row = next(r for r in rows if r["emitter"] == "off Calabria"
               and r["epoch_utc"] == "2023-06-15T19:30:00Z" and r["probability"] == "0.9")
    ellipse = velmora.ellipse(scenario.setup, (17.0, 37.8), 0.9)
    assert float(row["gdop_m"]) == pytest.approx(ellipse.fix.gdop, rel=1e-8)
    assert float(row["semi_major_m"]) == pytest.approx(ellipse.semi_major, rel=1e-8)
    assert "off Calabria: GDOP" in printed


def test_where_a_platform_is_hidden_an_emitter_has_no_numbers(tmp_path):
    """At a 20 degree mask the pass leaves emitters unseen at some epochs:
    there the series has no GDOP, CEP50, axes or orientation (nan in the
    CSV, gaps in the picture), and says which platform is hidden."""
    done = run("map", PASS, "-o", tmp_path, "--formats", "npz", "--elevation-mask", "20")
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "leo-pass-2dfo.emitters.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))
    numbers = ("gdop_m", "semi_major_m", "semi_minor_m", "orientation_deg", "cep50_m")
    hidden = [row for row in rows if row["hidden_platforms"] != "0"]
    assert hidden and len(hidden) < len(rows)
    for row in hidden:
        assert [row[name] for name in numbers] == ["nan"] * len(numbers), row
        assert row["problem"].startswith("no fix: platform"), row["problem"]
        assert "below the elevation mask of 20 degrees" in row["problem"]
    for row in rows:
        if row["hidden_platforms"] == "0":
            assert all(np.isfinite(float(row[name])) for name in numbers), row

    from velmora import plots

    scenario = velmora.load_scenario(PASS)
    series = velmora.emitter_series(scenario, elevation_mask=20.0)
    figure = plots.emitter_series_figure(scenario, series)
    lower = figure.axes[1]
    for emitter, line in zip(series, lower.get_lines()):
        np.testing.assert_array_equal(np.isnan(line.get_ydata()), emitter.hidden != 0)


def test_the_pictures_and_one_animation_frame_per_epoch(pass_run):
    out, _, _ = pass_run
    with Image.open(out / "leo-pass-2dfo.gif") as animation:
        assert animation.n_frames == 41
    for name in ("leo-pass-2dfo.summary.png", "leo-pass-2dfo.emitters.png",
                 "leo-pass-2dfo.png"):
        with Image.open(out / name) as picture:
            assert picture.width == 1320 or picture.width == 1440, name


def test_a_platform_below_the_mask_shows_in_the_coverage(tmp_path):
    done = run("map", PASS, "-o", tmp_path, "--formats", "npz", "--elevation-mask", "40")
    assert done.returncode == 0, done.stderr
    archive = np.load(tmp_path / "leo-pass-2dfo.epochs.npz")
    fixed = np.isfinite(archive["gdop"])
    assert np.any(archive["hidden"] != 0)
    np.testing.assert_array_equal(archive["coverage"], fixed.mean(axis=0))
    assert archive["coverage"].min() < 1
    # The worst of the epochs with a fix, NaN only where there never is one.
    assert np.array_equal(np.isnan(archive["worst"]), ~fixed.any(axis=0))


@pytest.mark.parametrize("arguments, message", [
    (["--threshold", "500"], "--threshold needs a scenario with a time span"),
    (["--formats", "gif"], "--formats gif needs a scenario with a time span"),
    (["--threshold", "-3"], '--threshold: must be metres > 0, got "-3"'),
])
def test_what_only_a_time_span_allows(arguments, message, tmp_path):
    done = run("map", EXAMPLES / "dtfo.toml", "-o", tmp_path, *arguments)
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1 and message in done.stderr, done.stderr


def test_a_long_time_span_is_refused_before_anything_is_done(tmp_path):
    text = edited("step = 30.0}", "step = 1.0}", PASS.read_text())
    done = run("map", scenario_file(tmp_path, text, "long.toml"), "-o", tmp_path / "out",
               "--memory-limit", "600")
    assert done.returncode == 2
    assert "a map of 9801 nodes at 1201 epochs with outputs" in done.stderr
    assert not (tmp_path / "out").exists()


def test_summaries_in_python_without_a_fix_anywhere():
    """A node with no fix at any epoch has no best, worst or median, and a
    coverage of 0; the rest are the epochs' own."""
    values = np.array([[[1.0, np.nan]], [[3.0, np.nan]], [[2.0, np.nan]]])
    over_time = timespan.MapsOverTime(np.arange(3.0), np.zeros(1), np.zeros(2), np.zeros(2),
                                      values, np.zeros(values.shape, np.uint8))
    summary = over_time.summary(threshold=2.5)
    assert summary["best"][0, 0] == 1 and summary["worst"][0, 0] == 3
    assert summary["median"][0, 0] == 2 and summary["below"][0, 0] == pytest.approx(2 / 3)
    assert np.isnan(summary["best"][0, 1]) and np.isnan(summary["median"][0, 1])
    assert summary["coverage"][0, 1] == 0 and summary["below"][0, 1] == 0
    with pytest.raises(velmora.InputError, match="threshold must be > 0 m"):
        over_time.summary(threshold=0)


def test_summaries_from_the_library_are_numpys_reductions_bit_for_bit():
    """The summary maps of the C++ API, against numpy's own reductions of
    the same stack: NaN-ignoring minimum, maximum and median, and the
    shares of the epochs. The constellation's satellites set below the
    mask, so nodes have a fix at some epochs only."""
    over_time = timespan.maps_over_time(
        velmora.load_scenario(EXAMPLES / "general-constellation-tle.toml"))
    values = over_time.values
    assert np.isnan(values).any() and np.isfinite(values).any()
    fixed = np.isfinite(values)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        expected = {"best": np.fmin.reduce(values, axis=0), "worst": np.fmax.reduce(values, axis=0),
                    "median": np.nanmedian(values, axis=0), "coverage": fixed.mean(axis=0),
                    "below": (fixed & (values < 2000)).mean(axis=0)}
    summary = over_time.summary(threshold=2000.0)
    for name, reduced in expected.items():
        assert np.array_equal(summary[name], reduced, equal_nan=True), name
