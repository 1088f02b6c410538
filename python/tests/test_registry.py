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
    spec = models.registry()[setup.model]
    moving = spec["platforms"]["moving"]
    document = {"model": setup.model, "errors": {}, "platforms": [
        {"position": list(p[:3]), **({"velocity": list(p[3:])} if moving else {})}
        for p in setup.platforms]}
    for name, (longitude, latitude, height) in setup.sites.items():
        document[name] = {"longitude": longitude, "latitude": latitude, "height": height}
    for quantity in spec["quantities"]:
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


CASES = [(tag, quantity, value) for tag, spec in models.registry().items()
         for quantity in spec["quantities"] for value in bad_values(quantity)]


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
    for tag, spec in printed.items():
        parameters = inspect.signature(getattr(velmora, f"setup_{tag.lower()}")).parameters
        keywords = [name for name, p in parameters.items() if p.kind == p.KEYWORD_ONLY]
        assert keywords == [q["python"] for q in spec["quantities"]]
        positional = [name for name, p in parameters.items() if p.kind != p.KEYWORD_ONLY]
        assert positional == ([f"platform{n + 1}" for n in range(spec["platforms"]["count"])]
                              + [site["name"] for site in spec["sites"]])
        setup = FIXTURES[tag]()
        assert list(setup.values) == keywords
        assert list(setup.sites) == [site["name"] for site in spec["sites"]]
        assert list(velmora.budget_at(setup, (110, 30)).parts) == spec["sources"]


def test_an_implausible_value_is_a_warning_with_the_registry_hint():
    setup = worked.setup_dtfo()
    document = scenario_of(setup)
    document["frequency"] = 1.0  # GHz meant
    warnings = velmora.parse_scenario(document).warnings
    quantity = next(q for q in models.registry()["DTFO"]["quantities"]
                    if q["field"] == "frequency")
    assert warnings == (f"frequency of 1 Hz lies outside the plausible [3000, 3e+11] Hz: "
                        f"{quantity['hint']}",)
