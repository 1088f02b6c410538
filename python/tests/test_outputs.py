"""The command line's outputs at any size: result sets written as a set,
interrupts and failures at every step, GIS formats read back, memory
bounded up front, the conventions, and pictures that stay readable."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import tomllib
from pathlib import Path

import numpy as np
import pytest
import rasterio

import velmora
from velmora import cli, output
from worked import DTFO, ENV, EXAMPLES, ROOT, edited, run, scenario_file

# AddressSanitizer's shadow memory and quarantine add to every process's
# resident size, so a measured peak says nothing about the program then.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def contents(directory):
    """Every file of the directory by name, with its bytes."""
    return {path.name: path.read_bytes() for path in sorted(Path(directory).iterdir())
            if path.is_file()}


class Interrupt(BaseException):
    """Stands for a signal arriving at one moment of a run."""


def test_an_interrupt_at_any_step_leaves_the_previous_set_or_the_new_one(tmp_path, monkeypatch,
                                                                        capsys):
    """The same map is written twice with a different error budget. The
    second run is interrupted at each of its steps in turn: while it writes
    each file (an interrupt there stops it), and while it puts each file in
    place (a real SIGINT, which waits until the set is in). The directory
    then holds exactly the first run's files or exactly the second's, and
    the run ends with status 130, saying which."""
    out = tmp_path / "out"
    formats = ["--formats", "csv,npz,tif,geojson"]
    first = scenario_file(tmp_path, edited("step = 0.01", "step = 0.1"))
    assert cli.main(["map", str(first), "-o", str(out), *formats]) == 0
    before = contents(out)
    second = scenario_file(tmp_path, edited("sigmaPos = 1000.0", "sigmaPos = 2000.0",
                                            edited("step = 0.01", "step = 0.1")))
    real_replace = output._replace
    real_writing = output.ResultSet.writing
    steps = {"count": 0, "stop_at": None}

    def counted_writing(self, suffix, mode="w"):
        steps["count"] += 1
        if steps["count"] == steps["stop_at"]:
            raise KeyboardInterrupt
        return real_writing(self, suffix, mode)

    def counted_replace(source, target):
        steps["count"] += 1
        if steps["count"] == steps["stop_at"]:
            os.kill(os.getpid(), signal.SIGINT)
        return real_replace(source, target)

    monkeypatch.setattr(output, "_replace", counted_replace)
    monkeypatch.setattr(output.ResultSet, "writing", counted_writing)
    # A run without interruption counts the steps and gives the new set.
    assert cli.main(["map", str(second), "-o", str(tmp_path / "plain"), *formats]) == 0
    total = steps["count"]
    after = contents(tmp_path / "plain")
    assert total > 8
    outcomes = set()
    for stop_at in range(1, total + 1):
        # Start each time from the first run's set.
        for path in out.iterdir():
            path.unlink()
        for name, data in before.items():
            (out / name).write_bytes(data)
        steps.update(count=0, stop_at=stop_at)
        capsys.readouterr()
        status = cli.main(["map", str(second), "-o", str(out), *formats])
        now = contents(out)
        assert now in (before, after), f"a mix after an interrupt at step {stop_at}"
        assert status == cli.EXIT_INTERRUPTED, stop_at
        outcome = "previous" if now == before else "new"
        said = {"previous": "the previous results are left as they were",
                "new": "the new results are in place"}[outcome]
        assert capsys.readouterr().err == f"velmora: interrupted; {said}\n", stop_at
        outcomes.add(outcome)
    assert outcomes == {"previous", "new"}


def test_stale_files_of_the_set_are_removed_and_reported(tmp_path):
    run_with = run("map", EXAMPLES / "dtfo.toml", "-o", tmp_path, "--formats", "npz")
    assert run_with.returncode == 0, run_with.stderr
    assert (tmp_path / "dtfo.ellipses.geojson").exists()
    (tmp_path / "dtfo.map.npy").write_bytes(b"left by an old version")
    (tmp_path / "other.map.csv").write_text("not ours")
    without = DTFO.split("[[emitters]]")[0]
    done = run("map", scenario_file(tmp_path, without, "dtfo.toml"), "-o", tmp_path, "--formats",
               "npz")
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dtfo.map.npz", "dtfo.toml",
                                                          "other.map.csv"]
    for name in ("dtfo.ellipses.csv", "dtfo.ellipses.geojson", "dtfo.map.npy"):
        assert f"removed {tmp_path / name}" in done.stdout


def test_a_failure_names_the_file_and_keeps_the_previous_set(tmp_path):
    out = tmp_path / "out"
    assert run("ellipse", EXAMPLES / "2dfo.toml", "-o", out).returncode == 0
    before = contents(out)
    (out / "2dfo.ellipses.geojson").unlink()
    (out / "2dfo.ellipses.geojson").mkdir()  # cannot be replaced by a file
    done = run("ellipse", EXAMPLES / "2dfo.toml", "-o", out)
    assert done.returncode == 1
    assert done.stderr == f"velmora: {out / '2dfo.ellipses.geojson'}: Is a directory\n"
    assert contents(out).keys() == before.keys() - {"2dfo.ellipses.geojson"}
    assert (out / "2dfo.ellipses.csv").read_bytes() == before["2dfo.ellipses.csv"]
    blocked = tmp_path / "a file"
    blocked.write_text("")
    done = run("ellipse", EXAMPLES / "2dfo.toml", "-o", blocked / "out")
    assert done.returncode == 1 and f"velmora: {blocked / 'out'}:" in done.stderr
    done = run("ellipse", EXAMPLES / "2dfo.toml", "-o", blocked)
    assert done.stderr == f"velmora: {blocked}: Not a directory\n"


@pytest.mark.parametrize("command, scenario, lines, written", [
    ("ellipse", "2dfo.toml", 1, [".ellipses.csv", ".ellipses.geojson"]),
    ("map", "dtfo-world.toml", 2, [".map.csv", ".map.npz", ".tif", ".hidden.tif", ".png"]),
])
def test_a_closed_pipe_ends_the_printout_quietly_and_not_the_job(command, scenario, lines,
                                                                 written, tmp_path):
    done = subprocess.run(f"'{sys.executable}' -m velmora {command} '{EXAMPLES / scenario}' "
                          f"-o '{tmp_path}' | head -n {lines}; exit ${{PIPESTATUS[0]}}",
                          shell=True, executable="/bin/bash", capture_output=True, text=True,
                          env=ENV)
    assert done.stdout.count("\n") == lines and done.stderr == ""
    assert done.returncode == 0
    stem = Path(scenario).stem
    assert all((tmp_path / (stem + suffix)).is_file() for suffix in written)


def test_runs_into_one_folder_at_once_each_finish_and_the_last_set_wins(tmp_path):
    """Two result sets of one scenario open at once, as two runs at the
    same time hold them; the one put in place last is the folder's, whole.
    A staging folder whose run is gone is removed, and only such."""
    out = tmp_path / "out"
    out.mkdir()
    dead = out / ".case.dead.staging"
    dead.mkdir()
    (dead / output.OWNER).write_bytes(b"")  # its run is gone: nobody holds the lock
    older = out / ".case.old.staging"
    older.mkdir()  # left by a run that locked nothing
    first = output.ResultSet(out, "case", "ellipse").__enter__()
    assert sorted(first.left_over) == [dead, older]
    second = output.ResultSet(out, "case", "ellipse").__enter__()
    assert second.left_over == []  # the first run's folder is live
    for results, text in ((first, "first"), (second, "second")):
        for suffix in (".ellipses.csv", ".ellipses.geojson"):
            with results.writing(suffix) as stream:
                stream.write(text)
    second.__exit__(None, None, None)
    first.__exit__(None, None, None)
    assert contents(out) == {"case.ellipses.csv": b"first", "case.ellipses.geojson": b"first"}
    assert not list(out.glob(".*")), "staging folders left behind"


def test_the_geotiff_reads_back_as_the_map(tmp_path):
    text = edited("lonEnd = 111.0\nstep = 0.01", "lonEnd = 111.5\nstep = 0.05")
    # The mask given on the command line is the one mapped and recorded.
    done = run("map", scenario_file(tmp_path, text), "-o", tmp_path, "--formats", "tif,npz",
               "--elevation-mask", "5")
    assert done.returncode == 0, done.stderr
    scenario = velmora.load_scenario(tmp_path / "case.toml")
    gdop_map = velmora.gdop_map(scenario.setup, scenario.area, scenario.step, elevation_mask=5)
    with rasterio.open(tmp_path / "case.tif") as raster:
        assert raster.crs.to_epsg() == 4326
        assert (raster.height, raster.width, raster.count) == gdop_map.gdop.shape + (1,)
        assert raster.transform.e < 0, "north up"
        # Pixel centres stand on the nodes: the corners are the corner nodes.
        assert raster.xy(0, 0) == pytest.approx((110.0, 31.0), abs=1e-9)
        assert raster.xy(raster.height - 1, raster.width - 1) == pytest.approx((111.5, 30.0),
                                                                              abs=1e-9)
        values = raster.read(1)
        np.testing.assert_array_equal(values, gdop_map.gdop[::-1])
        assert np.isnan(raster.nodata)
        tags = raster.tags()
        transform = raster.transform
    # The hidden platforms: integers on the same nodes, every value meant.
    with rasterio.open(tmp_path / "case.hidden.tif") as hidden:
        assert hidden.dtypes == ("uint8",) and hidden.nodata is None
        assert hidden.transform == transform
        np.testing.assert_array_equal(hidden.read(1), gdop_map.hidden[::-1])
        assert tags["model"] == "DTFO" and tags["metric"] == "gdop"
        assert json.loads(tags["elevationMask"]) == 5
        assert json.loads(tags["scenario"])["reference"]["name"] == "Shanghai"
    archive = np.load(tmp_path / "case.map.npz")
    np.testing.assert_array_equal(archive["gdop"], values)
    metadata = json.loads(str(archive["metadata"]))
    assert metadata["model"] == "DTFO" and metadata["elevationMask"] == 5


def test_a_raster_of_a_far_side_keeps_its_nodata(tmp_path):
    text = edited("lonStart = 110.0\nlonEnd = 111.0\nstep = 0.01",
                  "lonStart = -80.0\nlonEnd = -79.0\nstep = 0.25")
    done = run("map", scenario_file(tmp_path, text), "-o", tmp_path, "--formats", "tif")
    assert done.returncode == 0, done.stderr
    with rasterio.open(tmp_path / "case.tif") as raster, \
            rasterio.open(tmp_path / "case.hidden.tif") as hidden:
        assert np.all(np.isnan(raster.read(1))) and np.all(hidden.read(1) == 3)


def test_formats_are_chosen_and_a_large_map_leaves_out_the_csv(tmp_path):
    done = run("map", EXAMPLES / "2dfo.toml", "-o", tmp_path, "--formats", "geojson,CSV")
    assert done.returncode == 0, done.stderr
    assert {p.name for p in tmp_path.glob("2dfo.*")} == {
        "2dfo.contours.geojson", "2dfo.map.csv", "2dfo.ellipses.csv", "2dfo.ellipses.geojson"}
    large = edited("step = 0.01", "step = 0.0009")  # 1112 x 1112 nodes
    done = run("map", scenario_file(tmp_path, large), "-o", tmp_path / "large", "--formats",
               "npz,geojson")
    assert done.returncode == 0, done.stderr
    assert "1112 x 1112 nodes" in done.stdout
    assert cli._chosen_formats(cli.parser().parse_args(["map", "x.toml"]), 1112 * 1112) == [
        "npz", "tif", "geojson", "png", "gif"]
    done = run("map", EXAMPLES / "2dfo.toml", "--formats", "pdf")
    assert done.returncode == 2 and "--formats: must list formats among" in done.stderr


def test_levels_and_range_are_the_users_choice(tmp_path):
    done = run("map", EXAMPLES / "dtfo.toml", "-o", tmp_path, "--formats", "geojson,png",
               "--levels", "40900,41000,41200,41500")
    assert done.returncode == 0, done.stderr
    levels = [f["properties"]["value"]
              for f in json.loads((tmp_path / "dtfo.contours.geojson").read_text())["features"]]
    assert levels == [40900, 41000, 41200, 41500]
    done = run("map", EXAMPLES / "dtfo.toml", "-o", tmp_path, "--formats", "geojson",
               "--gdop-range", "40000,42000")
    levels = [f["properties"]["value"]
              for f in json.loads((tmp_path / "dtfo.contours.geojson").read_text())["features"]]
    # Round levels, as the labels write them.
    assert levels and all(level % 100 == 0 for level in levels)


@pytest.mark.parametrize("metric", ["gdop", "cep50", "semimajor"])
def test_contour_features_name_the_metric_they_draw(metric, tmp_path):
    done = run("map", EXAMPLES / "dtfo.toml", "-o", tmp_path, "--formats", "geojson",
               "--metric", metric)
    assert done.returncode == 0, done.stderr
    features = json.loads((tmp_path / "dtfo.contours.geojson").read_text())["features"]
    assert features
    for feature in features:
        assert feature["properties"].keys() == {"metric", "value", "unit"}
        assert feature["properties"]["metric"] == metric and feature["properties"]["unit"] == "m"


def broken_geojson(stream, text):
    stream.write("half a feature")
    raise OSError(28, "No space left on device")


def interrupted_geojson(stream, text):
    raise KeyboardInterrupt


@pytest.mark.parametrize("writer, status, said", [
    (broken_geojson, 1, "velmora: {out}/dtfo.ellipses.geojson: No space left on device\n"),
    (interrupted_geojson, cli.EXIT_INTERRUPTED,
     "velmora: interrupted; the previous results are left as they were\n"),
], ids=["full disk", "interrupt"])
def test_nothing_is_said_written_that_is_then_thrown_away(writer, status, said, tmp_path,
                                                          monkeypatch, capsys):
    """The last file of the set fails after the data files are whole: the
    previous set stays, and no "wrote" line claims otherwise."""
    out = tmp_path / "out"
    assert cli.main(["map", str(EXAMPLES / "dtfo.toml"), "-o", str(out)]) == 0
    assert capsys.readouterr().out.count("wrote ") == 8
    before = contents(out)
    monkeypatch.setattr(output, "write_geojson", writer)
    assert cli.main(["map", str(EXAMPLES / "dtfo.toml"), "-o", str(out)]) == status
    printed = capsys.readouterr()
    assert "wrote" not in printed.out
    assert printed.err == said.format(out=out)
    assert contents(out) == before


def test_an_interrupt_while_the_set_in_place_is_reported_says_so(tmp_path):
    def interrupted(path):
        raise KeyboardInterrupt

    with pytest.raises(output.InterruptedInPlace):
        with output.ResultSet(tmp_path, "case", "ellipse", report=interrupted) as results:
            with results.writing(".ellipses.csv") as stream:
                stream.write("new")
    assert contents(tmp_path) == {"case.ellipses.csv": b"new"}


def test_an_interrupt_while_the_modules_load_is_one_line_and_status_130(tmp_path):
    """Ctrl-C before the command line has started: a numpy that is
    interrupted while it loads stands for it."""
    (tmp_path / "numpy").mkdir()
    (tmp_path / "numpy" / "__init__.py").write_text("raise KeyboardInterrupt\n")
    env = {**ENV, "PYTHONPATH": f"{tmp_path}:{ENV['PYTHONPATH']}"}
    done = subprocess.run([sys.executable, "-m", "velmora", "map", str(EXAMPLES / "dtfo.toml"),
                           "-o", str(tmp_path / "out")], capture_output=True, text=True, env=env)
    assert done.returncode == cli.EXIT_INTERRUPTED
    assert done.stderr == "velmora: interrupted; the previous results are left as they were\n"


@pytest.mark.parametrize("where, expected", [
    ("a file", "{path}: Not a directory"),
    ("a file/out", "{path}: Not a directory"),
    ("read-only/out", "{path}: Permission denied"),
], ids=["a file in the way", "a file above it", "no permission"])
def test_an_output_folder_that_cannot_take_the_results_is_found_before_the_work(
        where, expected, tmp_path, monkeypatch, capsys):
    (tmp_path / "a file").write_text("")
    (tmp_path / "read-only").mkdir(mode=0o555)
    if where.startswith("read-only") and os.geteuid() == 0:
        pytest.skip("permissions do not bind the superuser")

    def computed(*_arguments, **_keywords):
        raise AssertionError("the map was computed before the folder was checked")

    monkeypatch.setattr(cli.models, "metric_map", computed)
    path = tmp_path / where
    assert cli.main(["map", str(EXAMPLES / "dtfo.toml"), "-o", str(path)]) == 1
    assert capsys.readouterr().err == f"velmora: {expected.format(path=path)}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a file", "read-only"]


def test_a_map_beyond_the_memory_limit_is_refused_before_anything_is_done(tmp_path):
    huge = edited("step = 0.01", "step = 0.0002")  # 5001 x 5001 nodes
    done = run("map", scenario_file(tmp_path, huge), "-o", tmp_path / "out", "--memory-limit",
               "300")
    assert done.returncode == 2
    assert re.search(r"a map of 25010001 nodes with outputs npz,tif,geojson,png needs about "
                     r"\d+ MiB, more than the memory limit of 300 MiB", done.stderr)
    assert not (tmp_path / "out").exists()


@pytest.mark.skipif(SANITIZED, reason="resident memory under AddressSanitizer")
def _tree_resident(root):
    """Bytes resident in process `root` and its descendants at this
    moment (the picture processes share pages with their parent, so this
    counts those twice: a bound from above)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
    tree, grown = {root}, True
    while grown:
        more = {pid for pid, parent in parents.items() if parent in tree} - tree
        tree |= more
        grown = bool(more)
    total = 0
    for pid in tree:
        try:
            with open(f"/proc/{pid}/status") as status:
                total += next(int(line.split()[1]) * 1024 for line in status
                              if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            continue
    return total


@pytest.mark.parametrize("step, side", [("0.0005", 2001), ("0.00025", 4001)])
def test_memory_stays_bounded_on_a_large_map(step, side, tmp_path):
    """A map of 4 and 16 million nodes with every format: the peak resident
    memory of the command and its picture process together stays under
    twice the map plus 500 MB, and --memory-limit's estimate lies above it,
    by no more than a quarter."""
    path = scenario_file(tmp_path, edited("step = 0.01", f"step = {step}"))
    command = [sys.executable, "-m", "velmora", "map", str(path), "-o", str(tmp_path / "out"),
               "--formats", "csv,npz,tif,geojson,png"]
    running = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True, env=ENV)
    peak = 0
    while running.poll() is None:
        peak = max(peak, _tree_resident(running.pid))
        time.sleep(0.01)
    assert running.returncode == 0, running.stderr.read()
    assert peak < 2 * 8 * side * side + 500e6, peak
    estimate = cli.memory_needed(side, side, ["csv", "npz", "tif", "geojson", "png"])
    assert peak <= estimate <= 1.25 * peak, (estimate / 2**20, peak / 2**20)


def test_a_scenario_from_standard_input_and_suffixes_in_any_case(tmp_path):
    done = run("ellipse", "-", "-o", tmp_path, stdin=DTFO)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "scenario.ellipses.csv").exists()
    document = json.dumps(tomllib.loads(DTFO))
    done = run("ellipse", "-", "-o", tmp_path / "json", stdin=document)
    assert done.returncode == 0, done.stderr
    done = run("ellipse", scenario_file(tmp_path, DTFO, "UPPER.TOML"), "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    done = run("ellipse", "-", stdin="model = ")
    assert done.returncode == 2 and 'scenario "-" is not valid TOML' in done.stderr


def test_version():
    done = run("--version")
    assert done.stdout == f"velmora {velmora.__version__}\n"
    from velmora import _library
    assert velmora.__version__ == _library.native().VERSION


def test_the_guide_shows_each_commands_help_as_it_is():
    readme = "\n".join(page.read_text() for page in sorted((ROOT / "docs" / "guide").glob("*.md")))
    for command in cli.COMMANDS:
        text = subprocess.run([sys.executable, "-m", "velmora", command, "--help"],
                              capture_output=True, text=True, env={**ENV, "COLUMNS": "100"}).stdout
        assert f"```\n$ velmora {command} --help\n{text}```" in readme, command


def test_importing_the_package_draws_nothing_and_plotting_changes_no_global_state():
    script = ("import sys, velmora; assert 'matplotlib' not in sys.modules; "
              "import matplotlib; backend = matplotlib.get_backend(); "
              "from velmora import plots; from matplotlib.figure import Figure; "
              "assert matplotlib.get_backend() == backend; "
              "assert 'matplotlib.pyplot' not in sys.modules, 'pyplot imported'")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=ENV)
    assert done.returncode == 0, done.stderr


NAMES = ["上海站", "東京", "서울", "Zürich"] + [f"site {n}" for n in range(26)]


def crowded(names):
    """The DTFO example with an emitter per name on a grid over the map."""
    emitters = "".join(
        f'\n[[emitters]]\nname = "{name}"\nlongitude = {110.05 + 0.9 * (n % 6) / 5:.3f}\n'
        f"latitude = {30.05 + 0.9 * (n // 6) / 5:.3f}\nprobabilities = [0.5]\n"
        for n, name in enumerate(names))
    return DTFO.split("[[emitters]]")[0] + emitters


# The scenario, the texts its picture must hold, and the emitters the
# legend must name once each (CJK names included).
PICTURES = [
    pytest.param(crowded(NAMES), [], NAMES, id="thirty emitters"),
    pytest.param(edited("latEnd = 31.0", "latEnd = 30.0"), [], [], id="one row"),
    pytest.param(edited("lonStart = 110.0\nlonEnd = 111.0", "lonStart = -80.0\nlonEnd = -79.0"),
                 ["no fix possible anywhere"], [], id="no fix anywhere"),
    pytest.param(edited("lonStart = 110.0\nlonEnd = 111.0\nstep = 0.01",
                        "lonStart = 175.0\nlonEnd = -175.0\nstep = 0.1"),
                 [], [], id="across the antimeridian"),
]


@pytest.mark.parametrize("text, held, legend", PICTURES)
def test_pictures_stay_readable(text, held, legend, tmp_path):
    done = run("map", scenario_file(tmp_path, text), "-o", tmp_path, "--formats", "png,svg")
    assert done.returncode == 0, done.stderr
    assert done.stderr == "", "warnings on standard error"
    svg = (tmp_path / "case.svg").read_text()
    for expected in held:
        assert expected in svg
    for emitter in legend:
        assert svg.count(f"<!-- {emitter} -->") == 1, emitter


def scenario_in_npz(stem):
    return json.loads(str(np.load(stem.with_suffix(".map.npz"))["metadata"]))["scenario"]


def scenario_in_geotiff(stem):
    with rasterio.open(stem.with_suffix(".tif")) as raster:
        return json.loads(raster.tags()["scenario"])


@pytest.mark.parametrize("recorded", [scenario_in_npz, scenario_in_geotiff],
                         ids=["npz", "GeoTIFF"])
def test_the_scenario_in_the_metadata_runs_again_to_the_same_map(recorded, tmp_path):
    """A TOML scenario with date-times (its epoch, a TLE's platforms): the
    scenario the outputs record, written as JSON, maps the same."""
    text = (EXAMPLES / "leo-pass-2dfo.toml").read_text()
    text = re.sub(r"\ntime = \{.*\}\n", "\n", text).replace("step = 0.05", "step = 0.5")
    first = tmp_path / "first"
    done = run("map", scenario_file(tmp_path, text, "pass.toml"), "-o", first, "--formats",
               "npz,tif")
    assert done.returncode == 0, done.stderr
    document = recorded(first / "pass")
    assert document["epoch"] == "2023-06-15T19:30:00Z"
    again = scenario_file(tmp_path, json.dumps(document), "again.json")
    second = tmp_path / "second"
    done = run("map", again, "-o", second, "--formats", "npz")
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(np.load(second / "again.map.npz")["gdop"],
                                  np.load(first / "pass.map.npz")["gdop"])


@pytest.mark.parametrize("west, east, said, first, last", [
    (-180.0, 180.0, "longitudes -180 to 180", -180.0, 180.0),
    (170.0, -170.0, "longitudes 170 to -170", 170.0, 190.0),
    (110.0, 111.0, "longitudes 110 to 111", 110.0, 111.0),
], ids=["round the world", "across the antimeridian", "regional"])
def test_map_axes_are_said_and_written_as_the_columns_run(west, east, said, first, last,
                                                          tmp_path):
    text = edited("lonStart = 110.0\nlonEnd = 111.0\nstep = 0.01",
                  f"lonStart = {west}\nlonEnd = {east}\nstep = 1.0")
    done = run("map", scenario_file(tmp_path, text), "-o", tmp_path, "--formats", "npz")
    assert done.returncode == 0, done.stderr
    assert said in done.stdout
    archive = np.load(tmp_path / "case.map.npz")
    longitudes = archive["longitudes"]
    assert longitudes[0] == first and longitudes[-1] == pytest.approx(last)
    assert np.all(np.diff(longitudes) > 0)
    assert "past 180" in json.loads(str(archive["metadata"]))["longitudes"]
