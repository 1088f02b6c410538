"""The Python package over the C++ API: worked examples, the thread and
budget identities, argument checks named as Python names them, and the
immutability of a Setup."""

import math
import threading

import numpy as np
import pytest

import velmora
from velmora import _library, checks, models
import worked


def quoted(value, text):
    """value agrees with text to the digits text quotes."""
    mantissa, _, exponent = text.lower().partition("e")
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    half_unit = 0.5 * 10.0 ** (int(exponent or 0) - decimals)
    return abs(value - float(text)) <= half_unit * (1 + 1e-9)


@pytest.mark.parametrize("setup, area, nodes", [
    (worked.setup_2x1d(), worked.CHINA, ["219.819236", "217.11893", "221.912486", "218.777602"]),
    (worked.setup_2x1d(sigma_pos=0.0), worked.CHINA,
     ["218.86993", "216.33742", "220.953942", "217.98841"]),
    (worked.setup_dtfo(), worked.CHINA, ["40850.398", "40855.1695", "41581.7209", "41588.2108"]),
    (worked.setup_2dfo(), worked.EQUATOR, ["723.759269", "11439.9938", "402.96134", "757.399754"]),
    (worked.setup_2dfo(sigma_pos=0.0, sigma_vel=0.0), worked.EQUATOR,
     ["688.19724", "10848.9322", "382.926178", "718.208047"]),
], ids=["2X1D", "2X1D-time-only", "DTFO", "2DFO", "2DFO-noise-only"])
def test_worked_example_maps(setup, area, nodes):
    result = velmora.gdop_map(setup, area, 1.0)
    assert result.gdop.shape == (2, 2)
    assert list(result.latitudes) == [area[0], area[1]]
    assert list(result.longitudes) == [area[2], area[3]]
    for value, text in zip(result.gdop.ravel(), nodes):
        assert quoted(value, text), (value, text)


def test_worked_example_outline():
    outline = velmora.error_ellipse(worked.setup_2x1d(), (110, 30), 0.5)
    assert outline.shape == (629, 2)
    assert quoted(outline[0, 0], "110.000131933") and quoted(outline[0, 1], "30.0002593599")


def test_point_gdop_is_the_map_node():
    setup = worked.setup_dtfo()
    assert velmora.gdop_at(setup, (111, 31)) == velmora.gdop_map(setup, worked.CHINA, 1.0).gdop[1, 1]


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("setup, area", [
    (worked.setup_2x1d(), (29.5, 31.37, 109.2, 111.0)),
    (worked.setup_dtfo(), (30.0, 30.93, 110.0, 110.41)),
    (worked.setup_2dfo(), (-0.3, 1.0, 89.5, 91.3)),
], ids=["2X1D", "DTFO", "2DFO"])
def test_threads_give_the_bits_of_one_thread(setup, area):
    step = 0.013
    whole = velmora.gdop_map(setup, area, step, threads=1)
    rows, columns = whole.gdop.shape
    assert rows > 10 and columns > 10
    for threads in (2, 3, 7, rows + 5, 0, np.int64(4)):
        assert same_bits(velmora.gdop_map(setup, area, step, threads=threads).gdop, whole.gdop)
    seen = []
    velmora.gdop_map(setup, area, step, threads=3, progress=lambda done, total: seen.append(done))
    assert seen == sorted(seen) and seen[-1] == rows * columns


@pytest.mark.parametrize("setup", [worked.setup_2x1d(), worked.setup_dtfo(), worked.setup_2dfo()],
                         ids=["2X1D", "DTFO", "2DFO"])
def test_budget_squares_add_up(setup):
    area = worked.CHINA if setup.model != "2DFO" else worked.EQUATOR
    full = velmora.gdop_map(setup, area, 0.1).gdop
    parts = velmora.budget(setup, area, 0.1)
    assert list(parts) == list(velmora.budget_at(setup, (area[2], area[0])).parts)
    total = sum(part.gdop ** 2 for part in parts.values())
    np.testing.assert_allclose(total, full ** 2, rtol=1e-10)
    assert all(np.all(part.gdop < full * (1 + 1e-12)) for part in parts.values())


# Each part of the budget, as the standard deviations it keeps.
KEPT = {"measurement noise": ("sigma_time", "sigma_freq"), "platform position": ("sigma_pos",),
        "platform velocity": ("sigma_vel",)}


@pytest.mark.parametrize("setup, emitter", [
    (worked.setup_2x1d(), (110.3, 30.6)),
    (worked.setup_dtfo(), (110.7, 30.2)),
    (worked.setup_2dfo(), (90.4, 0.7)),
], ids=["2X1D", "DTFO", "2DFO"])
def test_the_budget_at_an_emitter_is_its_gdop_with_the_other_errors_zero(setup, emitter):
    budget = velmora.budget_at(setup, emitter)
    assert budget.fix.exists and budget.fix.gdop == velmora.gdop_at(setup, emitter)
    assert len(budget.fix.elevations) == len(setup.platforms)
    for name, gdop in budget.parts.items():
        alone = setup.replace(**{sigma: 0.0 for sigma in setup.values
                                 if sigma.startswith("sigma") and sigma not in KEPT[name]})
        assert same_bits(np.float64(gdop), np.float64(velmora.gdop_at(alone, emitter))), name
    assert math.isclose(sum(g * g for g in budget.parts.values()), budget.fix.gdop ** 2,
                        rel_tol=1e-10)


def test_no_fix_has_no_number_and_says_why():
    hidden = velmora.budget_at(worked.setup_dtfo(), (-75.0, 0.0))
    assert not hidden.fix.exists and math.isnan(hidden.fix.gdop)
    assert hidden.fix.no_fix == ("platforms 1 and 2 are below the elevation mask of 0 degrees "
                                 "as seen from the emitter")
    assert all(math.isnan(gdop) for gdop in hidden.parts.values())
    resting = velmora.setup_dtfo(worked.RELAY1 + (0.0, 0.0, 0.0), worked.RELAY2 + (0.0, 0.0, 0.0),
                                 worked.REFERENCE, sigma_time=1e-6, sigma_freq=0.01,
                                 sigma_pos=1000.0, sigma_vel=0.01, frequency=1e9,
                                 ref_frequency=1e9)
    cause = velmora.singular_cause(resting)
    assert cause.startswith("both platforms are at rest in the Earth-fixed frame")
    ellipse = velmora.ellipse(resting, (110.5, 30.5), 0.5)
    assert ellipse.problem == f"no fix: singular geometry: {cause}"
    assert all(math.isnan(value) for value in (ellipse.semi_major, ellipse.semi_minor,
                                               ellipse.orientation, ellipse.cep50))
    assert velmora.singular_cause(worked.setup_dtfo()) == ""


def test_a_failing_progress_callback_stops_the_map_with_its_exception():
    def failing(done, total):
        raise ZeroDivisionError("progress failed")

    with pytest.raises(ZeroDivisionError, match="progress failed"):
        velmora.gdop_map(worked.setup_2dfo(), worked.EQUATOR, 0.002, progress=failing)

    def interrupting(done, total):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        velmora.gdop_map(worked.setup_2dfo(), worked.EQUATOR, 0.002, threads=4,
                         progress=interrupting)
    # The library is unharmed: the next map is the one before.
    assert same_bits(velmora.gdop_map(worked.setup_2dfo(), worked.EQUATOR, 0.1).gdop,
                     velmora.gdop_map(worked.setup_2dfo(), worked.EQUATOR, 0.1, threads=1).gdop)


def test_maps_on_python_threads_run_together_with_the_same_bits():
    """The GIL is released during a map: maps on several Python threads
    run at once and give one thread's bits."""
    setup = worked.setup_dtfo()
    expected = velmora.gdop_map(setup, worked.CHINA, 0.01, threads=1).gdop
    results = [None] * 4

    def compute(index):
        results[index] = velmora.gdop_map(setup, worked.CHINA, 0.01, threads=2).gdop

    workers = [threading.Thread(target=compute, args=(n,)) for n in range(4)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert all(same_bits(result, expected) for result in results)


def test_a_setup_cannot_be_changed_and_replace_checks_again():
    setup = worked.setup_dtfo()
    with pytest.raises(AttributeError):
        setup.model = "2DFO"
    with pytest.raises(TypeError):
        setup.values["sigma_time"] = 1.0
    with pytest.raises(TypeError):
        setup.sites["reference"] = (0, 0, 0)
    assert setup.replace(sigma_time=2e-6).values["sigma_time"] == 2e-6
    assert setup.values["sigma_time"] == 1e-6
    with pytest.raises(ValueError, match="sigma_time must be >= 0"):
        setup.replace(sigma_time=-1.0)
    with pytest.raises(ValueError, match="ref_frequency must be finite, got Infinity"):
        setup.replace(ref_frequency=math.inf)
    assert setup == worked.setup_dtfo() and hash(setup) == hash(worked.setup_dtfo())
    assert setup != setup.replace(sigma_vel=0.5)


BAD_CALLS = [
    ("step must be > 0", lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, 0)),
    ("step must be > 0", lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, -1)),
    ("step must be finite, got NaN",
     lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, math.nan)),
    ("area must hold 4 numbers, got 3",
     lambda: velmora.gdop_map(worked.setup_2x1d(), (30, 31, 110), 1)),
    ("area[1] (latEnd) must be >= latStart",
     lambda: velmora.gdop_map(worked.setup_2x1d(), (31, 30, 110, 111), 1)),
    ("area[0] (latStart) must lie in [-90, 90]",
     lambda: velmora.gdop_map(worked.setup_2x1d(), (-91, 30, 110, 111), 1)),
    ("more than the memory limit of 1 MiB",
     lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, 0.001, memory_limit=2**20)),
    ("step must give at most", lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, 5e-324)),
    ("step must give at most", lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, 1e-300)),
    ("threads must be a whole number",
     lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, 1, threads=-2)),
    ("threads must be a whole number",
     lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, 1, threads=2.5)),
    ("elevation_mask must lie in [-90, 90] degrees, got 91",
     lambda: velmora.gdop_map(worked.setup_2x1d(), worked.CHINA, 1, elevation_mask=91)),
    ("area[2] (lonStart) must lie in [-180, 360] degrees, got 1000000",
     lambda: velmora.gdop_map(worked.setup_2x1d(), (30, 31, 1e6, 1e6 + 1), 1)),
    ("probability must lie strictly between 0 and 1, got 1",
     lambda: velmora.error_ellipse(worked.setup_2x1d(), (110, 30), 1.0)),
    ("probability must lie strictly between 0 and 1, got 0",
     lambda: velmora.error_ellipse(worked.setup_2x1d(), (110, 30), 0)),
    ("emitter must hold 2 numbers", lambda: velmora.error_ellipse(worked.setup_2x1d(), (1,), 0.5)),
    ("platform1 must hold 6 numbers, got 3",
     lambda: velmora.setup_2dfo(worked.RELAY1, worked.LEO2, worked.LEO3, sigma_freq=1,
                                sigma_pos=1, sigma_vel=1, frequency=1e9)),
    ("platform2[4] must be finite, got Infinity",
     lambda: velmora.setup_2dfo(worked.LEO1, worked.LEO2[:4] + (math.inf, 0.0), worked.LEO3,
                                sigma_freq=1, sigma_pos=1, sigma_vel=1, frequency=1e9)),
    ("sigma_time must be >= 0", lambda: worked.setup_2x1d(sigma_time=-1e-7)),
    ('sigma_pos must be a number, got "100"', lambda: worked.setup_2x1d(sigma_pos="100")),
    ("ref_frequency must be finite, got NaN", lambda: worked.setup_dtfo(ref_frequency=math.nan)),
    ("reference[1] (latitude) must lie in [-90, 90]",
     lambda: velmora.setup_dtfo(worked.DRIFTING1, worked.DRIFTING2, (0, 95, 0), sigma_time=0,
                                sigma_freq=0, sigma_pos=0, sigma_vel=0, frequency=1,
                                ref_frequency=1)),
    ('model must be one of 2X1D, DTFO, 2DFO, got "TDOA"',
     lambda: velmora.make_setup("TDOA", ())),
    ('metric must be one of gdop, cep50, semimajor, got "tdoa"',
     lambda: velmora.metric_map(worked.setup_2x1d(), worked.CHINA, 1, "tdoa")),
    ('metric must be one of gdop, cep50, semimajor, got "tdoa"',  # the extension's own check
     lambda: models._call(_library.native().metric_map, worked.setup_2x1d()._system,
                          models.grid(worked.CHINA, 1), "tdoa", 0.5, 0, 0.0, None)),
    ("values must have the shape (latitudes, longitudes) = (2, 3), got (3, 2)",
     lambda: _library.native().contour_lines(np.ones((3, 2)), [0, 1], [0, 1, 2], [0.5])),
    ("levels[1] must be finite, got NaN",
     lambda: _library.native().contour_lines(np.ones((2, 2)), [0, 1], [0, 1], [0.5, math.nan])),
    ('metric must be one of gdop, cep50, semimajor, got "tdoa"',
     lambda: _library.native().contour_geojson(np.ones((2, 2)), [0, 1], [0, 1], [0.5], "tdoa")),
    ("range.low must be finite, got Infinity",
     lambda: _library.native().contour_levels(np.ones(3), (math.inf, 5), None)),
    ("sigma_freq is not used by model 2X1D",
     lambda: velmora.make_setup("2X1D", (worked.RELAY1, worked.RELAY2), station=worked.STATION,
                                reference=worked.REFERENCE, sigma_time=0, sigma_pos=0,
                                sigma_freq=1)),
]


@pytest.mark.parametrize("expected, call", BAD_CALLS, ids=[text for text, _ in BAD_CALLS])
def test_bad_input_raises_value_error_naming_it(expected, call):
    with pytest.raises(ValueError) as raised:
        call()
    assert expected in str(raised.value)


def test_missing_extension_names_the_places_searched(monkeypatch):
    monkeypatch.setenv("VELMORA_EXTENSION", "/nowhere/_native.so")
    with pytest.raises(velmora.LibraryNotFound, match="/nowhere/_native.so"):
        _library.load()


def test_the_extension_is_the_library_of_this_version():
    native = _library.native()
    assert native.VERSION == "1.0.0"
    assert native.format_number(-0.5) == "-0.5" and native.format_number(1e-7) == "1e-07"


@pytest.mark.parametrize("levels, logarithmic", [([500.0, 1000.0, 5000.0], True),
                                                 ([40000.0, 41000.0, 42000.0], False)])
def test_colours_are_matplotlibs_viridis_over_the_levels(levels, logarithmic):
    """The C++ API's colour of a value is the one matplotlib gives it: its
    viridis table, LogNorm or Normalize from the first level to the last,
    the ends beyond, black without a value."""
    import matplotlib
    from matplotlib import colors

    native = _library.native()
    np.testing.assert_array_equal(native.viridis(), matplotlib.colormaps["viridis"].colors)
    generator = np.random.default_rng(19)
    values = np.concatenate([generator.uniform(levels[0] * 0.5, levels[-1] * 1.5, 20000),
                             levels, [math.nan, -1.0, 0.0, math.inf]])
    norm = (colors.LogNorm if logarithmic else colors.Normalize)(levels[0], levels[-1])
    expected = matplotlib.colormaps["viridis"](norm(values), bytes=True)[:, :3]
    np.testing.assert_array_equal(native.colours(values, levels, logarithmic), expected)


# The library's ellipsoid: the semi-minor axis, m.
POLAR_RADIUS = 6378137.4 * math.sqrt(1 - 0.006694380069977785)


@pytest.mark.parametrize("z, latitude", [(POLAR_RADIUS + 1000.0, 90.0), (-POLAR_RADIUS - 1000.0, -90.0)],
                         ids=["north", "south"])
def test_a_point_above_a_pole_has_its_height(z, latitude):
    longitude, found, height = velmora.ecef_to_geodetic(0.0, 0.0, z)
    assert found == latitude and longitude == 0.0
    assert height == pytest.approx(1000.0, abs=1e-6)


def test_geodesy_round_trips_over_broadcast_arrays():
    random = np.random.default_rng(7)
    longitudes = random.uniform(-180, 180, (1, 6))
    latitudes = random.uniform(-90, 90, (4, 1))
    heights = np.array([[0.0], [-400.0], [1e6], [3.6e7]])
    x, y, z = velmora.geodetic_to_ecef(longitudes, latitudes, heights)
    assert x.shape == y.shape == z.shape == (4, 6)
    back = velmora.ecef_to_geodetic(x, y, z)
    expected = np.broadcast_arrays(longitudes, latitudes, heights)
    np.testing.assert_allclose(back[0], expected[0], atol=1e-9)
    np.testing.assert_allclose(back[1], expected[1], atol=1e-9)
    np.testing.assert_allclose(back[2], expected[2], atol=1e-6)
    # Each element is the C++ API's point conversion, bit for bit.
    single = velmora.geodetic_to_ecef(float(longitudes[0, 2]), float(latitudes[3, 0]), 3.6e7)
    assert [float(v) for v in single] == [x[3, 2], y[3, 2], z[3, 2]]
    assert isinstance(single[0], np.floating)


def test_geodesy_refuses_what_is_no_number_naming_the_argument():
    with pytest.raises(ValueError, match='^x must be numbers, got "north"$'):
        velmora.ecef_to_geodetic("north", 0.0, 0.0)
    with pytest.raises(ValueError, match=r"^longitude, latitude and height must broadcast against one "
                                         r"another, got shapes \(\(3,\), \(2,\), \(\)\)$"):
        velmora.geodetic_to_ecef(np.zeros(3), np.zeros(2), 0.0)


@pytest.mark.parametrize("value, text", [
    (None, "null"), (True, "true"), ("fast", '"fast"'), ('say "hi"\n', r'"say \"hi\"\n"'),
    (-5.0, "-5"), (1e400, "Infinity"), (math.nan, "NaN"), (1e-7, "1e-07"), (12, "12"),
    ([1, 2.5], "[1, 2.5]"), ({"a": 1}, '{"a": 1}'), (np.float64(0.25), "0.25"),
    (np.array([3.0, -1.5]), "[3, -1.5]"), ("x" * 80, '"' + "x" * 56 + "..."),
], ids=repr)
def test_python_checks_quote_values_as_the_library_does(value, text):
    assert checks.describe(value) == text
