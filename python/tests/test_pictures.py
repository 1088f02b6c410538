"""How the pictures are drawn: the projection an area gets, the coastlines
it needs and their cache, longitudes across the antimeridian, emitter
markers that stand out, the animation drawn by several processes, and a
command that draws nothing importing no drawing library."""

import io
import subprocess
import sys
import tomllib

import numpy as np
import pytest
from matplotlib import colors
from matplotlib.backends.backend_agg import FigureCanvasAgg

import velmora
from velmora import plots, timespan
from worked import DTFO, ENV, EXAMPLES, edited, run, scenario_file

# An area (latitudes, continuous longitudes), the projection chosen for it
# and the coastlines it is drawn with.
AREAS = [
    pytest.param((70, 90), (-180, 179), "polar", "50m", id="north polar cap"),
    pytest.param((-90, -65), (-180, 179), "polar", "50m", id="south polar cap"),
    pytest.param((-80, 80), (-180, 179), "robinson", "gshhs-c", id="world"),
    pytest.param((30, 31), (110, 111), "mercator", "10m", id="regional"),
    pytest.param((15, 50), (90, 140), "mercator", "50m", id="east asia"),
    pytest.param((20, 28), (170, 190), "mercator", "50m", id="across the antimeridian"),
    pytest.param((76, 80), (10, 30), "azimuthal", "10m", id="near a pole, narrow"),
]


def frame_of(latitudes, longitudes, projection="auto", step=1.0):
    return plots.Frame(np.arange(longitudes[0], longitudes[1] + step / 2, step),
                       np.arange(latitudes[0], latitudes[1] + step / 2, step), projection)


@pytest.mark.parametrize("latitudes, longitudes, kind, coastlines", AREAS)
def test_the_projection_and_the_coastlines_follow_the_area(latitudes, longitudes, kind,
                                                           coastlines):
    frame = frame_of(latitudes, longitudes, step=0.1 if longitudes[1] - longitudes[0] < 2 else 1)
    assert frame.kind == kind
    assert frame.coastline_source() == coastlines
    # Centred on the map: across the antimeridian that is 180 degrees.
    assert frame.projection.proj4_params["lon_0"] == pytest.approx(sum(longitudes) / 2)
    if kind == "polar":
        assert frame.projection.proj4_params["lat_0"] == (90 if latitudes[0] > 0 else -90)
        assert 0.9 < frame.aspect() < 1.1, "a polar cap is drawn as a disc, not a strip"


@pytest.mark.parametrize("projection", [p for p in plots.PROJECTIONS if p != "auto"])
def test_the_projection_asked_for_is_drawn(projection, tmp_path, monkeypatch):
    # The picture is drawn by a forked process: it writes down its frames.
    kinds = tmp_path / "kinds"
    frame = plots.Frame.__init__

    def recorded(self, *arguments):
        frame(self, *arguments)
        with open(kinds, "a") as stream:
            stream.write(self.kind + "\n")

    monkeypatch.setattr(plots.Frame, "__init__", recorded)
    from velmora import cli

    status = cli.main(["map", str(scenario_file(tmp_path, edited("step = 0.01", "step = 0.1"))),
                       "-o", str(tmp_path), "--formats", "png", "--projection", projection])
    assert status == 0
    assert kinds.read_text().split() == [projection]


@pytest.mark.parametrize("formats, failing", [("csv,png", ".png"), ("svg", ".svg"),
                                              ("npz,png", ".map.npz")])
def test_a_failed_picture_or_data_file_fails_the_run_whole(formats, failing, tmp_path,
                                                           monkeypatch, capsys):
    """The pictures are drawn by a process of their own while the data
    files are written: a failure on either side is one line naming the
    file, and no file of the run is left."""
    from velmora import cli, output

    def full(*_arguments, **_keywords):
        raise OSError(28, "No space left on device")

    target = (plots, "save") if failing in (".png", ".svg") else (output, "write_map_npz")
    monkeypatch.setattr(*target, full)
    out = tmp_path / "out"
    status = cli.main(["map", str(scenario_file(tmp_path, edited("step = 0.01", "step = 0.1"))),
                       "-o", str(out), "--formats", formats])
    assert status == 1
    error = capsys.readouterr().err
    assert error.count("\n") == 1 and f"case{failing}" in error and "No space left" in error
    assert list(out.iterdir()) == []


def test_longitudes_are_labelled_on_both_sides_of_the_antimeridian():
    text = edited("lonStart = 110.0\nlonEnd = 111.0\nstep = 0.01",
                  "lonStart = 170.0\nlonEnd = -170.0\nstep = 0.1")
    scenario = velmora.parse_scenario(tomllib.loads(text))
    figure = plots.map_figure(scenario, velmora.gdop_map(scenario.setup, scenario.area, 0.1), [])
    FigureCanvasAgg(figure).draw()
    labels = [text.get_text() for text in figure.axes[0].texts]
    assert {"170°E", "175°E", "180°", "175°W", "170°W"} <= set(labels), labels
    assert len(labels) == len(set(labels)), "a label written twice"


def test_a_map_a_few_metres_across_labels_each_line_and_level_once():
    # 1e-4 degrees is about 11 m: the graticule's lines lie 1e-5 degrees
    # apart and the GDOP of 40.85 km varies by 7 cm, which six significant
    # digits cannot tell apart.
    text = edited("latStart = 30.0\nlatEnd = 31.0\nlonStart = 110.0\nlonEnd = 111.0\nstep = 0.01",
                  "latStart = 30.0\nlatEnd = 30.0001\nlonStart = 110.0\nlonEnd = 110.0001\n"
                  "step = 0.000002")
    scenario = velmora.parse_scenario(tomllib.loads(text))
    figure = plots.map_figure(scenario, velmora.gdop_map(scenario.setup, scenario.area,
                                                         scenario.step), [])
    FigureCanvasAgg(figure).draw()
    graticule = [text for text in figure.axes[0].texts if text.get_text()[-2:] in ("°N", "°E")]
    labels = [text.get_text() for text in graticule]
    assert len(labels) >= 4 and len(labels) == len(set(labels)), labels
    assert "30.00004°N" in labels, labels
    # and the longer labels still lie within the figure
    renderer = figure.canvas.get_renderer()
    assert min(text.get_window_extent(renderer).x0 for text in graticule) >= 0
    bar = [axes for axes in figure.axes if axes.get_ylabel() == "GDOP [km]"][0]
    ticks = [label.get_text() for label in bar.get_yticklabels()]
    assert len(ticks) >= 5 and len(ticks) == len(set(ticks)) and "40.85042" in ticks, ticks
    lines = [text.get_text() for text in figure.axes[0].texts if text.get_text().endswith(" km")]
    assert "40.85042 km" in lines and "40.85043 km" in lines, lines


def lab(rgb):
    """CIELAB (D65) of sRGB colours in [0, 1]."""
    linear = np.where(rgb > 0.04045, ((rgb + 0.055) / 1.055) ** 2.4, rgb / 12.92)
    xyz = linear @ np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722],
                             [0.0193, 0.1192, 0.9505]]).T / np.array([0.9505, 1.0, 1.089])
    f = np.where(xyz > 0.008856, np.cbrt(xyz), 7.787 * xyz + 16 / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], axis=-1)


def test_no_emitter_shares_a_colour_of_the_scale_and_its_edge_stands_out():
    import matplotlib

    scale = lab(matplotlib.colormaps["viridis"](np.linspace(0, 1, 256))[:, :3])
    for colour in plots.EMITTER_COLOURS:
        nearest = np.linalg.norm(scale - lab(np.array(colors.to_rgb(colour))), axis=1).min()
        assert nearest > 40, (colour, nearest)
    dark, light = matplotlib.colormaps["viridis"]([0.0, 1.0])[:, :3]
    assert (plots._edge(tuple(dark)), plots._edge(tuple(light)), plots._edge(None)) == (
        "white", "black", "black")


@pytest.fixture
def cache(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    return tmp_path / "velmora"


def test_projected_coastlines_are_kept_and_a_broken_cache_is_made_again(cache, monkeypatch):
    frame = frame_of((20, 28), (100, 110))  # coasts and borders of China and Vietnam
    coast, borders = plots._earth_lines(frame)
    assert coast and borders
    assert all(np.all(np.isfinite(line)) and len(line) > 1 for line in coast)
    kept, = cache.glob("earth-*.npz")

    def projecting(*_):
        raise AssertionError("projected again although the cache holds the lines")

    with monkeypatch.context() as patched:
        patched.setattr(plots.Frame, "lines", projecting)
        again, _ = plots._earth_lines(frame)
    assert len(again) == len(coast) and all(np.array_equal(a, b) for a, b in zip(again, coast))
    # Another projection of the same area is kept apart.
    plots._earth_lines(frame_of((20, 28), (100, 110), "plate-carree"))
    assert len(list(cache.glob("earth-*.npz"))) == 2
    for broken in (b"not a cache", kept.read_bytes()[:100]):
        kept.write_bytes(broken)
        remade, _ = plots._earth_lines(frame)
        assert all(np.array_equal(a, b) for a, b in zip(remade, coast))
        with np.load(kept) as archive:
            assert len(archive["coast_ends"]) == len(coast), "the cache was not written again"
    assert not list(cache.glob(".earth-*")), "a temporary file left in the cache"


def test_an_unwritable_cache_only_costs_time(tmp_path, monkeypatch):
    blocked = tmp_path / "file"
    blocked.write_text("a file where the cache folder would go")
    monkeypatch.setenv("XDG_CACHE_HOME", str(blocked))
    coast, _ = plots._earth_lines(frame_of((30, 31), (121, 122), step=0.1))  # Shanghai
    assert coast


def test_the_animation_is_the_same_drawn_by_one_process_or_several():
    text = (EXAMPLES / "leo-pass-2dfo.toml").read_text()
    text = text.replace("step = 30.0", "step = 150.0")
    scenario = velmora.parse_scenario(tomllib.loads(text))
    setups = scenario.setups()
    over_time = timespan.maps_over_time(scenario, setups=setups)
    drawn = []
    for workers in (1, 3):
        stream = io.BytesIO()
        plots.write_animation(stream, scenario, over_time, setups, workers=workers)
        drawn.append(stream.getvalue())
    assert drawn[0] == drawn[1]
    from PIL import Image

    with Image.open(io.BytesIO(drawn[0])) as animation:
        assert animation.n_frames == len(setups) == 9


@pytest.mark.parametrize("formats, written", [("csv", "case.map.csv"), ("png", "case.png")])
def test_the_command_imports_no_library_it_does_not_use(formats, written, tmp_path):
    """A CSV needs no drawing library and no GDAL; a picture is drawn by a
    process of its own, so the command's process imports neither then."""
    path = scenario_file(tmp_path, DTFO)
    script = ("import sys; from velmora import cli; "
              f"assert cli.main(['map', {str(path)!r}, '-o', {str(tmp_path)!r}, "
              f"'--formats', {formats!r}]) == 0; "
              "drawn = sorted(m for m in ('matplotlib', 'cartopy', 'rasterio', 'shapely', 'PIL') "
              "if m in sys.modules); assert not drawn, drawn")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=ENV)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / written).is_file()


def process_parents():
    """(parent, process group) of every process, from /proc."""
    from pathlib import Path

    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        found.append((int(fields[1]), int(fields[2])))
    return found


def test_an_interrupt_while_drawing_ends_every_drawing_process(tmp_path):
    """SIGTERM to the command while the animation is drawn: the command
    reports the interrupt and no process of its drawing outlives it."""
    import os
    import signal
    import time

    out = tmp_path / "out"
    child = subprocess.Popen([sys.executable, "-m", "velmora", "map",
                              str(EXAMPLES / "leo-pass-2dfo.toml"), "-o", str(out),
                              "--formats", "gif"], env=ENV, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    # The drawing processes are in a group of their own, led by the first.
    deadline = time.monotonic() + 30
    group = None
    while group is None and time.monotonic() < deadline:
        group = next((group for parent, group in process_parents() if parent == child.pid),
                     None)
        time.sleep(0.05)
    assert group is not None, "no drawing process started"
    child.send_signal(signal.SIGTERM)
    _, errors = child.communicate(timeout=30)
    assert child.returncode == 130, errors
    assert "interrupted" in errors
    time.sleep(0.2)
    with pytest.raises(ProcessLookupError):
        os.killpg(group, 0)
    assert not out.exists() or list(out.iterdir()) == []


@pytest.mark.parametrize("example", ["dtfo.toml", "general-2dfo.toml", "leo-pass-2dfo.toml"])
def test_the_drawing_process_started_early_draws_what_one_forked_later_does(example, tmp_path):
    """`velmora map` sends its map, pickled, to a drawing process started
    before the scenario was read, which makes the scenario again from its
    document; main() called in a process of its own forks the drawing
    process once the map is made. The pictures are the same bytes."""
    early, late = tmp_path / "early", tmp_path / "late"
    assert run("map", EXAMPLES / example, "-o", early, "--formats", "png").returncode == 0
    called = (f"from velmora import cli; raise SystemExit(cli.main(['map', "
              f"{str(EXAMPLES / example)!r}, '-o', {str(late)!r}, '--formats', 'png']))")
    subprocess.run([sys.executable, "-c", called], env=ENV, check=True, capture_output=True)
    pictures = sorted(path.name for path in early.glob("*.png"))
    assert pictures and pictures == sorted(path.name for path in late.glob("*.png"))
    for name in pictures:
        assert (early / name).read_bytes() == (late / name).read_bytes(), name
