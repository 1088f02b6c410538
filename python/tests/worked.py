"""The worked examples of the three models, as Python setups, and the
command line as a user runs it on the bundled examples."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import velmora

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
DTFO = (EXAMPLES / "dtfo.toml").read_text()
# The environment of a separate process: this checkout's package.
ENV = {**os.environ, "PYTHONPATH": str(ROOT / "python")}

RELAY1 = (-7321702.0, 41523434.0, 0.0)
RELAY2 = (-14766144.0, 39493846.0, 0.0)
STATION = (116.3, 39.9, 50.0)
REFERENCE = (121.5, 31.2, 10.0)
DRIFTING1 = RELAY1 + (3.0, -1.5, 2.0)
DRIFTING2 = RELAY2 + (-2.5, 1.0, -3.0)
LEO1 = (0.0, 7378137.4, 0.0, 7000.0, 0.0, 0.0)
LEO2 = (500000.0, 7300000.0, 300000.0, 0.0, 0.0, 7000.0)
LEO3 = (-400000.0, 7350000.0, -500000.0, 6000.0, 0.0, 3000.0)

CHINA = (30.0, 31.0, 110.0, 111.0)
EQUATOR = (0.0, 1.0, 90.0, 91.0)


def setup_2x1d(**errors):
    return velmora.setup_2x1d(RELAY1, RELAY2, STATION, REFERENCE,
                              **({"sigma_time": 1e-7, "sigma_pos": 100.0} | errors))


def setup_dtfo(**values):
    return velmora.setup_dtfo(DRIFTING1, DRIFTING2, REFERENCE, **(
        {"sigma_time": 1e-6, "sigma_freq": 0.01, "sigma_pos": 1000.0, "sigma_vel": 0.01,
         "frequency": 1e9, "ref_frequency": 1e9} | values))


def setup_2dfo(**values):
    return velmora.setup_2dfo(LEO1, LEO2, LEO3, **(
        {"sigma_freq": 1.0, "sigma_pos": 10.0, "sigma_vel": 0.1, "frequency": 1e9} | values))


def run(*arguments, cwd=None, stdin=None):
    """velmora as a user runs it: a separate process."""
    return subprocess.run([sys.executable, "-m", "velmora", *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd, input=stdin, env=ENV)


def edited(old, new, text=DTFO):
    """The text with `old`, which it must hold, made `new` once."""
    assert old in text, old
    return text.replace(old, new, 1)


# The files bundled scenarios name, relative to themselves: a DEM, 3LE.
EXAMPLE_DATA = sorted(p for p in EXAMPLES.iterdir() if p.suffix in (".tif", ".3le"))


def scenario_file(folder, text, name="case.toml"):
    """The text written as the scenario file `name` in the folder, beside
    a copy of each bundled file it names."""
    path = folder / name
    path.write_text(text)
    for data in EXAMPLE_DATA:
        if f'"{data.name}"' in text:
            shutil.copyfile(data, folder / data.name)
    return path
