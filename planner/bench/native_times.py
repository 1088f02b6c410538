"""Median milliseconds of the native library (one thread, through the
Python package) for the planner benchmark's maps: the DTFO example over
its 1 degree square with N x N nodes, for each N given.

    native_times.py N...
"""

import json
import statistics
import sys
import time
from pathlib import Path

import velmora

REPEATS = 15


def median_milliseconds(scenario, nodes):
    step = 1 / (nodes - 1)
    times = []
    for _ in range(REPEATS):
        started = time.perf_counter()
        velmora.gdop_map(scenario.setup, scenario.area, step, threads=1)
        times.append((time.perf_counter() - started) * 1000)
    return statistics.median(times)


def main(sides):
    scenario = velmora.load_scenario(Path(__file__).parents[2] / "examples" / "dtfo.toml")
    print(json.dumps({side: median_milliseconds(scenario, int(side)) for side in sides}))


if __name__ == "__main__":
    main(sys.argv[1:])
