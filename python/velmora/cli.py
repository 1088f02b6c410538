"""The velmora command line: scenario files in, numbers and pictures out.

    velmora map SCENARIO [-o DIR] [--svg] [--threads N] [--memory-limit MIB]
    velmora ellipse SCENARIO [-o DIR]
    velmora budget SCENARIO [-o DIR] [--threads N] [--memory-limit MIB]
    velmora simulate SCENARIO --trials N [--seed S] [-o DIR]

Bad input of any kind prints one line naming the field and the value, and
exits with status 2."""

import argparse
import sys
import time
from pathlib import Path

import numpy as np

from . import models, output, scenario as scenarios
from ._library import LibraryNotFound
from .checks import InputError

EXIT_BAD_INPUT = 2


class Progress:
    """A progress bar on standard error, only on a terminal and only once a
    map has taken longer than a moment."""

    DELAY = 0.5  # seconds before the bar appears
    WIDTH = 40

    def __init__(self, label, stream=sys.stderr):
        self.label = label
        self.stream = stream
        self.started = time.monotonic()
        self.shown = False
        self.enabled = stream.isatty()

    def __call__(self, done, total):
        if not self.enabled or time.monotonic() - self.started < self.DELAY:
            return
        filled = self.WIDTH * done // max(total, 1)
        self.stream.write(f"\r{self.label} [{'#' * filled}{' ' * (self.WIDTH - filled)}] "
                          f"{100 * done // max(total, 1):3d}%")
        self.stream.flush()
        self.shown = True

    def finish(self):
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


class ArgumentParser(argparse.ArgumentParser):
    """Usage errors as one line and status 2, like every other bad input."""

    def error(self, message):
        raise InputError(message)


def _positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a whole number, got {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be >= 0, got {text!r}")
    return value


def _mebibytes(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number of MiB, got {text!r}") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be > 0 MiB, got {text!r}")
    return int(value * 2**20)


def parser():
    top = ArgumentParser(prog="velmora", description=__doc__.split("\n\n")[0])
    commands = top.add_subparsers(dest="command", required=True, parser_class=ArgumentParser)

    def command(name, help_text):
        sub = commands.add_parser(name, help=help_text, description=help_text)
        sub.add_argument("scenario", type=Path, help="scenario file (.toml or .json)")
        sub.add_argument("-o", "--output", type=Path, default=Path("out"),
                         help="directory for the result files (default: out)")
        return sub

    def map_options(sub):
        sub.add_argument("--threads", type=_positive_int, default=0,
                         help="threads that share the map (default 0: one per processor)")
        sub.add_argument("--memory-limit", type=_mebibytes, default=models.DEFAULT_MEMORY_LIMIT,
                         metavar="MIB", help="largest map accepted, MiB (default 2048)")

    sub = command("map", "GDOP map as CSV, .npy, GeoJSON contour lines and a picture")
    map_options(sub)
    sub.add_argument("--svg", action="store_true", help="also draw the picture as SVG")
    command("ellipse", "error ellipse of every emitter as CSV and GeoJSON polygons")
    sub = command("budget", "GDOP map of each error source alone, and a table at the emitters")
    map_options(sub)
    sub = command("simulate", "Monte Carlo fixes of every emitter against its GDOP and ellipses")
    sub.add_argument("--trials", type=_positive_int, required=True, help="fixes per emitter")
    sub.add_argument("--seed", type=_positive_int, default=None, help="random seed")
    return top


def _outlines(scenario):
    return [(emitter.name, probability,
             models.error_ellipse(scenario.setup, (emitter.longitude, emitter.latitude),
                                  probability, elevation_mask=scenario.elevation_mask))
            for emitter in scenario.emitters for probability in emitter.probabilities]


def _named(stem, suffix):
    """A result file: the scenario's name with suffix appended (with_suffix
    would cut a name such as "v1.2" short)."""
    return stem.parent / (stem.name + suffix)


def _write_outlines(stem, outlines):
    """The outlines as CSV and as GeoJSON polygons; the paths written."""
    table, polygons = _named(stem, ".ellipses.csv"), _named(stem, ".ellipses.geojson")
    output.write_outlines_csv(table, outlines)
    output.write_geojson(polygons, output.outline_features(outlines))
    return [table, polygons]


def _compute_map(scenario, setup, arguments, label):
    progress = Progress(label)
    try:
        return models.gdop_map(setup, scenario.area, scenario.step, threads=arguments.threads,
                               memory_limit=arguments.memory_limit, progress=progress,
                               elevation_mask=scenario.elevation_mask)
    finally:
        progress.finish()


def _output_stem(scenario, arguments):
    """Where the results go: the output directory, made if need be, and the
    scenario file's name without its suffix."""
    directory = arguments.output
    try:
        directory.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise InputError(f"output directory {str(directory)!r} cannot be made: "
                         f"{error.strerror}") from None
    return directory / scenario.path.stem


def run_map(scenario, arguments):
    from . import plots

    scenario.require_map("map")
    outlines = _outlines(scenario)
    gdop_map = _compute_map(scenario, scenario.setup, arguments, "map")
    figure, lines = plots.map_figure(scenario, gdop_map, outlines)
    stem = _output_stem(scenario, arguments)
    written = []

    def write(path, writer, *values):
        writer(path, *values)
        written.append(path)

    write(_named(stem, ".map.csv"), output.write_map_csv, gdop_map)
    write(_named(stem, ".map.npy"), output.write_npy, gdop_map.gdop)
    contours = [] if lines is None else output.contour_features(lines.levels, lines.allsegs)
    write(_named(stem, ".contours.geojson"), output.write_geojson, contours)
    if outlines:
        written += _write_outlines(stem, outlines)
    for format in ["png", "svg"] if arguments.svg else ["png"]:
        path = _named(stem, f".{format}")
        with output.replacing(path, "wb") as stream:
            plots.write(figure, stream, format)
        written.append(path)
    plots.close(figure)
    finite = gdop_map.gdop[np.isfinite(gdop_map.gdop)]
    rows, columns = gdop_map.gdop.shape
    summary = (f"{scenario.model}: {rows} x {columns} nodes, GDOP "
               f"{finite.min():.4g} to {finite.max():.4g} m" if finite.size else
               f"{scenario.model}: {rows} x {columns} nodes, no fix possible anywhere")
    print(summary)
    for path in written:
        print(f"wrote {path}")


def run_ellipse(scenario, arguments):
    scenario.require_emitters("ellipse")
    outlines = _outlines(scenario)
    stem = _output_stem(scenario, arguments)
    written = _write_outlines(stem, outlines)
    for emitter in scenario.emitters:
        gdop = models.gdop_at(scenario.setup, (emitter.longitude, emitter.latitude),
                              elevation_mask=scenario.elevation_mask)
        print(f"{emitter.name} at ({emitter.longitude:g}, {emitter.latitude:g}): GDOP {gdop:.6g} m")
    for path in written:
        print(f"wrote {path}")


def run_budget(scenario, arguments):
    from . import plots

    scenario.require_map("budget")
    full = _compute_map(scenario, scenario.setup, arguments, "all sources")
    progress = Progress("budget")
    try:
        maps = models.budget(scenario.setup, scenario.area, scenario.step, threads=arguments.threads,
                             memory_limit=arguments.memory_limit, progress=progress,
                             elevation_mask=scenario.elevation_mask)
    finally:
        progress.finish()
    sources = models.sources(scenario.setup)
    figure = plots.budget_figure(scenario, full, maps)
    stem = _output_stem(scenario, arguments)
    picture = _named(stem, ".budget.png")
    with output.replacing(picture, "wb") as stream:
        plots.write(figure, stream, "png")
    plots.close(figure)

    names = list(maps)
    header = ["emitter", "longitude", "latitude", "GDOP m"] + [f"{n} m" for n in names]
    values = []  # per emitter: total GDOP, then each source's
    for emitter in scenario.emitters:
        position = (emitter.longitude, emitter.latitude)
        mask = scenario.elevation_mask
        values.append([models.gdop_at(scenario.setup, position, elevation_mask=mask)] +
                      [models.gdop_at(sources[n], position, elevation_mask=mask) for n in names])
    table = _named(stem, ".budget.csv")
    with output.replacing(table) as stream:
        stream.write(",".join(header) + "\n")
        for emitter, gdops in zip(scenario.emitters, values):
            stream.write(",".join([output.csv_text(emitter.name), f"{emitter.longitude:g}",
                                   f"{emitter.latitude:g}"] + [f"{g:.9g}" for g in gdops]) + "\n")

    def share(part, total):
        return f"{part:.5g} ({100 * part * part / (total * total):.0f}%)" if total > 0 else f"{part:.5g}"

    rows = [[emitter.name, f"{emitter.longitude:g}", f"{emitter.latitude:g}", f"{gdops[0]:.5g}"] +
            [share(part, gdops[0]) for part in gdops[1:]]
            for emitter, gdops in zip(scenario.emitters, values)]
    widths = [max(len(cell) for cell in column) for column in zip(header, *rows)]
    for row in [header] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)))
    if not rows:
        print("(no emitters in the scenario: the table is empty)")
    print("(per source: GDOP of that source alone, and its share of the variance)")
    print(f"wrote {picture}")
    print(f"wrote {table}")


# Agreement within this many standard errors counts as agreement.
AGREEMENT = 3.0


def run_simulate(scenario, arguments):
    from . import plots, simulate

    scenario.require_emitters("simulate")
    stem = _output_stem(scenario, arguments)
    pictures = []
    for index, emitter in enumerate(scenario.emitters):
        result = simulate.simulate(scenario.setup, (emitter.longitude, emitter.latitude),
                                   arguments.trials, emitter.probabilities, arguments.seed)
        offset = (result.rms - result.gdop) / result.rms_error if result.rms_error else 0.0
        print(f"{emitter.name} at ({emitter.longitude:g}, {emitter.latitude:g}): GDOP "
              f"{result.gdop:.5g} m, simulated RMS {result.rms:.5g} ± {result.rms_error:.2g} m "
              f"({offset:+.1f} standard errors)")
        for probability, (fraction, error) in result.coverage.items():
            offset = (fraction - probability) / error
            print(f"  {probability:.0%} ellipse holds {fraction:.2%} ± {error:.2%} of the fixes "
                  f"({offset:+.1f} standard errors)")
        # The map around the fixes: four times their spread on each side.
        spread_lon = max(4 * float(np.std(result.longitudes)), 1e-4)
        spread_lat = max(4 * float(np.std(result.latitudes)), 1e-4)
        spread = max(spread_lon, spread_lat)
        area = (max(emitter.latitude - spread, -90.0), min(emitter.latitude + spread, 90.0),
                emitter.longitude - spread, emitter.longitude + spread)
        local_map = models.gdop_map(scenario.setup, area, 2 * spread / 60,
                                    elevation_mask=scenario.elevation_mask)
        figure = plots.simulation_figure(scenario, emitter, result, local_map)
        picture = _named(stem, f".simulate.{index + 1}.png")
        with output.replacing(picture, "wb") as stream:
            plots.write(figure, stream, "png")
        plots.close(figure)
        pictures.append(picture)
    for picture in pictures:
        print(f"wrote {picture}")


COMMANDS = {"map": run_map, "ellipse": run_ellipse, "budget": run_budget,
            "simulate": run_simulate}


def main(argv=None):
    try:
        arguments = parser().parse_args(argv)
        scenario = scenarios.load(arguments.scenario)
        for warning in scenario.warnings:
            print(f"velmora: warning: {warning}", file=sys.stderr)
        COMMANDS[arguments.command](scenario, arguments)
        return 0
    except InputError as error:
        print(f"velmora: error: {error}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except LibraryNotFound as error:
        print(f"velmora: {error}", file=sys.stderr)
        return 1
    except MemoryError as error:
        print(f"velmora: out of memory: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"velmora: {error.filename or ''}: {error.strerror}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("velmora: interrupted", file=sys.stderr)
        return 130
    except Exception as error:  # a fault of velmora's own: still one line, no traceback
        print(f"velmora: internal error: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
