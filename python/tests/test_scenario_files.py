"""Files a general scenario names: a DEM the emitter stands on
(surface.dem), element sets of satellites (tleFile, tle = {file, name}),
and the hidden platforms of more than 8 platforms in 16 bits."""

import csv
import json

import numpy as np
import pytest
import rasterio
from rasterio.transform import from_origin

import velmora
from worked import EXAMPLES, edited, run, scenario_file

TIBET = (EXAMPLES / "general-tibet-dem.toml").read_text()
CONSTELLATION = (EXAMPLES / "general-constellation-tle.toml").read_text()
THREE_LINES = (EXAMPLES / "constellation.3le").read_text()

# The posts of the bundled DEM.
WEST, NORTH, STEP, ROWS, COLUMNS = 84.0, 36.0, 0.05, 181, 241


def write_dem(path, heights=None, *, crs="EPSG:4326", tags=None):
    """A DEM GeoTIFF over the bundled one's posts: float32 heights (4500 m
    everywhere unless given), tagged as ellipsoid heights unless `tags`
    say otherwise."""
    values = np.full((ROWS, COLUMNS), 4500.0) if heights is None else heights
    profile = {"driver": "GTiff", "height": ROWS, "width": COLUMNS, "count": 1,
               "dtype": "float32", "crs": crs, "nodata": np.nan,
               "transform": from_origin(WEST - STEP / 2, NORTH + STEP / 2, STEP, STEP)}
    with rasterio.open(path, "w", **profile) as raster:
        raster.update_tags(**({"VELMORA_HEIGHT_DATUM": "ellipsoid"} if tags is None else tags))
        raster.write(values.astype("float32"), 1)


def with_hole():
    heights = np.full((ROWS, COLUMNS), 4500.0)
    heights[60, 150] = np.nan
    return heights


def omm_of(three_lines):
    """The OMM JSON objects of 3LE text, each field read from its columns."""
    lines = [line for line in three_lines.splitlines() if line.strip()]
    objects = []
    for name, line1, line2 in zip(lines[0::3], lines[1::3], lines[2::3]):
        def exponential(text):
            return float(f"{text[0]}0.{text[1:6]}e{text[6:]}")
        year, day = 2000 + int(line1[18:20]), float(line1[20:32])
        epoch = np.datetime64(f"{year}-01-01") + np.timedelta64(round((day - 1) * 86400e6), "us")
        objects.append({
            "OBJECT_NAME": name, "OBJECT_ID": f"20{line1[9:11]}-{line1[11:17].strip()}",
            "EPOCH": str(epoch), "MEAN_MOTION": float(line2[52:63]),
            "ECCENTRICITY": float("0." + line2[26:33]), "INCLINATION": float(line2[8:16]),
            "RA_OF_ASC_NODE": float(line2[17:25]), "ARG_OF_PERICENTER": float(line2[34:42]),
            "MEAN_ANOMALY": float(line2[43:51]), "EPHEMERIS_TYPE": 0,
            "CLASSIFICATION_TYPE": "U", "NORAD_CAT_ID": int(line1[2:7]),
            "ELEMENT_SET_NO": int(line1[64:68]), "REV_AT_EPOCH": int(line2[63:68]),
            "BSTAR": exponential(line1[53:61]), "MEAN_MOTION_DOT": float(line1[33:43]),
            "MEAN_MOTION_DDOT": exponential(line1[44:52])})
    return objects


def without(objects, index, field):
    objects = [dict(o) for o in objects]
    del objects[index][field]
    return objects


def bad_checksum(text, number):
    """The text with line `number` (from 1) failing its checksum."""
    lines = text.splitlines()
    last = lines[number - 1][-1]
    lines[number - 1] = lines[number - 1][:-1] + str((int(last) + 1) % 10)
    return "\n".join(lines) + "\n"


def seventeen():
    lines = THREE_LINES.splitlines()
    return "".join(f"SAT {k}\n{lines[1]}\n{lines[2]}\n" for k in range(17))


# (expected start of the line, scenario text, {file name: what to write there}).
BAD_FILES = [
    ('surface.dem ("', edited('"tibet-dem.tif"', '"missing.tif"', TIBET), {}),
    ("surface.dem must be text, got 3", edited('"tibet-dem.tif"', "3", TIBET), {}),
    ("surface.file is not a known field", edited("dem =", "file =", TIBET), {}),
    ("emitterHeight and surface.dem both give the emitter's height",
     edited("sigmaHeight = 30.0", "sigmaHeight = 30.0\nemitterHeight = 4500.0", TIBET), {}),
    ("surface.dem does not cover the map (longitudes 90 to 97",
     edited("lonEnd = 93.0", "lonEnd = 97.0", TIBET), {}),
    ("surface.dem does not cover emitters[0] (Nagqu)",
     edited("latitude = 31.48", "latitude = 37.0", TIBET), {}),
    ("surface.dem", TIBET, {"tibet-dem.tif": lambda p: write_dem(p, crs="EPSG:4326+3855", tags={})}),
    ("surface.dem", TIBET,
     {"tibet-dem.tif": lambda p: write_dem(p, tags={"VELMORA_HEIGHT_DATUM": "EGM2008"})}),
    ("surface.dem", TIBET, {"tibet-dem.tif": lambda p: write_dem(p, tags={})}),
    ("surface.dem", TIBET, {"tibet-dem.tif": lambda p: write_dem(p, crs="EPSG:32645")}),
    ("surface.dem must give a finite height at every post", TIBET,
     {"tibet-dem.tif": lambda p: write_dem(p, with_hole())}),
    ("platforms[0].tleFile cannot be read",
     edited('"constellation.3le"', '"none.3le"', CONSTELLATION), {}),
    ("platforms[0].tleFile line 5: fails its checksum", CONSTELLATION,
     {"constellation.3le": lambda p: p.write_text(bad_checksum(THREE_LINES, 5))}),
    ("platforms[0].tleFile line 10: a satellite needs a name line and its two lines",
     CONSTELLATION,
     {"constellation.3le": lambda p: p.write_text("\n".join(THREE_LINES.splitlines()[:11]))}),
    ("platforms[0].tleFile[2].BSTAR is missing",
     edited('"constellation.3le"', '"constellation.json"', CONSTELLATION),
     {"constellation.json": lambda p: p.write_text(
         json.dumps(without(omm_of(THREE_LINES), 2, "BSTAR")))}),
    ("platforms[0].tleFile holds 17 satellites, more than the 16", CONSTELLATION,
     {"constellation.3le": lambda p: p.write_text(seventeen())}),
    ("platforms[0].name does not go with tleFile",
     edited('tleFile = "constellation.3le"', 'name = "train"\ntleFile = "constellation.3le"',
            CONSTELLATION), {}),
    ("platforms[0].tle.name must name one of the satellites of \"constellation.3le\" "
     "(VELMORA-1, VELMORA-2, VELMORA-3, VELMORA-4), got \"VELMORA-9\"",
     edited('tleFile = "constellation.3le"',
            'tle = {file = "constellation.3le", name = "VELMORA-9"}\n\n[[platforms]]\n'
            'tleFile = "constellation.3le"', CONSTELLATION), {}),
]
# The datum refusals say which datum and what is needed.
DATUM_LINES = {6: "holds heights of the vertical datum EGM2008 geoid (a geoid: heights above sea "
                  "level), and no grid of its undulation is installed",
               7: "holds heights above EGM2008",
               8: "does not say its height datum",
               9: "must be on a longitude-latitude grid (a geographic CRS in degrees), got CRS "
                  "EPSG:32645"}


@pytest.mark.parametrize("index", range(len(BAD_FILES)),
                         ids=[f"{k}: {e[:40]}" for k, (e, _, _) in enumerate(BAD_FILES)])
def test_bad_file_is_one_line_naming_the_field_and_status_2(index, tmp_path):
    expected, text, files = BAD_FILES[index]
    path = scenario_file(tmp_path, text, "bad.toml")
    for name, write in files.items():
        write(tmp_path / name)
    out = tmp_path / "out"
    for command in ("map", "ellipse"):
        done = run(command, path, "-o", out)
        assert done.returncode == 2, done.stderr
        assert done.stderr.startswith("velmora: error: " + expected), done.stderr
        assert DATUM_LINES.get(index, "") in done.stderr, done.stderr
        assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
        assert not out.exists() or not any(out.iterdir()), "files written for a bad scenario"


def test_heights_above_egm96_are_taken_to_the_ellipsoid(tmp_path):
    write_dem(tmp_path / "geoid.tif", crs="EPSG:4326+5773", tags={})
    terrain = velmora.read_dem(tmp_path / "geoid.tif")
    # The geoid lies some 30 to 40 m below the ellipsoid over the plateau.
    undulations = [terrain.height_at(longitude, 31.0) - 4500.0 for longitude in (86.0, 91.0, 95.0)]
    assert all(-45 < n < -25 for n in undulations), undulations
    assert len(set(undulations)) == 3


def npz_of(path, out):
    done = run("map", path, "-o", out, "--formats", "npz")
    assert done.returncode == 0, done.stderr
    with np.load(out / f"{path.stem}.map.npz") as archive:
        return archive["gdop"], archive["hidden"]


@pytest.mark.parametrize("sigma_height", [0.0, 30.0])
def test_a_dem_of_one_height_maps_the_bits_of_that_emitter_height(sigma_height, tmp_path):
    text = edited("sigmaHeight = 30.0", f"sigmaHeight = {sigma_height!r}", TIBET)
    on_dem = scenario_file(tmp_path, text, "dem.toml")
    write_dem(tmp_path / "tibet-dem.tif")  # 4500 m everywhere
    at_height = scenario_file(tmp_path, edited('surface = {dem = "tibet-dem.tif"}',
                                               "emitterHeight = 4500.0", text), "height.toml")
    dem_map, _ = npz_of(on_dem, tmp_path / "dem")
    height_map, _ = npz_of(at_height, tmp_path / "height")
    assert np.isfinite(dem_map).all()
    assert dem_map.tobytes() == height_map.tobytes()
    scenario = velmora.load_scenario(on_dem)
    flat = velmora.load_scenario(at_height)
    assert velmora.ellipse(scenario.setup, (92.05, 31.48), 0.5).semi_major == \
        velmora.ellipse(flat.setup, (92.05, 31.48), 0.5).semi_major


def test_the_bundled_dem_moves_the_map_from_the_ellipsoids_and_each_epoch_keeps_it(tmp_path):
    # The aircraft fly east; two epochs.
    text = edited("[errors]", "time = {start = 2024-03-21T00:00:00Z, stop = "
                  "2024-03-21T00:10:00Z, step = 600.0}\n\n[errors]", TIBET)
    text = text.replace("height = 9500.0}", "height = 9500.0}\nvelocityEnu = [200.0, 0.0, 0.0]")
    path = scenario_file(tmp_path, text, "flight.toml")
    done = run("map", path, "-o", tmp_path / "out", "--formats", "npz")
    assert done.returncode == 0, done.stderr
    scenario = velmora.load_scenario(path)
    flat = velmora.load_scenario(scenario_file(
        tmp_path, edited('surface = {dem = "tibet-dem.tif"}', "emitterHeight = 0.0", text),
        "flat.toml"))
    with np.load(tmp_path / "out" / "flight.epochs.npz") as archive:
        stack = archive["gdop"]
        for index, instant in enumerate(archive["epochs"]):
            setup = scenario.setup_at(float(instant))
            assert setup.terrain is not None
            np.testing.assert_array_equal(stack[index], velmora.gdop_map(
                setup, scenario.area, scenario.step).gdop[::-1])
            off = velmora.gdop_map(flat.setup_at(float(instant)), flat.area, flat.step).gdop
            # The plateau's 4.3 to 5.3 km change every node, some by a tenth or more.
            change = np.abs(stack[index] / off[::-1] - 1)
            assert change.min() > 0 and change.max() > 0.1


def test_three_lines_and_omm_give_the_same_platforms(tmp_path):
    scenario_file(tmp_path, CONSTELLATION, "lines.toml")
    (tmp_path / "constellation.json").write_text(json.dumps(omm_of(THREE_LINES)))
    lines = velmora.load_scenario(tmp_path / "lines.toml")
    omm = velmora.load_scenario(scenario_file(
        tmp_path, edited('"constellation.3le"', '"constellation.json"', CONSTELLATION), "omm.toml"))
    picked = velmora.load_scenario(scenario_file(tmp_path, edited(
        '[[platforms]]\ntleFile = "constellation.3le"  # 3LE or OMM JSON, up to 16 satellites',
        "".join(f'[[platforms]]\nname = "VELMORA-{k}"\ntle = {{file = "constellation.json", '
                f'name = "VELMORA-{k}"}}\n\n' for k in range(1, 5)), CONSTELLATION), "each.toml"))
    assert lines.platform_names == omm.platform_names == picked.platform_names == tuple(
        f"VELMORA-{k}" for k in range(1, 5))
    assert lines.platform_forms == ("tle",) * 4
    for instant in lines.epochs[::4]:
        assert lines.platform_states_at(instant) == omm.platform_states_at(instant) == \
            picked.platform_states_at(instant)


# Nine ground stations round Munich and a geostationary relay on the far
# side of the Earth, platform 10, hidden from every node.
STATIONS = [(11.58, 48.14), (11.75, 48.40), (10.90, 48.37), (12.13, 47.86), (11.14, 47.84),
            (11.40, 48.60), (12.20, 48.30), (10.80, 47.95), (11.90, 47.60)]
TEN = ('model = "general"\nsigmaHeight = 0.0\n'
       "time = {start = 2024-03-21T00:00:00Z, stop = 2024-03-21T00:02:00Z, step = 60.0}\n"
       "[errors]\nsigmaTime = 1.0e-8\nsigmaPos = 1.0\n"
       + "".join(f'[[platforms]]\nname = "S{k + 1}"\ngeodetic = {{longitude = {lon}, latitude = '
                 f'{lat}, height = 500.0}}\n' for k, (lon, lat) in enumerate(STATIONS))
       + '[[platforms]]\nname = "far relay"\ngeostationary = {longitude = -170.0}\n'
       + "".join(f'[[measurements]]\nkind = "tdoa"\nbetween = ["S1", "S{k}"]\n'
                 for k in range(2, 10))
       + '[[measurements]]\nkind = "tdoa"\nbetween = ["S1", "far relay"]\n'
       "[map]\nlatStart = 47.8\nlatEnd = 48.4\nlonStart = 11.0\nlonEnd = 12.0\nstep = 0.1\n"
       '[[emitters]]\nname = "Munich"\nlongitude = 11.5\nlatitude = 48.1\n'
       "probabilities = [0.5]\n")


def test_a_tenth_platform_hidden_is_bit_9_in_every_output(tmp_path):
    path = scenario_file(tmp_path, TEN, "ten.toml")
    out = tmp_path / "out"
    done = run("map", path, "-o", out, "--formats", "csv,npz,tif")
    assert done.returncode == 0, done.stderr
    hidden = 1 << 9
    with np.load(out / "ten.map.npz") as archive:
        assert archive["hidden"].dtype == np.uint16
        assert (archive["hidden"] == hidden).all()
    with open(out / "ten.map.csv") as stream:
        assert {row["hidden_platforms"] for row in csv.DictReader(stream)} == {str(hidden)}
    for name in ("ten.hidden.tif", "ten.epochs.hidden.tif"):
        with rasterio.open(out / name) as raster:
            assert raster.dtypes == ("uint16",) * raster.count
            assert (raster.read() == hidden).all(), name
    with np.load(out / "ten.epochs.npz") as archive:
        assert archive["hidden"].dtype == np.uint16 and (archive["hidden"] == hidden).all()
    done = run("ellipse", path, "-o", out)
    assert done.returncode == 0, done.stderr
    assert "platform 10 is below the elevation mask" in done.stdout
    with open(out / "ten.emitters.csv") as stream:
        assert {row["hidden_platforms"] for row in csv.DictReader(stream)} == {str(hidden)}
