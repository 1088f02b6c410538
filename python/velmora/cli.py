"""The velmora command line: scenario files in, numbers and pictures out.

    velmora map SCENARIO [-o DIR] [--svg] [--metric M] [--threads N] [--memory-limit MIB]
    velmora ellipse SCENARIO [-o DIR]
    velmora budget SCENARIO [-o DIR] [--threads N] [--memory-limit MIB]
    velmora simulate SCENARIO --trials N [--seed S] [--check] [-o DIR]

Every command takes --elevation-mask DEGREES, which overrides the
scenario's elevationMask.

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
EXIT_DISAGREES = 1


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


def _degrees(text):
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number of degrees, got {text!r}") from None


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
        sub.add_argument("--elevation-mask", type=_degrees, default=None, metavar="DEGREES",
                         help="lowest elevation at which a platform counts as seen "
                              "(default: the scenario's elevationMask, else 0)")
        return sub

    def map_options(sub):
        sub.add_argument("--threads", type=_positive_int, default=0,
                         help="threads that share the map (default 0: one per processor)")
        sub.add_argument("--memory-limit", type=_mebibytes, default=models.DEFAULT_MEMORY_LIMIT,
                         metavar="MIB", help="largest map accepted, MiB (default 2048)")

    sub = command("map", "GDOP map as CSV, .npy, GeoJSON contour lines and a picture")
    map_options(sub)
    sub.add_argument("--svg", action="store_true", help="also draw the picture as SVG")
    sub.add_argument("--metric", choices=models.METRICS, default="gdop",
                     help="what the map shows: gdop, cep50 or semimajor (of the 50%% ellipse); "
                          "default gdop")
    command("ellipse", "error ellipse of every emitter as CSV and GeoJSON polygons")
    sub = command("budget", "GDOP map of each error source alone, and a table at the emitters")
    map_options(sub)
    sub = command("simulate", "Monte Carlo fixes of every emitter against its GDOP and ellipses")
    sub.add_argument("--trials", type=_positive_int, required=True, help="fixes per emitter")
    sub.add_argument("--seed", type=_positive_int, default=None, help="random seed")
    sub.add_argument("--check", action="store_true",
                     help="exit with status 1 when the fixes of any emitter disagree")
    return top


def _mask(scenario, arguments):
    """The elevation mask, degrees: the command line's, else the scenario's."""
    return scenario.elevation_mask if arguments.elevation_mask is None else arguments.elevation_mask


def _ellipses(scenario, arguments):
    """(emitter name, models.Ellipse) for every emitter and probability."""
    mask = _mask(scenario, arguments)
    return [(emitter.name, models.ellipse(scenario.setup, (emitter.longitude, emitter.latitude),
                                          probability, elevation_mask=mask))
            for emitter in scenario.emitters for probability in emitter.probabilities]


def _named(stem, suffix):
    """A result file: the scenario's name with suffix appended (with_suffix
    would cut a name such as "v1.2" short)."""
    return stem.parent / (stem.name + suffix)


def _write_outlines(stem, ellipses):
    """The outlines as CSV and as GeoJSON polygons; the paths written."""
    table, polygons = _named(stem, ".ellipses.csv"), _named(stem, ".ellipses.geojson")
    output.write_outlines_csv(table, ellipses)
    output.write_geojson(polygons, output.outline_features(ellipses))
    return [table, polygons]


def _metres(value):
    """A distance as the printouts give it."""
    return f"{value / 1000:.4g} km" if abs(value) >= 1000 else f"{value:.4g} m"


def _ellipse_line(ellipse):
    """One line of an ellipse's numbers, or why it has no outline."""
    numbers = (f"semi-major {_metres(ellipse.semi_major)}, semi-minor {_metres(ellipse.semi_minor)}, "
               f"major axis {ellipse.orientation:.1f} deg from north, CEP50 {_metres(ellipse.cep50)}")
    if ellipse.fix.hidden:
        return f"{ellipse.probability:.0%} ellipse: no outline: {ellipse.problem}"
    if not ellipse.has_outline:
        return f"{ellipse.probability:.0%} ellipse: {numbers}; no outline: {ellipse.problem}"
    return f"{ellipse.probability:.0%} ellipse: {numbers}"


def _print_ellipses(scenario, ellipses):
    """Per emitter: its GDOP and every ellipse's numbers."""
    by_emitter = {}
    for name, ellipse in ellipses:
        by_emitter.setdefault(name, []).append(ellipse)
    for emitter in scenario.emitters:
        found = by_emitter[emitter.name]
        gdop = found[0].fix.gdop
        heading = (f"{emitter.name} at ({emitter.longitude:g}, {emitter.latitude:g}): "
                   + (f"GDOP {gdop:.6g} m" if np.isfinite(gdop) else "no GDOP"))
        print(heading)
        for ellipse in found:
            print(f"  {_ellipse_line(ellipse)}")


def _compute_map(scenario, setup, arguments, label, metric="gdop"):
    progress = Progress(label)
    try:
        return models.metric_map(setup, scenario.area, scenario.step, metric,
                                 threads=arguments.threads, memory_limit=arguments.memory_limit,
                                 progress=progress, elevation_mask=_mask(scenario, arguments))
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


def _grid_summary(scenario, gdop_map, metric="gdop"):
    """The nodes mapped, as they really are, and the range of the values
    over the visible nodes."""
    rows, columns = gdop_map.gdop.shape
    latitudes, longitudes = gdop_map.latitudes, gdop_map.longitudes
    extent = (f"{rows} x {columns} nodes, latitudes {latitudes[0]:.10g} to {latitudes[-1]:.10g}, "
              f"longitudes {longitudes[0]:.10g} to {longitudes[-1]:.10g} (step {scenario.step:g})"
              if rows and columns else f"{rows} x {columns} nodes")
    hidden = int(np.count_nonzero(gdop_map.hidden)) if gdop_map.hidden is not None else 0
    visible = gdop_map.gdop[(gdop_map.hidden == 0) if gdop_map.hidden is not None else slice(None)]
    finite = visible[np.isfinite(visible)]
    label = {"gdop": "GDOP", "cep50": "CEP50", "semimajor": "semi-major axis"}[metric]
    values = (f"{label} {_metres(finite.min())} to {_metres(finite.max())} over "
              f"{finite.size} nodes with a fix" if finite.size else "no fix possible anywhere")
    if hidden:
        values += f"; {hidden} of {rows * columns} nodes not visible"
    return f"{scenario.model}: {extent}; {values}"


def run_map(scenario, arguments):
    from . import plots

    scenario.require_map("map")
    ellipses = _ellipses(scenario, arguments)
    gdop_map = _compute_map(scenario, scenario.setup, arguments, "map", arguments.metric)
    figure, lines = plots.map_figure(scenario, gdop_map, ellipses, arguments.metric)
    stem = _output_stem(scenario, arguments)
    written = []

    def write(path, writer, *values):
        writer(path, *values)
        written.append(path)

    write(_named(stem, ".map.csv"), output.write_map_csv, gdop_map)
    write(_named(stem, ".map.npy"), output.write_npy, gdop_map.gdop)
    contours = [] if lines is None else output.contour_features(lines.levels, lines.allsegs)
    write(_named(stem, ".contours.geojson"), output.write_geojson, contours)
    if ellipses:
        written += _write_outlines(stem, ellipses)
    for format in ["png", "svg"] if arguments.svg else ["png"]:
        path = _named(stem, f".{format}")
        with output.replacing(path, "wb") as stream:
            plots.write(figure, stream, format)
        written.append(path)
    plots.close(figure)
    print(_grid_summary(scenario, gdop_map, arguments.metric))
    if ellipses:
        _print_ellipses(scenario, ellipses)
    for path in written:
        print(f"wrote {path}")


def run_ellipse(scenario, arguments):
    scenario.require_emitters("ellipse")
    ellipses = _ellipses(scenario, arguments)
    stem = _output_stem(scenario, arguments)
    written = _write_outlines(stem, ellipses)
    _print_ellipses(scenario, ellipses)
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
                             elevation_mask=_mask(scenario, arguments))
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
        mask = _mask(scenario, arguments)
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


def _simulation_lines(emitter, result):
    """The printout of one emitter's simulated fixes and its verdict."""
    lines = [f"{emitter.name} at ({emitter.longitude:g}, {emitter.latitude:g}): "
             f"{result.verdict}: {result.reason}"]
    if result.verdict in ("not visible", "no fix"):
        return lines
    lines.append(f"  GDOP {_metres(result.gdop)}; RMS of the fixes {_metres(result.rms)} ± "
                 f"{_metres(result.rms_error)} over {result.trials - result.diverged} converged "
                 f"fixes ({result.diverged} did not converge)")
    if result.verdict == "degenerate":
        return lines
    share, error = result.median_share
    lines.append(f"  {share:.2%} ± {error:.2%} of the fixes within the predicted median error "
                 f"of {_metres(result.predicted_median)} ({(share - 0.5) / error:+.1f} standard "
                 f"errors)")
    for probability, (fraction, error) in result.coverage.items():
        if np.isfinite(fraction):
            lines.append(f"  {probability:.0%} ellipse holds {fraction:.2%} ± {error:.2%} of the "
                         f"fixes ({(fraction - probability) / error:+.1f} standard errors)")
        else:
            lines.append(f"  {probability:.0%} ellipse: no outline to count fixes in")
    return lines


def run_simulate(scenario, arguments):
    from . import plots, simulate

    scenario.require_emitters("simulate")
    stem = _output_stem(scenario, arguments)
    mask = _mask(scenario, arguments)
    pictures = []
    disagree = []
    for index, emitter in enumerate(scenario.emitters):
        result = simulate.simulate(scenario.setup, (emitter.longitude, emitter.latitude),
                                   arguments.trials, emitter.probabilities, arguments.seed,
                                   elevation_mask=mask)
        print("\n".join(_simulation_lines(emitter, result)))
        if not result.agrees:
            disagree.append(emitter.name)
        if not np.any(result.converged):
            continue
        # The map around the fixes: four times their spread on each side.
        spread_lon = max(4 * float(np.nanstd(result.longitudes)), 1e-4)
        spread_lat = max(4 * float(np.nanstd(result.latitudes)), 1e-4)
        spread = min(max(spread_lon, spread_lat), 60.0)
        area = (max(emitter.latitude - spread, -90.0), min(emitter.latitude + spread, 90.0),
                emitter.longitude - spread, emitter.longitude + spread)
        local_map = models.gdop_map(scenario.setup, area, 2 * spread / 60, elevation_mask=mask)
        figure = plots.simulation_figure(scenario, emitter, result, local_map)
        picture = _named(stem, f".simulate.{index + 1}.png")
        with output.replacing(picture, "wb") as stream:
            plots.write(figure, stream, "png")
        plots.close(figure)
        pictures.append(picture)
    for picture in pictures:
        print(f"wrote {picture}")
    if arguments.check and disagree:
        print(f"velmora: the fixes disagree with the library for {', '.join(disagree)}",
              file=sys.stderr)
        return EXIT_DISAGREES
    return 0


COMMANDS = {"map": run_map, "ellipse": run_ellipse, "budget": run_budget,
            "simulate": run_simulate}


def main(argv=None):
    try:
        arguments = parser().parse_args(argv)
        scenario = scenarios.load(arguments.scenario)
        for warning in scenario.warnings:
            print(f"velmora: warning: {warning}", file=sys.stderr)
        return COMMANDS[arguments.command](scenario, arguments) or 0
    except InputError as error:
        message = str(error)
        # The mask given on the command line is named as it was given.
        if message.startswith("elevation_mask "):
            message = "--elevation-mask " + message.removeprefix("elevation_mask ")
        print(f"velmora: error: {message}", file=sys.stderr)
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
