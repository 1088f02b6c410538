"""The model registry drives every interface: each bad value of each
model's quantities and platforms is refused in the same words by the
Python API, the scenario reader and the command line, each naming the
field as its caller wrote it; and `velmora models` is what the Python
API's names and units come from."""

import inspect
import json
import math

import pytest

import velmora
from velmora import models

import worked

# A valid setup of each model; a new model adds its row here.
FIXTURES = {"2X1D": worked.setup_2x1d, "DTFO": worked.setup_dtfo, "2DFO": worked.setup_2dfo}


def scenario_of(setup):
    """The scenario document of a setup, its fields named as the registry
    names them."""
    entry = models.registry()[setup.model]
    moving = entry["platforms"]["moving"]
    document = {"model": setup.model, "errors": {}, "platforms": [
        {"position": list(p[:3]), **({"velocity": list(p[3:])} if moving else {})}
        for p in setup.platforms]}
    for name, (longitude, latitude, height) in setup.sites.items():
        document[name] = {"longitude": longitude, "latitude": latitude, "height": height}
    for quantity in entry["quantities"]:
        table, _, key = quantity["field"].rpartition(".")
        (document[table] if table else document)[key] = setup.values[quantity["python"]]
    return document


def refusal(call):
    with pytest.raises(velmora.InputError) as raised:
        call()
    return str(raised.value)


def bad_values(quantity):
    """Below the range: the lowest value itself when it is excluded (a
    carrier of 0 Hz), a wrong sign, and no number at all."""
    values = [quantity["lowest"] - 1e9, math.nan, math.inf]
    if quantity["lowestOpen"]:
        values.append(quantity["lowest"])
    if quantity["lowest"] == 0:
        values.append(-1e-3)
    return values


CASES = [(tag, quantity, value) for tag, entry in models.registry().items()
         for quantity in entry["quantities"] for value in bad_values(quantity)]


def test_every_model_has_a_fixture():
    assert list(FIXTURES) == list(models.registry())


@pytest.mark.parametrize("tag, quantity, value", CASES,
                         ids=[f"{t}-{q['python']}-{v}" for t, q, v in CASES])
def test_a_bad_quantity_is_refused_alike_by_the_api_and_the_scenario(tag, quantity, value):
    setup = FIXTURES[tag]()
    by_api = refusal(lambda: setup.replace(**{quantity["python"]: value}))
    document = scenario_of(setup.replace())
    table, _, key = quantity["field"].rpartition(".")
    (document[table] if table else document)[key] = value
    by_file = refusal(lambda: velmora.parse_scenario(document))
    assert by_api.startswith(quantity["python"] + " "), by_api
    assert by_file.startswith(quantity["field"] + " "), by_file
    assert by_api.removeprefix(quantity["python"]) == by_file.removeprefix(quantity["field"])


@pytest.mark.parametrize("tag", list(models.registry()))
def test_a_platform_in_kilometres_is_refused_alike_by_the_api_and_the_scenario(tag):
    setup = FIXTURES[tag]()
    for k in range(len(setup.platforms)):
        platforms = list(setup.platforms)
        platforms[k] = tuple(v / 1000 for v in platforms[k][:3]) + platforms[k][3:]
        by_api = refusal(lambda: models.make_setup(tag, platforms, **setup.sites, **setup.values))
        document = scenario_of(setup)
        document["platforms"][k]["position"] = list(platforms[k][:3])
        by_file = refusal(lambda: velmora.parse_scenario(document))
        name, field = f"platform{k + 1}", f"platforms[{k}].position"
        assert by_api.startswith(name + " ") and by_file.startswith(field + " ")
        assert by_api.removeprefix(name) == by_file.removeprefix(field)
        assert "is it in kilometres?" in by_api


@pytest.mark.parametrize("tag", list(models.registry()))
def test_the_command_line_refuses_a_bad_file_as_the_scenario_reader_does(tag, tmp_path):
    """One bad value per quantity, in a file: the command line's one line is
    the reader's message."""
    setup = FIXTURES[tag]()
    for quantity in models.registry()[tag]["quantities"]:
        document = scenario_of(setup)
        table, _, key = quantity["field"].rpartition(".")
        (document[table] if table else document)[key] = bad_values(quantity)[-1]
        path = tmp_path / f"{quantity['python']}.json"
        path.write_text(json.dumps(document))
        done = worked.run("ellipse", path, "-o", tmp_path / "out")
        assert done.returncode == 2
        expected = refusal(lambda: velmora.parse_scenario(document))
        assert done.stderr == f"velmora: error: {expected}\n"


def test_velmora_models_prints_what_the_python_api_is_named_by():
    done = worked.run("models")
    assert done.returncode == 0, done.stderr
    printed = {model["tag"]: model for model in json.loads(done.stdout)["models"]}
    assert printed == dict(models.registry())
    for tag, entry in printed.items():
        parameters = inspect.signature(getattr(velmora, f"setup_{tag.lower()}")).parameters
        keywords = [name for name, p in parameters.items() if p.kind == p.KEYWORD_ONLY]
        assert keywords == [q["python"] for q in entry["quantities"]]
        positional = [name for name, p in parameters.items() if p.kind != p.KEYWORD_ONLY]
        assert positional == ([f"platform{n + 1}" for n in range(entry["platforms"]["count"])]
                              + [site["name"] for site in entry["sites"]])
        setup = FIXTURES[tag]()
        assert list(setup.values) == keywords
        assert list(setup.sites) == [site["name"] for site in entry["sites"]]
        assert list(velmora.budget_at(setup, (110, 30)).parts) == entry["sources"]


def test_an_implausible_value_is_a_warning_with_the_registry_hint():
    setup = worked.setup_dtfo()
    document = scenario_of(setup)
    document["frequency"] = 1.0  # GHz meant
    warnings = velmora.parse_scenario(document).warnings
    quantity = next(q for q in models.registry()["DTFO"]["quantities"]
                    if q["field"] == "frequency")
    assert warnings == (f"frequency of 1 Hz lies outside the plausible [3000, 3e+11] Hz: "
                        f"{quantity['hint']}",)


# A value in the wrong unit, or the wrong field, in a bundled example: what
# `velmora ellipse` says of it (on standard error, a warning or the error;
# on standard output, a line of the printout), naming the likely mistake.
WRONG_UNITS = [
    ("ns typed as s", "dtfo.toml", ("sigmaTime = 1.0e-6", "sigmaTime = 500.0"), 0,
     "velmora: warning: errors.sigmaTime of 500 s lies outside the plausible [0, 0.001] s: times "
     "are seconds (1e-9 is a nanosecond, 1e-6 a microsecond): is it in nanoseconds or "
     "microseconds?\n",
     "semi-minor unresolved, major axis 41.0 deg from north, CEP50 1,107,904,473 km; no outline: "
     "the semi-minor axis is lost in rounding: below 1e-07 of the semi-major axis of 1.934e+12 "
     "m, doubles cannot tell it from zero\n"),
    ("MHz typed as Hz", "dtfo.toml", ("frequency = 1.0e9 ", "frequency = 1600.0 "), 0,
     "velmora: warning: frequency of 1600 Hz lies outside the plausible [3000, 3e+11] Hz: "
     "carriers are hertz (1e9 is 1 GHz): is it in MHz or GHz?\n", "GDOP 8.8218e+10 m"),
    ("a reference 10,000 km up", "dtfo.toml", ("height = 10.0", "height = 1.0e7"), 0,
     "velmora: warning: reference (Shanghai) is 10000 km above the ellipsoid, higher than any "
     "ground site (10 km): heights are metres above the ellipsoid: is it in centimetres or "
     "millimetres?\n", "corner at (110, 30): GDOP"),
    ("a reference at the Earth's radius", "2x1d.toml", ("height = 10.0", "height = 6371000.0"), 0,
     "is 6371 km above the ellipsoid, higher than any ground site (10 km): heights are metres "
     "above the ellipsoid: is it the distance from the Earth's centre?\n", "GDOP"),
    ("an eccentricity too large for its axis", "kepler-2dfo.toml",
     ("eccentricity = 0.001", "eccentricity = 0.5"), 2,
     "velmora: error: platforms[0].kepler.eccentricity puts the perigee inside the Earth "
     "(SSO 1): a (1 - e) is 3589 km from the centre, less than the polar radius of 6357 km; the "
     "eccentricity must be below 0.1144 for a semiMajorAxis of 7178 km: is it right?\n", ""),
    ("an axis in kilometres", "kepler-2dfo.toml",
     ("semiMajorAxis = 7178137.0", "semiMajorAxis = 7178.137"), 2,
     "velmora: error: platforms[0].kepler.semiMajorAxis puts the perigee inside the Earth "
     "(SSO 1): a (1 - e) is 7.171 km from the centre, less than the polar radius of 6357 km; "
     "semiMajorAxis is metres: is it in kilometres?\n", ""),
]


@pytest.mark.parametrize("example, change, status, said, printed",
                         [case[1:] for case in WRONG_UNITS], ids=[case[0] for case in WRONG_UNITS])
def test_a_value_in_the_wrong_unit_gets_a_hint_naming_the_mistake(example, change, status, said,
                                                                 printed, tmp_path):
    text = (worked.EXAMPLES / example).read_text()
    assert change[0] in text
    path = tmp_path / example
    path.write_text(text.replace(change[0], change[1], 1))
    done = worked.run("ellipse", path, "-o", tmp_path / "out")
    assert done.returncode == status, done.stderr
    assert done.stderr.endswith(said) and done.stderr.count("\n") == 1, done.stderr
    assert printed in done.stdout
