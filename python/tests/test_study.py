"""Trade studies: every combination's figure against a single `velmora map`
of its scenario reduced here in numpy, bad studies refused up front, and a
resumed study against one run straight through."""

import json
import math

import numpy as np
import pytest
from matplotlib.path import Path as Outline

import velmora
from velmora import cli, studies
from worked import DTFO, EXAMPLES, edited, run

# The DTFO example on a coarse grid, so that each map is quick.
COARSE = edited("step = 0.01", "step = 0.05")
# A quadrilateral in the south-west of the map, with a hole in it; no edge
# runs through a node, where the two ways to count may differ.
POLYGON = {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [
    [[109.9, 29.9], [110.7, 29.95], [110.55, 30.6], [109.95, 30.8], [109.9, 29.9]],
    [[110.12, 30.12], [110.32, 30.12], [110.32, 30.32], [110.12, 30.32], [110.12, 30.12]]]}}
VARY = {"reference.longitude": [120.0, 121.5], "errors.sigmaPos": [100.0, 3000.0]}


def study_file(folder, body, scenario_text=COARSE, name="case.study.toml"):
    (folder / "base.toml").write_text(scenario_text)
    (folder / "area.geojson").write_text(json.dumps(POLYGON))
    path = folder / name
    path.write_text('scenario = "base.toml"\n' + body)
    return path


def vary_table(vary):
    return "[vary]\n" + "".join(f'"{field}" = {json.dumps(values)}\n'
                                for field, values in vary.items())


def single_map(folder, field_values, metric):
    """The map of the base with the fields set, as `velmora map` writes it:
    values north row first, with its latitudes and longitudes."""
    text = COARSE
    for (field, value), old in zip(field_values, ("longitude = 121.5", "sigmaPos = 1000.0")):
        text = edited(old, f"{old.split(' = ')[0]} = {value}", text)
    path = folder / "single.toml"
    path.write_text(text)
    done = run("map", path, "-o", folder / "single", "--formats", "npz", "--metric", metric)
    assert done.returncode == 0, done.stderr
    archive = np.load(folder / "single" / "single.map.npz")
    return archive["gdop"], archive["latitudes"], archive["longitudes"]


def inside_polygon(latitudes, longitudes):
    """The nodes inside POLYGON (inside its shell, outside its hole), by
    matplotlib's paths."""
    shell, hole = (Outline(ring) for ring in POLYGON["geometry"]["coordinates"])
    lon, lat = np.meshgrid(longitudes, latitudes)
    nodes = np.column_stack([lon.ravel(), lat.ravel()])
    inside = shell.contains_points(nodes) & ~hole.contains_points(nodes)
    return inside.reshape(lon.shape)


def test_each_combination_is_its_single_map_reduced(tmp_path):
    """The command's table (90th percentile and the share below 300 m over
    the polygon) and velmora.study's other statistics, for every
    combination, from `velmora map` of that combination's scenario."""
    path = study_file(tmp_path, 'metric = "cep50"\nstatistic = "percentile"\npercentile = 90\n'
                      'threshold = 300.0\narea = "area.geojson"\n' + vary_table(VARY))
    done = run("study", path, "-o", tmp_path / "out", "--formats", "csv,nc")
    assert done.returncode == 0, done.stderr
    table = np.genfromtxt(tmp_path / "out" / "case.study.csv", delimiter=",", names=True,
                          deletechars="")
    assert len(table) == 4
    # One line per combination in the terminal.
    assert sum(line.startswith("[") for line in done.stdout.splitlines()) == 4
    others = {statistic: velmora.study(tmp_path / "base.toml", VARY, metric="cep50",
                                       statistic=statistic, area=POLYGON["geometry"]
                                       ["coordinates"])
              for statistic in ("mean", "median", "worst")}
    for row in table:
        chosen = [(field, row[field]) for field in VARY]
        values, latitudes, longitudes = single_map(tmp_path, chosen, "cep50")
        inside = inside_polygon(latitudes, longitudes)
        area = values[inside]
        fixed = area[np.isfinite(area)]
        assert row["nodes"] == inside.sum() and row["no_fix"] == area.size - fixed.size
        np.testing.assert_allclose(row["figure"], np.percentile(fixed, 90), rtol=1e-12)
        assert row["share_below"] == np.count_nonzero(fixed < 300.0) / area.size
        where = dict(chosen)
        for statistic, expected in (("mean", fixed.mean()), ("median", np.median(fixed)),
                                    ("worst", fixed.max())):
            np.testing.assert_allclose(others[statistic]["figure"].sel(where), expected,
                                       rtol=1e-12, err_msg=statistic)
    # The NetCDF holds the same figures with the fields as its dimensions.
    import xarray

    with xarray.open_dataset(tmp_path / "out" / "case.study.nc") as saved:
        assert saved["figure"].dims == tuple(VARY)
        np.testing.assert_array_equal(saved["figure"].values.ravel(), table["figure"])
    # The best design runs again, and gives the best figure.
    best = json.loads((tmp_path / "out" / "case.best.json").read_text())
    assert best["reference"]["longitude"] == table["reference.longitude"][
        np.argmin(table["figure"])]


def test_over_a_time_span_the_epochs_figures_are_reduced_in_time(tmp_path):
    """The 2DFO pass: the share of the map below 2 km at each epoch, and the
    longest time that share is not above a half, against `velmora map`'s
    epochs."""
    pass_text = (EXAMPLES / "leo-pass-2dfo.toml").read_text().replace("step = 0.05", "step = 0.2")
    pass_text = pass_text.replace("step = 30.0", "step = 120.0")
    (tmp_path / "pass.toml").write_text(pass_text)
    chosen = studies.study(tmp_path / "pass.toml", {"errors.sigmaFreq": [0.05]},
                           statistic="below", threshold=2000.0, over_time="gap",
                           time_threshold=0.5)
    done = run("map", tmp_path / "pass.toml", "-o", tmp_path, "--formats", "npz")
    assert done.returncode == 0, done.stderr
    epochs = np.load(tmp_path / "pass.epochs.npz")["gdop"]
    shares = (np.nan_to_num(epochs, nan=np.inf) < 2000.0).mean(axis=(1, 2))
    failing, longest = 0, 0
    for share in shares:
        failing = 0 if share < 0.5 else failing + 1
        longest = max(longest, failing)
    assert 0 < longest < len(shares), "the case needs both kinds of epochs"
    assert chosen["figure"].item() == longest * 120.0
    assert chosen["epochs"].item() == len(shares)
    assert chosen["figure"].attrs["units"] == "s"


BAD_STUDIES = [
    ("vary platforms[5].velocity names no field of the scenario (platforms has 2 items)",
     vary_table({"platforms[5].velocity": [1.0]}), ()),
    ("vary errors.sigmaPoz names no field of the scenario (errors has sigmaTime, sigmaFreq, "
     "sigmaPos, sigmaVel)", vary_table({"errors.sigmaPoz": [1.0]}), ()),
    ("vary reference names a table, not a value", vary_table({"reference": [1.0]}), ()),
    ("errors.sigmaPos must be >= 0", vary_table({"errors.sigmaPos": [10.0, -5.0]}), ()),
    ("reference.latitude must lie in [-90, 90] degrees, got 95",
     vary_table({"reference.latitude": [95.0]}), ()),
    ("vary errors.sigmaPos is an empty range",
     '[vary]\n"errors.sigmaPos" = {start = 5.0, stop = 1.0, step = 1.0}\n', ()),
    ("vary errors.sigmaPos must hold at least one value, got []",
     vary_table({"errors.sigmaPos": []}), ()),
    ("vary gives 6 combinations, more than --max-combinations 5",
     vary_table({"errors.sigmaPos": [1.0, 2.0, 3.0], "errors.sigmaVel": [0.1, 0.2]}),
     ("--max-combinations", "5")),
    ("--memory-limit of 1 MiB is less than the study needs",
     vary_table({"errors.sigmaPos": [1.0, 2.0]}), ("--memory-limit", "1")),
    ("area must hold at least one node of the map",
     'area = "far.geojson"\n' + vary_table({"errors.sigmaPos": [1.0]}), ()),
    ("area must hold at least one node of the map",
     'area = {country = "Italy"}\n' + vary_table({"errors.sigmaPos": [1.0]}), ()),
    ('area.country "Chinna" is not a Natural Earth country; nearest: China',
     'area = {country = "Chinna"}\n' + vary_table({"errors.sigmaPos": [1.0]}), ()),
    ('area must be "map", a GeoJSON file or {country = NAME}, got {"state": "Hubei"}',
     'area = {state = "Hubei"}\n' + vary_table({"errors.sigmaPos": [1.0]}), ()),
    ("statistic must be one of mean, median, percentile, worst, below",
     'statistic = "best"\n' + vary_table({"errors.sigmaPos": [1.0]}), ()),
    ("threshold is missing", 'statistic = "below"\n' + vary_table({"errors.sigmaPos": [1.0]}),
     ()),
    ("site referense.latitude names no field of the scenario",
     '[site]\nfield = "referense"\nlatitude = [30.0]\nlongitude = [110.0]\n', ()),
]


@pytest.mark.parametrize("expected, body, options", BAD_STUDIES,
                         ids=[expected[:40] for expected, _, _ in BAD_STUDIES])
def test_bad_study_is_one_line_status_2_and_nothing_written(expected, body, options, tmp_path):
    path = study_file(tmp_path, body, DTFO)
    (tmp_path / "far.geojson").write_text(json.dumps({"type": "Polygon", "coordinates": [
        [[0, 0], [1, 0], [1, 1], [0, 0]]]}))
    done = run("study", path, "-o", tmp_path / "out", *options)
    assert done.returncode == 2, done.stderr
    assert done.stderr.count("\n") == 1 and expected in done.stderr, done.stderr
    assert not (tmp_path / "out").exists()


def test_a_resumed_study_gives_the_table_of_a_straight_run(tmp_path, monkeypatch, capsys):
    vary = {"errors.sigmaPos": [10.0, 100.0, 1000.0], "errors.sigmaVel": [0.01, 0.1]}
    path = study_file(tmp_path, 'statistic = "median"\n' + vary_table(vary))
    straight = tmp_path / "straight"
    assert cli.main(["study", str(path), "-o", str(straight), "--formats", "csv"]) == 0

    # Interrupted after three combinations, on one thread.
    computed = []
    figures = studies._figures

    def interrupted(study, parsed, mask, threads):
        if len(computed) == 3:
            raise KeyboardInterrupt
        computed.append(parsed)
        return figures(study, parsed, mask, threads)

    monkeypatch.setattr(studies, "_figures", interrupted)
    resumed = tmp_path / "resumed"
    arguments = ["study", str(path), "-o", str(resumed), "--formats", "csv", "--threads", "1"]
    assert cli.main(arguments) == cli.EXIT_INTERRUPTED
    assert not (resumed / "case.study.csv").exists()
    assert len((resumed / ("case" + studies.PARTIAL)).read_text().splitlines()) == 1 + 3

    monkeypatch.setattr(studies, "_figures", figures)
    capsys.readouterr()
    assert cli.main(arguments + ["--resume"]) == 0
    assert "resuming: 3 of 6 combinations" in capsys.readouterr().out
    assert ((resumed / "case.study.csv").read_bytes() ==
            (straight / "case.study.csv").read_bytes())
    assert not (resumed / ("case" + studies.PARTIAL)).exists()

    # What another study stored is not taken for this one's.
    (resumed / ("case" + studies.PARTIAL)).write_text(json.dumps({"study": "other"}) + "\n")
    assert cli.main(arguments + ["--resume"]) == 2
    assert "holds the combinations of another study" in capsys.readouterr().err


def test_zipped_fields_vary_together_and_a_range_includes_its_stop():
    chosen = studies.make(str(EXAMPLES / "dtfo.toml"),
                          {"errors.sigmaPos": {"start": 100.0, "stop": 300.0, "step": 100.0},
                           "reference.height": [0.0, 10.0, 20.0]}, zip=True)
    assert chosen.count == 3
    assert [chosen.values_of(k) for k in range(3)] == [(100.0, 0.0), (200.0, 10.0),
                                                       (300.0, 20.0)]
    document = chosen.document(2)
    assert document["errors"]["sigmaPos"] == 300.0 and document["reference"]["height"] == 20.0
    # The base is left as it was.
    assert chosen.base["errors"]["sigmaPos"] == 1000.0
    with pytest.raises(studies.InputError, match="as many values"):
        studies.make(str(EXAMPLES / "dtfo.toml"),
                     {"errors.sigmaPos": [1.0, 2.0], "reference.height": [0.0]}, zip=True)
    assert math.isnan(chosen.threshold)
    # A range's values as written, without the sums' last bits.
    for given, expected in (({"start": -2.0, "stop": -0.2, "step": 0.6}, (-2.0, -1.4, -0.8, -0.2)),
                            ({"start": 1e-8, "stop": 3e-8, "step": 1e-8}, (1e-8, 2e-8, 3e-8)),
                            ({"start": 1.7e9, "stop": 1.7e9 + 0.002, "step": 0.001},
                             (1.7e9, 1700000000.001, 1700000000.002))):
        assert studies._spread("field", given) == expected


def test_a_siting_study_maps_the_candidates_on_the_earth(tmp_path):
    """The reference station over a 3 x 4 grid of candidates: latitude and
    longitude the dimensions, the best the lowest, drawn as a map."""
    path = study_file(tmp_path, '[site]\nfield = "reference"\n'
                      'latitude = {start = 28.0, stop = 32.0, step = 2.0}\n'
                      'longitude = {start = 108.0, stop = 114.0, step = 2.0}\n')
    done = run("study", path, "-o", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    table = np.genfromtxt(tmp_path / "out" / "case.study.csv", delimiter=",", names=True,
                          deletechars="")
    assert table.dtype.names[:2] == ("reference.latitude", "reference.longitude")
    assert list(table["reference.longitude"][:4]) == [108.0, 110.0, 112.0, 114.0]
    best = json.loads((tmp_path / "out" / "case.best.json").read_text())
    lowest = np.argmin(table["figure"])
    assert (best["reference"]["latitude"], best["reference"]["longitude"]) == (
        table["reference.latitude"][lowest], table["reference.longitude"][lowest])
    assert (tmp_path / "out" / "case.study.png").read_bytes()[:4] == b"\x89PNG"


def test_the_optimiser_does_at_least_as_well_as_a_grid_over_its_bounds(tmp_path):
    """The DTFO reference station over 29-32 N, 109-112 E: the seeded
    optimiser against a half-degree sweep of the same box, through the
    command line; a refused candidate is no optimum."""
    bounds = {"reference.latitude": (29.0, 32.0), "reference.longitude": (109.0, 112.0)}
    sweep = velmora.study(EXAMPLES / "dtfo.toml",
                          site={"field": "reference",
                                **{name.split(".")[1]: {"start": low, "stop": high, "step": 0.5}
                                   for name, (low, high) in bounds.items()}})
    path = study_file(tmp_path, "[optimise]\nseed = 3\ngenerations = 15\npopulation = 6\n"
                      "[optimise.bounds]\n" + "".join(f'"{f}" = [{lo}, {hi}]\n'
                                                      for f, (lo, hi) in bounds.items()), DTFO)
    done = run("study", path, "-o", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    polished = (tmp_path / "out" / "case.optimise.csv").read_text().splitlines()[-1].split(",")
    assert polished[0] == "polished"
    assert float(polished[1]) <= float(sweep["figure"].min())
    best = json.loads((tmp_path / "out" / "case.best.json").read_text())
    assert [best["reference"]["latitude"], best["reference"]["longitude"]] == [
        float(v) for v in polished[2:]]
    for field, (low, high) in bounds.items():
        assert low <= best["reference"][field.split(".")[1]] <= high
    # The same seed, the same optimum.
    again = velmora.optimise(EXAMPLES / "dtfo.toml", bounds, seed=3, generations=15,
                             population=6)
    assert again.values == tuple(float(v) for v in polished[2:])


def test_a_dask_cluster_gives_the_figures_of_the_in_process_run(monkeypatch):
    """Two worker processes started here, importing this checkout's
    package: every figure the same, bit for bit."""
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("PYTHONPATH", str(EXAMPLES.parent / "python"))
    vary = {"platforms[1].geostationary.longitude": [101.0, 104.0, 108.0],
            "errors.sigmaTime": [5e-8, 2e-7]}
    base = EXAMPLES / "geo-pair-2x1d.toml"
    here = velmora.study(base, vary, metric="cep50", statistic="percentile", percentile=95,
                         threshold=300.0)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        there = velmora.study(base, vary, metric="cep50", statistic="percentile",
                              percentile=95, threshold=300.0, cluster=cluster.scheduler_address)
    for name in studies.FIGURES:
        np.testing.assert_array_equal(there[name].values, here[name].values, err_msg=name)


def test_a_general_scenario_study_is_its_map_reduced():
    """The ground TDOA network with one station moved: the study's 90th
    percentile over the map is numpy's of the general model's map of that
    design."""
    base = EXAMPLES / "general-ground-tdoa.toml"
    moved = [48.3, 48.6]
    data = velmora.study(base, {"platforms[1].geodetic.latitude": moved}, statistic="percentile",
                         percentile=90, threshold=5.0)
    document = studies._document(base)
    for latitude, figure, share in zip(moved, data["figure"].values, data["share_below"].values):
        platforms = [dict(p) for p in document["platforms"]]
        platforms[1]["geodetic"] = {**platforms[1]["geodetic"], "latitude": latitude}
        chosen = velmora.scenario.parse({**document, "platforms": platforms})
        values = velmora.metric_map(chosen.setup, chosen.area, chosen.step).gdop
        fixed = values[np.isfinite(values)]
        np.testing.assert_allclose(figure, np.percentile(fixed, 90), rtol=1e-12)
        assert share == np.count_nonzero(fixed < 5.0) / values.size


def bundled_variant(tmp_path, name, replacements):
    """A bundled study's file with its text edited, its scenario and area
    read from the bundle."""
    text = (EXAMPLES / "studies" / name).read_text()
    for old, new in replacements:
        text = edited(old, new, text)
    area = EXAMPLES / "studies" / "mediterranean.geojson"
    text = text.replace('"../', f'"{EXAMPLES}/').replace('"mediterranean.geojson"', f'"{area}"')
    path = tmp_path / name
    path.write_text(text)
    return path


def test_the_mediterranean_cluster_study_covers_more_sea_as_the_cluster_spreads(tmp_path):
    """The bundled 2DFO cluster study on a coarser map, five epochs of the
    pass and 2 x 3 spacings: the share of the sea below 2 km grows with
    C's node further from A's, at either of B's distances behind it."""
    path = bundled_variant(tmp_path, "mediterranean-cluster-spacing.toml", [
        ("{start = -2.0, stop = -0.2, step = 0.2}", "[-1.0, -0.4]"),
        ("{start = 194.2, stop = 195.6, step = 0.2}",
         '[194.2, 194.6, 195.4]\n"map.step" = [0.5]\n"time.step" = [300.0]')])
    done = run("study", path, "-o", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    table = np.genfromtxt(tmp_path / "out" / "mediterranean-cluster-spacing.study.csv",
                          delimiter=",", names=True, deletechars="")
    assert len(table) == 6 and set(table["epochs"]) == {5}
    shares = table["figure"].reshape(2, 3)
    assert ((0 <= shares) & (shares <= 1)).all()
    assert (np.diff(shares, axis=1) > 0).all(), shares
    # The sea's nodes only: fewer than the map's, by its land and the Black Sea.
    assert 0 < table["nodes"][0] < 0.6 * 33 * 86


def test_the_bundled_tdoa_optimiser_places_both_stations_within_their_bounds(tmp_path):
    """Two of the network's stations placed: within the bounds, better
    than where the example has them, and drawn on the map."""
    path = bundled_variant(tmp_path, "ground-tdoa-two-stations.toml",
                           [("generations = 20", "generations = 6")])
    done = run("study", path, "-o", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    best = json.loads((tmp_path / "out" / "ground-tdoa-two-stations.best.json").read_text())
    chosen, optimiser = studies.load(path)
    for field in chosen.varied:
        _, index, _, coordinate = field.keys
        low, high = field.values
        assert low <= best["platforms"][index]["geodetic"][coordinate] <= high
    polished = (tmp_path / "out" / "ground-tdoa-two-stations.optimise.csv").read_text()
    figure = float(polished.splitlines()[-1].split(",")[1])
    example = velmora.study(EXAMPLES / "general-ground-tdoa.toml",
                            {"errors.sigmaPos": [1.0]}, statistic="percentile", percentile=90)
    assert figure < example["figure"].item()
    for picture in ("optimise.png", "best.png"):
        assert (tmp_path / "out" / f"ground-tdoa-two-stations.{picture}").stat().st_size > 0
