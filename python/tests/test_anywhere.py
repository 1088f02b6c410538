"""Results that hold anywhere on the Earth: line of sight, outlines that are
coordinates, the antimeridian, the grid's end node, honest simulation and
plausible scenarios, as a user of the command line meets them."""

import csv
import json
import tomllib

import numpy as np
import pytest
import shapely.geometry

import velmora
from velmora import simulate
import worked
from worked import DTFO, EXAMPLES, edited, run, scenario_file

BUNDLED = sorted(EXAMPLES.glob("*.toml")) + sorted(EXAMPLES.glob("*.json"))


def test_visibility_agrees_with_an_independent_elevation():
    """Over the whole world, a node is not visible exactly where one of the
    relays lies below the mask, by the elevation simulate.elevation computes
    from the same positions independently."""
    setup = worked.setup_dtfo()
    for mask in (0.0, 20.0):
        world = velmora.gdop_map(setup, (-80, 80, -180, 179), 1.0, elevation_mask=mask)
        lon, lat = np.meshgrid(world.longitudes, world.latitudes)
        expected = np.zeros(lon.shape, dtype=int)
        margin = np.zeros(lon.shape, dtype=bool)
        for k, platform in enumerate(setup.platforms):
            elevations = simulate.elevation(lon, lat, 0.0, np.array(platform[:3]))
            expected |= (elevations < mask).astype(int) << k
            margin |= np.abs(elevations - mask) < 1e-6
        assert 0.4 < np.count_nonzero(expected) / expected.size < 0.9
        np.testing.assert_array_equal(world.hidden[~margin], expected[~margin])
        # Hidden nodes are NaN; the others have a fix here.
        assert np.all(np.isnan(world.gdop[world.hidden != 0]))
        assert np.all(np.isfinite(world.gdop[world.hidden == 0]))


def test_the_far_side_of_the_earth_has_no_gdop_in_any_output(tmp_path):
    path = scenario_file(tmp_path, edited("latStart = 30.0\nlatEnd = 31.0\nlonStart = 110.0\n"
                                          "lonEnd = 111.0\nstep = 0.01",
                                          "latStart = -10.0\nlatEnd = 10.0\nlonStart = -80.0\n"
                                          "lonEnd = -60.0\nstep = 1.0") + "\n[[emitters]]\n"
                         "name = \"far\"\nlongitude = -75.0\nlatitude = 0.0\nprobabilities = [0.5]\n")
    done = run("map", path, "-o", tmp_path, "--formats", "csv,npz")
    assert done.returncode == 0, done.stderr
    assert "no fix possible anywhere" in done.stdout and "441 of 441 nodes not visible" in done.stdout
    assert ("far at (-75, 0): no fix: platforms 1 and 2 are below the elevation mask of 0 "
            "degrees as seen from the emitter\n") in done.stdout
    assert np.all(np.isnan(np.load(tmp_path / "case.map.npz")["gdop"]))
    table = np.genfromtxt(tmp_path / "case.map.csv", delimiter=",", skip_header=1)
    assert np.all(np.isnan(table[:, 2]))
    far = [f for f in json.loads((tmp_path / "case.ellipses.geojson").read_text())["features"]
           if f["properties"]["emitter"] == "far"][0]
    assert far["geometry"] is None and "below the elevation mask" in far["properties"]["no_fix"]
    assert far["properties"]["semi_major_m"] is None and "problem" not in far["properties"]


def test_no_fix_anywhere_says_why_and_leaves_the_markers_free(tmp_path):
    """Two geostationary slots neither inclined nor drifting measure no
    Doppler: the printout and the picture say so, and the picture's note
    covers no emitter."""
    text = (EXAMPLES / "geo-pair-dtfo.toml").read_text()
    for old, new in (("{longitude = 100.0, inclination = 0.05}", "{longitude = 100.0}"),
                     ("{longitude = 110.5, inclination = 2.0, drift = 0.02}",
                      "{longitude = 110.5}")):
        text = edited(old, new, text)
    path = scenario_file(tmp_path, text)
    cause = ("both platforms are at rest in the Earth-fixed frame (as geostationary satellites "
             "neither inclined nor drifting are), so there is no Doppler to measure")
    done = run("map", path, "-o", tmp_path, "--formats", "png")
    assert done.returncode == 0, done.stderr
    assert f"no fix possible anywhere: {cause}" in done.stdout
    assert f"centre at (110.5, 30.5): no fix: singular geometry: {cause}" in done.stdout
    done = run("budget", path, "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    assert f"centre: no fix: singular geometry: {cause}" in done.stdout
    with open(tmp_path / "case.budget.csv", newline="") as stream:
        centre = list(csv.reader(stream))[2]
    assert centre == ["centre", "110.5", "30.5"] + ["nan"] * 4 + [f"singular geometry: {cause}"]

    from velmora import plots

    scenario = velmora.load_scenario(path)
    figure = plots.map_figure(scenario, velmora.gdop_map(scenario.setup, scenario.area, 0.05), [])
    axes = figure.axes[0]
    note = next(t for t in axes.texts if t.get_text().startswith("no fix possible anywhere"))
    figure.canvas.draw()
    box = note.get_window_extent()
    for line in axes.get_lines():
        for x, y in line.get_transform().transform(line.get_xydata()):
            assert not box.contains(x, y), "the note covers a marker"


def geojson_problems(path):
    """What makes a GeoJSON file not valid RFC 7946: invalid geometries,
    clockwise exterior rings, coordinates outside [-180, 180] x [-90, 90]."""
    problems = []
    for feature in json.loads(path.read_text())["features"]:
        geometry = feature["geometry"]
        if geometry is None:
            continue
        shape = shapely.geometry.shape(geometry)
        if not shape.is_valid:
            problems.append(f"{path.name}: invalid {geometry['type']}")
        polygons = {"Polygon": [shape], "MultiPolygon": list(getattr(shape, "geoms", []))}
        for polygon in polygons.get(geometry["type"], []):
            if not polygon.exterior.is_ccw:
                problems.append(f"{path.name}: a clockwise exterior ring")
        lon_min, lat_min, lon_max, lat_max = shape.bounds
        if lon_min < -180 or lon_max > 180 or lat_min < -90 or lat_max > 90:
            problems.append(f"{path.name}: coordinates outside the globe {shape.bounds}")
    return problems


POLE = edited("latStart = 30.0\nlatEnd = 31.0", "latStart = 79.0\nlatEnd = 80.0", edited(
    'name = "centre"\nlongitude = 110.5\nlatitude = 30.5', 'name = "centre"\nlongitude = 110.5\n'
    'latitude = 80.0'))
ACROSS = """model = "2DFO"
frequency = 1.0e9
[errors]
sigmaFreq = 1.0
sigmaPos = 10.0
sigmaVel = 0.1
[[platforms]]
position = [-7378137.4, 0.0, 0.0]
velocity = [0.0, 7000.0, 0.0]
[[platforms]]
position = [-7300000.0, 500000.0, 300000.0]
velocity = [0.0, 0.0, 7000.0]
[[platforms]]
position = [-7350000.0, -400000.0, -500000.0]
velocity = [0.0, 6000.0, 3000.0]
[map]
latStart = -2.0
latEnd = 2.0
lonStart = 178.0
lonEnd = -178.0
step = 0.05
[[emitters]]
name = "on the antimeridian"
longitude = 179.999
latitude = 0.1
probabilities = [0.5, 0.9]
"""
ZERO = edited("sigmaTime = 1.0e-6", "sigmaTime = 0.0", edited(
    "sigmaFreq = 0.01", "sigmaFreq = 0.0", edited("sigmaPos = 1000.0", "sigmaPos = 0.0", edited(
        "sigmaVel = 0.01", "sigmaVel = 0.0"))))


GEOJSON_CASES = [*[(path.name, path.read_text()) for path in BUNDLED if "east-asia" not in path.name],
                 ("pole.toml", POLE), ("across.toml", ACROSS), ("zero.toml", ZERO)]


@pytest.mark.parametrize("name, text", GEOJSON_CASES, ids=[name for name, _ in GEOJSON_CASES])
def test_every_geojson_is_valid_rfc_7946(name, text, tmp_path):
    path = scenario_file(tmp_path, text, name)
    done = run("map", path, "-o", tmp_path, "--formats", "geojson")
    assert done.returncode == 0, done.stderr
    files = list(tmp_path.glob("*.geojson"))
    assert len(files) == 2
    assert [problem for file in files for problem in geojson_problems(file)] == []


def test_outlines_that_are_not_coordinates_are_not_written(tmp_path):
    done = run("ellipse", scenario_file(tmp_path, POLE), "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    assert "no outline: the semi-major axis of" in done.stdout
    features = json.loads((tmp_path / "case.ellipses.geojson").read_text())["features"]
    centre = [f for f in features if f["properties"]["emitter"] == "centre"]
    assert centre and all(f["geometry"] is None for f in centre)
    assert all(f["properties"]["semi_major_m"] > 1e6 for f in centre)
    assert all(f["properties"]["problem"].startswith("the semi-major axis of") and
               "no_fix" not in f["properties"] for f in centre)
    outlines = np.genfromtxt(tmp_path / "case.ellipses.csv", delimiter=",", skip_header=1,
                             dtype=None, encoding="utf-8")
    assert "centre" not in {str(row[0]) for row in np.atleast_1d(outlines)}

    done = run("ellipse", scenario_file(tmp_path, ZERO), "-o", tmp_path)
    assert "no outline: the ellipse is a single point: every error is zero" in done.stdout


def test_outlines_across_the_antimeridian_are_a_closed_ring_each_side_in_the_csv(tmp_path):
    done = run("ellipse", scenario_file(tmp_path, ACROSS), "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    rows = np.genfromtxt(tmp_path / "case.ellipses.csv", delimiter=",", skip_header=1,
                         usecols=(1, 2, 3, 4, 5))
    features = json.loads((tmp_path / "case.ellipses.geojson").read_text())["features"]
    for feature in features:
        polygons = feature["geometry"]["coordinates"]
        assert feature["geometry"]["type"] == "MultiPolygon" and len(polygons) == 2
        mine = rows[rows[:, 0] == feature["properties"]["probability"]]
        for number, (ring,) in enumerate(polygons):
            points = mine[mine[:, 1] == number]
            np.testing.assert_allclose(points[:, 3:], ring, rtol=1e-11)
            np.testing.assert_array_equal(points[0, 3:], points[-1, 3:])
            assert np.all(np.abs(points[:, 3]) <= 180)


def test_ellipse_numbers_are_printed_and_in_the_geojson(tmp_path):
    done = run("ellipse", EXAMPLES / "2x1d.toml", "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    feature = json.loads((tmp_path / "2x1d.ellipses.geojson").read_text())["features"][0]
    properties = feature["properties"]
    assert set(properties) == {"emitter", "probability", "gdop_m", "semi_major_m", "semi_minor_m",
                               "orientation_deg", "cep50_m"}
    ellipse = velmora.ellipse(worked.setup_2x1d(), (110.0, 30.0), properties["probability"])
    assert [properties[name] for name in ("gdop_m", "semi_major_m", "semi_minor_m", "cep50_m")] == [
        ellipse.fix.gdop, ellipse.semi_major, ellipse.semi_minor, ellipse.cep50]
    assert f"semi-major {ellipse.semi_major:.4g} m" in done.stdout
    assert 0 <= properties["orientation_deg"] < 180


def test_a_map_across_the_antimeridian_is_the_same_nodes_run_on_past_180():
    setup = velmora.setup_2dfo(*tomllib_platforms(ACROSS), sigma_freq=1.0, sigma_pos=10.0,
                               sigma_vel=0.1, frequency=1e9)
    across = velmora.gdop_map(setup, (-2, 2, 178, -178), 0.05)
    beyond = velmora.gdop_map(setup, (-2, 2, 178, 182), 0.05)
    assert across.gdop.tobytes() == beyond.gdop.tobytes()
    assert np.all((across.longitudes >= -180) & (across.longitudes <= 180))
    assert across.longitudes[0] == 178 and across.longitudes[-1] == pytest.approx(-178)
    np.testing.assert_array_equal(across.continuous_longitudes, beyond.continuous_longitudes)
    assert beyond.continuous_longitudes[-1] == pytest.approx(182)


def tomllib_platforms(text):
    return [platform["position"] + platform["velocity"]
            for platform in tomllib.loads(text)["platforms"]]


def test_a_whole_number_of_steps_includes_the_end_node(tmp_path):
    text = edited("latStart = 30.0\nlatEnd = 31.0\nlonStart = 110.0\nlonEnd = 111.0\nstep = 0.01",
                  "latStart = 30.0\nlatEnd = 30.99\nlonStart = 110.0\nlonEnd = 110.99\nstep = 0.01")
    done = run("map", scenario_file(tmp_path, text), "-o", tmp_path, "--formats", "npz")
    assert done.returncode == 0, done.stderr
    assert "100 x 100 nodes, latitudes 30 to 30.99, longitudes 110 to 110.99" in done.stdout
    # Adjacent tiles meet: the next tile's first column is this one's last.
    first = velmora.gdop_map(worked.setup_dtfo(), (30, 30.5, 110, 110.5), 0.01)
    second = velmora.gdop_map(worked.setup_dtfo(), (30, 30.5, 110.5, 111), 0.01)
    assert first.longitudes[-1] == pytest.approx(second.longitudes[0])
    # 30.7 - 30 is 6.9999999999999929 steps of 0.1 (7 rows from the C
    # export): within a millionth of a step of whole, so 8 rows here.
    assert velmora.gdop_map(worked.setup_dtfo(), (30, 30.7, 110, 110.7), 0.1).gdop.shape == (8, 8)


def test_the_elevation_mask_can_be_raised_on_the_command_line(tmp_path):
    done = run("map", EXAMPLES / "dtfo-world.toml", "-o", tmp_path, "--elevation-mask", "30",
               "--formats", "npz")
    assert done.returncode == 0, done.stderr
    at_zero = run("map", EXAMPLES / "dtfo-world.toml", "-o", tmp_path, "--formats", "npz")
    hidden = [int(text.split(" of ")[0].split()[-1])
              for text in (done.stdout, at_zero.stdout)]
    assert hidden[0] > hidden[1]
    done = run("map", EXAMPLES / "dtfo.toml", "-o", tmp_path, "--elevation-mask", "95")
    assert done.returncode == 2
    assert "--elevation-mask must lie in [-90, 90] degrees, got 95" in done.stderr


@pytest.mark.parametrize("path", [p for p in BUNDLED
                                  if "world" not in p.name and not p.name.startswith("general-")],
                         ids=lambda p: p.name)
def test_simulate_check_passes_on_the_bundled_examples(path, tmp_path):
    done = run("simulate", path, "--trials", "1500", "--seed", "3", "--check", "-o", tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "disagrees" not in done.stdout


def test_simulate_check_fails_where_the_linearisation_does_not_hold(tmp_path):
    done = run("simulate", scenario_file(tmp_path, POLE), "--trials", "1500", "--seed", "3",
               "--check", "-o", tmp_path)
    assert done.returncode == 1
    assert ("centre at (110.5, 80): disagrees: the linearisation does not hold here"
            in done.stdout)
    assert "did not converge" in done.stdout
    assert "the fixes disagree with the library for centre" in done.stderr


def test_simulate_reports_what_it_cannot_simulate(tmp_path):
    far = edited('name = "centre"\nlongitude = 110.5', 'name = "centre"\nlongitude = -75.0')
    done = run("simulate", scenario_file(tmp_path, far), "--trials", "200", "--check", "-o",
               tmp_path)
    assert done.returncode == 0, done.stderr
    assert "centre at (-75, 30.5): not visible: platform 1 is below the elevation mask" in done.stdout
    done = run("simulate", scenario_file(tmp_path, ZERO), "--trials", "200", "--check", "-o",
               tmp_path)
    assert done.returncode == 0 and "degenerate: every error is zero" in done.stdout


PLAUSIBILITY = [
    ("frequency must be > 0 Hz (a carrier frequency), got -1000000000",
     edited("frequency = 1.0e9     #", "frequency = -1.0e9     #")),
    ("frequency must be > 0 Hz (a carrier frequency), got 0",
     edited("frequency = 1.0e9     #", "frequency = 0.0     #")),
    ("platforms[0].position must have a height of at least -500 m above the ellipsoid (it lies "
     "inside the Earth; positions are ECEF metres: is it in kilometres?), got -6335973",
     edited("[-7321702.0, 41523434.0, 0.0]", "[-7321.702, 41523.434, 0.0]")),
    ("platforms[1].position must have a height of at least -500 m above the ellipsoid (it lies "
     "inside the Earth), got -6378137", edited("[-14766144.0, 39493846.0, 0.0]",
                                                           "[0.0, 0.0, 0.0]")),
    ("map.lonStart must lie in [-180, 360] degrees, got 1000000",
     edited("lonStart = 110.0", "lonStart = 1e6")),
    ("emitters[0].longitude must lie in [-180, 360] degrees, got -500",
     edited("longitude = 110.0", "longitude = -500.0")),
    ("emitters[1].name must differ from every other emitter's, got \"corner\"",
     edited('name = "centre"', 'name = "corner"')),
    ("reference (Shanghai) cannot see platforms[0] (relay A)",
     edited("longitude = 121.5", "longitude = -60.0")),
]


@pytest.mark.parametrize("expected, text", PLAUSIBILITY, ids=[e[:40] for e, _ in PLAUSIBILITY])
def test_implausible_scenarios_are_field_errors(expected, text, tmp_path):
    done = run("map", scenario_file(tmp_path, text), "-o", tmp_path / "out")
    assert done.returncode == 2
    assert expected in done.stderr
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr


def test_a_key_given_twice_in_json_is_refused(tmp_path):
    document = json.dumps(tomllib.loads(DTFO))
    twice = document.replace('"sigmaTime": 1e-06', '"sigmaTime": 1e-06, "sigmaTime": 2e-06')
    assert twice != document
    done = run("map", scenario_file(tmp_path, twice, "twice.json"), "-o", tmp_path / "out")
    assert done.returncode == 2
    assert "errors.sigmaTime appears twice" in done.stderr


def test_a_platform_near_the_surface_gets_a_warning(tmp_path):
    low = edited("[-14766144.0, 39493846.0, 0.0]", "[-1953811.0, 5207456.0, 3289716.0]")
    done = run("ellipse", scenario_file(tmp_path, low), "-o", tmp_path)
    assert done.returncode == 0, done.stderr
    assert ("velmora: warning: platforms[1] (relay B) is" in done.stderr
            and "below any orbit" in done.stderr)
