"""Wall time and peak resident memory of `velmora map`: first on the DTFO
example beside its plain numpy + matplotlib peer (bench/numpy_peer.py),
run by turns; then on the bundled examples and on a generated 4000 x 4000
map, with the default outputs and with every output; then each output's
share of the time of one run, for the DTFO example, the pass example over
its time span, and the large map.

    python3 bench/bench_cli.py [--repeat N] [--side 4000]

Each figure is the median of N runs of the command as a user starts it (a
new Python process). The shares come from one run in this process with
each writer timed."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

import velmora  # noqa: E402
from velmora import background, cli, contours, models, output, timespan  # noqa: E402
from worked import ENV, EXAMPLES, edited, scenario_file  # noqa: E402

ALL_FORMATS = "csv,npz,tif,geojson,png,svg"


def every_format(scenario):
    """Every output the scenario can have: an animation needs a time span."""
    return ALL_FORMATS + (",gif" if velmora.load_scenario(scenario).time else "")


def generated(side, folder):
    """The DTFO example over side x side nodes of about the same square
    degree."""
    step = 1.0 / side
    text = edited("latEnd = 31.0", f"latEnd = {30 + (side - 1) * step!r}")
    text = edited("lonEnd = 111.0", f"lonEnd = {110 + (side - 1) * step!r}", text)
    text = edited("step = 0.01", f"step = {step!r}", text)
    return scenario_file(Path(folder), text, f"dtfo-{side}.toml")


def measured(scenario, formats, out):
    """(wall seconds, peak resident MiB) of one run of the command."""
    command = [sys.executable, "-m", "velmora", "map", str(scenario), "-o", str(out)]
    if formats:
        command += ["--formats", formats]
    return run(command)


def run(command):
    """(wall seconds, peak resident MiB) of one run of a command."""
    # Standard error to a file, which a child can fill without waiting for us.
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors, env=ENV)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            errors.seek(0)
            sys.exit(f"{' '.join(command)} failed: {errors.read().decode()}")
    return wall, usage.ru_maxrss / 1024


def shares(scenario, out):
    """Seconds of each part of one map run with every output, in this
    process: (part, seconds) in the order they ran."""
    spent = {}
    depth = [0]

    def timed(owner, name, part):
        original = getattr(owner, name)

        def wrapper(*arguments, **keywords):
            # A part called from within another counts as that one.
            depth[0] += 1
            start = time.perf_counter()
            try:
                return original(*arguments, **keywords)
            finally:
                depth[0] -= 1
                if depth[0] == 0:
                    spent[part] = spent.get(part, 0.0) + time.perf_counter() - start
        setattr(owner, name, wrapper)

    for owner, name, part in [(models, "metric_map", "compute"),
                              (output, "write_map_csv", "csv"),
                              (output, "write_map_npz", "npz"),
                              (output, "write_map_geotiff", "tif"),
                              (contours, "geojson", "geojson"),
                              (cli, "_ellipses", "ellipses"),
                              (cli, "_write_outlines", "ellipses"),
                              (timespan, "maps_over_time", "maps over time"),
                              (timespan, "emitter_series", "emitter series"),
                              (output, "write_npz", "epochs npz"),
                              (output, "write_geotiff", "epochs and summary tif"),
                              (output, "write_emitter_series_csv", "emitter series"),
                              # The pictures are drawn by forked processes
                              # beside the data files: what is left of them.
                              (background.Forked, "wait", "waiting for the pictures")]:
        timed(owner, name, part)
    start = time.perf_counter()
    with open(os.devnull, "w") as quiet:
        saved, sys.stdout = sys.stdout, quiet
        try:
            status = cli.main(["map", str(scenario), "-o", str(out), "--formats",
                               every_format(scenario)])
        finally:
            sys.stdout = saved
    total = time.perf_counter() - start
    if status != 0:
        sys.exit(f"the in-process run of {scenario} failed")
    spent["the rest (reading, committing the set)"] = total - sum(spent.values())
    return total, spent


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--side", type=int, default=4000)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        dtfo = EXAMPLES / "dtfo.toml"
        peer = [sys.executable, str(Path(__file__).with_name("numpy_peer.py")), str(dtfo), "-o",
                str(Path(folder) / "peer.png")]
        pairs = [(measured(dtfo, None, Path(folder) / "out")[0], run(peer)[0])
                 for _ in range(arguments.repeat)]
        ours, theirs = (statistics.median(times) for times in zip(*pairs))
        print(f"velmora map dtfo.toml (default outputs) {ours:.2f} s, the numpy + matplotlib "
              f"peer {theirs:.2f} s, by turns: {ours / theirs:.2f}x its time\n")
        large = generated(arguments.side, folder)
        scenarios = sorted(EXAMPLES.glob("*.toml")) + sorted(EXAMPLES.glob("*.json")) + [large]
        print(f"{'scenario':<24} {'outputs':<8} {'wall s':>8} {'peak MiB':>9}")
        walls = {}
        for scenario in scenarios:
            for label, formats in (("default", None), ("all", every_format(scenario))):
                runs = [measured(scenario, formats, Path(folder) / "out")
                        for _ in range(arguments.repeat)]
                wall = statistics.median(run[0] for run in runs)
                peak = max(run[1] for run in runs)
                walls[scenario.name, label] = wall
                print(f"{scenario.name:<24} {label:<8} {wall:8.2f} {peak:9.0f}", flush=True)
        for label in ("default", "all"):
            ratio = walls[large.name, label] / walls["dtfo.toml", label]
            print(f"{large.name} against dtfo.toml (101 x 101), {label} outputs: {ratio:.1f}x")
        for scenario in (EXAMPLES / "dtfo.toml", EXAMPLES / "leo-pass-2dfo.toml", large):
            total, spent = shares(scenario, Path(folder) / "shares")
            print(f"\n{scenario.name}, every output, in process: {total:.2f} s")
            for part, seconds in spent.items():
                print(f"  {part:<40} {seconds:7.3f} s {100 * seconds / total:5.1f}%")


if __name__ == "__main__":
    main()
