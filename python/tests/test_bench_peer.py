"""The plain numpy computation that the benchmarks hold the library
against (bench/numpy_peer.py) must do the library's work: the same map of
every defined model, or the ratio of their times says nothing."""
import importlib.util
import tomllib
from pathlib import Path

import numpy as np
import pytest

import velmora

ROOT = Path(__file__).resolve().parents[2]


def peer():
    spec = importlib.util.spec_from_file_location("numpy_peer", ROOT / "bench" / "numpy_peer.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("example", ["2x1d.toml", "dtfo.toml", "2dfo.toml"])
def test_the_numpy_peer_computes_the_library_map(example):
    path = ROOT / "examples" / example
    with open(path, "rb") as file:
        scenario = tomllib.load(file)
    numpy_peer = peer()
    latitudes, longitudes = numpy_peer.grid(scenario["map"])
    theirs = numpy_peer.GDOP_OF_MODEL[scenario["model"]](
        scenario, numpy_peer.ecef(longitudes[None, :], latitudes[:, None], 0.0))
    area = scenario["map"]
    ours = velmora.gdop_map(velmora.load_scenario(path).setup,
                            (area["latStart"], area["latEnd"], area["lonStart"], area["lonEnd"]),
                            area["step"], elevation_mask=-90.0)
    assert ours.gdop.shape == theirs.shape
    np.testing.assert_allclose(theirs, ours.gdop, rtol=1e-11)
