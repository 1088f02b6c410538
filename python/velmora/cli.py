"""The velmora command line: scenario files in, numbers, data files and
pictures out. `velmora --help` and `velmora COMMAND --help` list the
options; the guide's command-line page shows the same text.

Bad input of any kind prints one line naming the field and the value, and
exits with status 2. An interrupt exits with status 130 and leaves the
previous results in place."""

import argparse
import dataclasses
import math
import os
import signal
import sys
import time
from pathlib import Path

import numpy as np

from . import (__version__, background, contours, general, models, output, scenario as scenarios,
               timespan)
from .contours import distance
from ._library import LibraryNotFound
from .checks import InputError, describe

EXIT_BAD_INPUT = 2
EXIT_DISAGREES = 1
EXIT_INTERRUPTED = 130

# What map writes: every format for a small map; for a large one the CSV
# (a line per node) only when asked for.
FORMATS = ("csv", "npz", "tif", "geojson", "png", "svg", "gif")
DEFAULT_FORMATS = ("csv", "npz", "tif", "geojson", "png", "gif")
LARGE_MAP_NODES = 1 << 20

# The pictures' projections (plots.PROJECTIONS, which imports no drawing
# library until it draws).
PROJECTIONS = ("auto", "mercator", "robinson", "plate-carree", "polar", "azimuthal")

# The command's own memory besides the map: the interpreter, numpy and
# the library, MiB; and what the libraries of some writers add once
# loaded: rasterio and GDAL for the GeoTIFF, matplotlib and cartopy for
# the pictures (measured: 35, 48 and 68 MiB).
BASE_MEMORY = 40 * 2**20
WRITER_LIBRARY_MEMORY = {"tif": 52 * 2**20, "pictures": 75 * 2**20}
# Bytes a node while the map is computed (the C++ API's map and the arrays
# it is handed over in; measured 26); once computed, the map alone.
COMPUTING_BYTES_PER_NODE = 28


class Progress:
    """A progress bar on standard error, only on a terminal and only once
    the job has taken longer than a moment. The job is a sequence of
    stages, each with a share of the whole; calling the bar with (done,
    total) advances the current stage."""

    DELAY = 0.5  # seconds before the bar appears
    WIDTH = 32

    def __init__(self, label, stream=sys.stderr, stages=None):
        self.label = label
        self.stream = stream
        self.started = time.monotonic()
        self.shown = False
        self.line = ""
        self.enabled = stream.isatty()
        self.stages = dict(stages or {label: 1.0})
        self.total = sum(self.stages.values()) or 1.0
        self.finished_share = 0.0
        self.current = next(iter(self.stages))

    def stage(self, name):
        """Moves on to the named stage; the ones before it are done."""
        shares = list(self.stages)
        self.finished_share = sum(self.stages[s] for s in shares[:shares.index(name)])
        self.current = name
        self(0, 1)

    def __call__(self, done, total):
        if not self.enabled or time.monotonic() - self.started < self.DELAY:
            return
        share = self.finished_share + self.stages[self.current] * done / max(total, 1)
        fraction = min(share / self.total, 1.0)
        filled = int(self.WIDTH * fraction)
        self.line = (f"{self.label}: {self.current:<24.24} "
                     f"[{'#' * filled}{' ' * (self.WIDTH - filled)}] {100 * fraction:3.0f}%")
        self.stream.write("\r" + self.line)
        self.stream.flush()
        self.shown = True

    def say(self, text):
        """A line of output, printed above the bar when the bar is shown."""
        if self.shown:
            self.stream.write("\r" + " " * len(self.line) + "\r")
            self.stream.flush()
        print(text, flush=True)
        if self.shown:
            self.stream.write(self.line)
            self.stream.flush()

    def finish(self):
        """Wipes the bar: the lines printed above it are what stays."""
        if self.shown:
            self.stream.write("\r" + " " * len(self.line) + "\r")
            self.stream.flush()
            self.shown = False


class ArgumentParser(argparse.ArgumentParser):
    """Usage errors as one line and status 2, like every other bad input."""

    def error(self, message):
        raise InputError(message)


def _non_negative_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a whole number, got {describe(text)}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be >= 0, got {describe(text)}")
    return value


def _degrees(text):
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number of degrees, got {describe(text)}") from None


def _mebibytes(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number of MiB, got {describe(text)}") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be > 0 MiB, got {describe(text)}")
    return int(value * 2**20)


def _metres_list(text):
    try:
        values = [float(part) for part in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be numbers of metres separated by commas, "
                                         f"got {describe(text)}") from None
    if not all(math.isfinite(v) and v > 0 for v in values):
        raise argparse.ArgumentTypeError(f"must be metres > 0, got {describe(text)}")
    return values


def _metres(text):
    values = _metres_list(text)
    if len(values) != 1:
        raise argparse.ArgumentTypeError(f"must be one number of metres, got {describe(text)}")
    return values[0]


def _range(text):
    values = _metres_list(text)
    if len(values) != 2 or not values[0] < values[1]:
        raise argparse.ArgumentTypeError(f"must be MIN,MAX in metres with MIN < MAX, got {describe(text)}")
    return tuple(values)


def _listed(text, formats):
    chosen = [part.strip().lower() for part in text.split(",") if part.strip()]
    unknown = [part for part in chosen if part not in formats]
    if unknown or not chosen:
        raise argparse.ArgumentTypeError(f"must list formats among {', '.join(formats)}, "
                                         f"got {describe(text)}")
    return tuple(dict.fromkeys(chosen))


def _formats(text):
    return _listed(text, FORMATS)


def _scenario_path(text):
    return text if text == "-" else Path(text)


def _models_epilog():
    """The models a scenario may give, as the registry describes them."""
    return "models: " + "; ".join(f"{tag}: {model['title']}"
                                  for tag, model in models.registry().items())


def parser():
    top = ArgumentParser(prog="velmora", description="GDOP maps and error ellipses for the "
                         "passive location of a stationary radio emitter.",
                         epilog=_models_epilog() + " (velmora models lists their fields)")
    top.add_argument("--version", action="version", version=f"velmora {__version__}")
    commands = top.add_subparsers(dest="command", required=True, parser_class=ArgumentParser,
                                  metavar="COMMAND")

    def command(name, help_text):
        sub = commands.add_parser(name, help=help_text, description=help_text)
        sub.add_argument("scenario", type=_scenario_path,
                         help="scenario file (.toml or .json), or - for standard input")
        sub.add_argument("-o", "--output", type=Path, default=Path("out"), metavar="DIR",
                         help="directory for the result files (default: out)")
        sub.add_argument("--elevation-mask", type=_degrees, default=None, metavar="DEGREES",
                         help="lowest elevation at which a platform counts as seen "
                              "(default: the scenario's elevationMask, else 0)")
        return sub

    def picture_options(sub):
        sub.add_argument("--projection", choices=PROJECTIONS, default="auto",
                         help="projection of the pictures: auto (by the area: polar around a "
                              "pole, robinson for the world, azimuthal near a pole, else "
                              "mercator), mercator, robinson, plate-carree, polar (stereographic "
                              "on the nearer pole) or azimuthal (equidistant, centred on the "
                              "area); default auto")

    def map_options(sub):
        picture_options(sub)
        sub.add_argument("--threads", type=_non_negative_int, default=0, metavar="N",
                         help="threads that share the map (default 0: chosen by its size)")
        sub.add_argument("--memory-limit", type=_mebibytes, default=models.DEFAULT_MEMORY_LIMIT,
                         metavar="MIB", help="most memory the command may use, MiB (default 2048)")

    sub = command("map", "GDOP map as data files (CSV, npz, GeoTIFF), GeoJSON contour lines "
                  "and a picture")
    map_options(sub)
    sub.add_argument("--formats", type=_formats, default=None, metavar="LIST",
                     help=f"outputs, among {','.join(FORMATS)} (default: all but svg; csv "
                          f"only when asked for above {LARGE_MAP_NODES} nodes; gif over a "
                          f"time span)")
    sub.add_argument("--svg", action="store_true", help="also draw the picture as SVG")
    sub.add_argument("--metric", choices=models.METRICS, default="gdop",
                     help="what the map shows: gdop, cep50 or semimajor (of the 50%% ellipse); "
                          "default gdop")
    sub.add_argument("--levels", type=_metres_list, default=None, metavar="M,M,...",
                     help="contour levels, metres (default: round levels over the range)")
    sub.add_argument("--gdop-range", type=_range, default=None, metavar="MIN,MAX",
                     help="range of the colour scale, metres (default: that of the map)")
    sub.add_argument("--threshold", type=_metres, default=None, metavar="METRES",
                     help="over a time span, also map the share of the epochs with the value "
                          "below this")
    command("ellipse", "error ellipse of every emitter as CSV and GeoJSON polygons")
    sub = command("budget", "GDOP map of each error source alone, and a table at the emitters")
    map_options(sub)
    commands.add_parser("models", help="the model registry as JSON: each model's platforms, "
                        "sites, fields with their units and ranges, and outputs",
                        description="the model registry as JSON", epilog=_models_epilog())
    sub = command("simulate", "Monte Carlo fixes of every emitter against its GDOP and ellipses")
    sub.add_argument("--trials", type=_non_negative_int, required=True, metavar="N",
                     help="fixes per emitter")
    sub.add_argument("--seed", type=_non_negative_int, default=None, metavar="S",
                     help="random seed (default: a fresh one each run)")
    picture_options(sub)
    sub.add_argument("--check", action="store_true",
                     help="exit with status 1 when the fixes of any emitter disagree")
    _study_options(commands)
    return top


def _study_options(commands):
    from .studies import DEFAULT_MAX_COMBINATIONS

    sub = commands.add_parser("study", help="a figure of merit for every combination of the "
                              "varied fields of a base scenario", description="a trade study: "
                              "a table, a picture and the best design as a scenario")
    sub.add_argument("study", type=Path, help="study file (.toml)")
    sub.add_argument("-o", "--output", type=Path, default=Path("out"), metavar="DIR",
                     help="directory for the result files (default: out)")
    sub.add_argument("--threads", type=_non_negative_int, default=0, metavar="N",
                     help="threads over the combinations (default 0: one per core)")
    sub.add_argument("--formats", type=lambda text: _listed(text, ("csv", "nc", "png")),
                     default=("csv", "png"), metavar="LIST",
                     help="outputs among csv,nc,png (default csv,png; the table is always written)")
    sub.add_argument("--max-combinations", type=_non_negative_int,
                     default=DEFAULT_MAX_COMBINATIONS, metavar="N",
                     help=f"refuse a study of more combinations "
                          f"(default {DEFAULT_MAX_COMBINATIONS})")
    sub.add_argument("--memory-limit", type=_mebibytes, default=models.DEFAULT_MEMORY_LIMIT,
                     metavar="MIB", help="most memory the study may use, MiB (default 2048)")
    sub.add_argument("--resume", action="store_true",
                     help="keep the combinations an interrupted run finished and go on")
    sub.add_argument("--cluster", default=None, metavar="ADDRESS",
                     help="run the combinations on the Dask scheduler at ADDRESS (tcp://host:8786),"
                          " whose workers import velmora (default: here, on the threads)")


def _ellipses(scenario, arguments):
    """(emitter name, models.Ellipse) for every emitter and probability."""
    mask = scenario.elevation_mask_or(arguments.elevation_mask)
    return [(emitter.name, models.ellipse(scenario.setup, (emitter.longitude, emitter.latitude),
                                          probability, elevation_mask=mask))
            for emitter in scenario.emitters for probability in emitter.probabilities]


def _ellipse_line(ellipse):
    """One line of an ellipse's numbers, or why it has no outline (of a
    fix); a semi-minor axis lost in rounding (NaN) has no figure."""
    minor = distance(ellipse.semi_minor) if math.isfinite(ellipse.semi_minor) else "unresolved"
    numbers = (f"semi-major {distance(ellipse.semi_major)}, semi-minor {minor}, major axis "
               f"{ellipse.orientation:.1f} deg from north, CEP50 {distance(ellipse.cep50)}")
    if not ellipse.has_outline:
        return f"{ellipse.probability:.0%} ellipse: {numbers}; no outline: {ellipse.problem}"
    return f"{ellipse.probability:.0%} ellipse: {numbers}"


def _print_ellipses(scenario, ellipses):
    """Per emitter: its GDOP and every ellipse's numbers, or why there is
    no fix."""
    by_emitter = {}
    for name, ellipse in ellipses:
        by_emitter.setdefault(name, []).append(ellipse)
    for emitter in scenario.emitters:
        found = by_emitter[emitter.name]
        fix = found[0].fix
        print(f"{emitter.name} at ({emitter.longitude:g}, {emitter.latitude:g}): "
              + (f"GDOP {fix.gdop:.6g} m" if fix.exists else f"no fix: {fix.no_fix}"))
        if not fix.exists:
            continue
        for ellipse in found:
            print(f"  {_ellipse_line(ellipse)}")


def _print_signal(scenario):
    """The sigmas a general scenario's signal gives, where it has one."""
    if scenario.signal:
        print(general.signal_line(scenario.signal), flush=True)


def _results(scenario, arguments, command, progress=None):
    """The result set of a command; each file is announced when it is whole
    (above the progress bar, if one is shown)."""
    say = progress.say if progress else lambda text: print(text, flush=True)
    return output.ResultSet(arguments.output, scenario.stem, command,
                            report=lambda path: say(f"wrote {path}"))


def _announce(results):
    for folder in results.left_over:
        print(f"velmora: removed {folder}, left by an interrupted run", file=sys.stderr)
    for path in results.removed:
        print(f"removed {path} (left by an earlier run; not part of this one)")


def _write_outlines(results, scenario, arguments, ellipses):
    with results.writing(".ellipses.csv") as stream:
        output.write_outlines_csv(stream, ellipses)
    with results.writing(".ellipses.geojson") as stream:
        output.write_geojson(stream, models.ellipse_geojson(
            scenario.setup, [(name, e.emitter, e.probability) for name, e in ellipses],
            elevation_mask=scenario.elevation_mask_or(arguments.elevation_mask)))


def _no_fix_anywhere(scenario, when=""):
    """'no fix possible anywhere' (and when), with the cause where the
    system tells it."""
    cause = models.singular_cause(scenario.setup)
    return f"no fix possible anywhere{when}" + (f": {cause}" if cause else "")


def _grid_summary(scenario, gdop_map, metric="gdop"):
    """The nodes mapped, as they really are, and the range of the values
    over the visible nodes."""
    rows, columns = gdop_map.gdop.shape
    latitudes, longitudes = gdop_map.latitudes, gdop_map.continuous_longitudes
    if rows and columns:
        # The west edge in [-180, 180), the east one in (-180, 180]: a map
        # round the world runs from -180 to 180.
        west = (longitudes[0] + 180) % 360 - 180
        east = 180 - (180 - longitudes[-1]) % 360
    extent = (f"{rows} x {columns} nodes, latitudes {latitudes[0]:.10g} to {latitudes[-1]:.10g}, "
              f"longitudes {west:.10g} to {east:.10g} (step {scenario.step:g})"
              if rows and columns else f"{rows} x {columns} nodes")
    hidden = int(np.count_nonzero(gdop_map.hidden))
    visible = gdop_map.gdop[gdop_map.hidden == 0]
    finite = visible[np.isfinite(visible)]
    label = models.METRIC_LABELS[metric]
    values = (f"{label} {distance(finite.min())} to {distance(finite.max())} over "
              f"{finite.size} nodes with a fix" if finite.size else _no_fix_anywhere(scenario))
    if hidden:
        values += f"; {hidden} of {rows * columns} nodes not visible"
    return f"{scenario.model}: {extent}; {values}"


def _chosen_formats(arguments, nodes):
    if arguments.formats is not None:
        chosen = list(arguments.formats)
    else:
        chosen = [f for f in DEFAULT_FORMATS if f != "csv" or nodes <= LARGE_MAP_NODES]
    if arguments.svg and "svg" not in chosen:
        chosen.append("svg")
    return chosen


# Bytes of an animation frame as its GIF writer holds it, and of the one
# being drawn.
FRAME_BYTES = 1 << 20
DRAWN_FRAME_BYTES = 8 << 20


def memory_needed(rows, columns, formats, epochs=0):
    """Bytes the map command needs at its peak for a map of rows x columns
    nodes and these outputs: the larger of the computation and the writing.
    While it writes it holds the map, the libraries of the writers used,
    and the most that any one writer holds at once (a block of rows;
    contour lines are traced on at most 2048 nodes a side, pictures drawn
    from every k-th node, at most 1200 a side); over a time span of
    `epochs` epochs, the map at every epoch, five summary maps and the
    frames of the animation besides."""
    nodes = rows * columns
    every = max(1, math.ceil(max(rows, columns) / contours.LARGEST_DRAWN_SIDE))
    drawn = math.ceil(rows / every) * math.ceil(columns / every)
    computing = COMPUTING_BYTES_PER_NODE * nodes
    over_time = 0
    if epochs:
        over_time = models.MAP_BYTES_PER_NODE * epochs * nodes + 5 * 8 * nodes + 8 * epochs
        if "gif" in formats:
            over_time += epochs * FRAME_BYTES + DRAWN_FRAME_BYTES
    block = min(nodes, output.BLOCK_NODES)
    pictures = any(f in formats for f in ("png", "svg", "gif"))
    # What stays with the process once used: the writers' libraries, and
    # the CSV's two blocks of text (measured).
    kept = ((WRITER_LIBRARY_MEMORY["tif"] if "tif" in formats else 0)
            + (2 * 64 * block if "csv" in formats else 0))
    # What each other writer holds at once, no more than the map has: for
    # the GeoTIFF what GDAL's block cache takes (measured: at most 16 MiB),
    # a window of a band and two tiles per compressing thread; for the
    # contour lines their points and text, 10 bytes a node traced; for the
    # picture its arrays, artists and pixels, 72 bytes a node drawn
    # (measured: 8 and 66).
    tiles = min(2 * (os.cpu_count() or 1),
                math.ceil(rows / output.TIFF_TILE) * math.ceil(columns / output.TIFF_TILE))
    holds = {"tif": min(16 * 2**20, 16 * nodes) + 8 * block + tiles * 8 * output.TIFF_TILE**2,
             "geojson": 10 * min(nodes, contours.LARGEST_TRACED_SIDE**2),
             "png": 72 * drawn, "svg": 72 * drawn}
    writing = (models.MAP_BYTES_PER_NODE * nodes + kept
               + max([holds.get(f, 0) for f in formats if f not in ("png", "svg")] + [0]))
    # The pictures are drawn meanwhile by a process of its own: it holds
    # what this one has, the drawing libraries and the picture.
    drawing = (BASE_MEMORY + models.MAP_BYTES_PER_NODE * nodes + WRITER_LIBRARY_MEMORY["pictures"]
               + max([holds.get(f, 0) for f in formats if f in ("png", "svg")] + [0])
               if pictures else 0)
    return BASE_MEMORY + over_time + max(computing, writing + drawing)


def _check_memory(rows, columns, formats, limit, epochs=0):
    needed = memory_needed(rows, columns, formats, epochs)
    nodes = rows * columns
    if needed > limit:
        over = f" at {epochs} epochs" if epochs else ""
        raise InputError(f"a map of {nodes} nodes{over} with outputs {','.join(formats)} needs about "
                         f"{needed / 2**20:.0f} MiB, more than the memory limit of "
                         f"{limit / 2**20:.0f} MiB (--memory-limit): use a larger map.step, "
                         f"fewer --formats or a higher limit")


# How the data files give the columns' longitudes.
LONGITUDE_CONVENTION = ("degrees east, increasing from the first column; across the "
                        "antimeridian they run on past 180 (subtract 360 for [-180, 180])")


def _map_metadata(scenario, metric, mask):
    return {"model": scenario.model, "metric": metric, "unit": "m", "step": scenario.step,
            "elevationMask": mask, "software": f"velmora {__version__}",
            "rowOrder": "north first", "longitudes": LONGITUDE_CONVENTION,
            "scenario": output.scenario_record(scenario.document)}


def _over_time_formats(scenario, arguments, formats):
    """The formats without gif when the scenario has no time span; what
    only a time span gives, asked for without one, is refused."""
    if scenario.time is not None:
        return formats
    if arguments.threshold is not None:
        raise InputError("--threshold needs a scenario with a time span (time = {start, stop, "
                         "step})")
    if arguments.formats is not None and "gif" in arguments.formats:
        raise InputError("--formats gif needs a scenario with a time span (time = {start, stop, "
                         "step})")
    return [f for f in formats if f != "gif"]


def _tracks(scenario):
    """The ground tracks of the moving platforms over the time span, at
    least every epoch and smooth enough to draw."""
    if scenario.time is None or not any(scenario.platform_moves):
        return ()
    start, stop, _ = scenario.time
    instants = np.linspace(start, stop, max(len(scenario.epochs), TRACK_POINTS))
    tracks = scenario.ground_tracks(instants)
    return tuple(track for track, moves in zip(tracks, scenario.platform_moves) if moves)


# Points of a ground track drawn over the time span, at least.
TRACK_POINTS = 241


def _time_summary(scenario, over_time, summary, metric, threshold):
    """Lines on the maps over the time span, and on each emitter."""
    first, last = timespan.epoch_texts([over_time.epochs[0], over_time.epochs[-1]])
    label = models.METRIC_LABELS[metric]
    lines = [f"over {len(over_time.epochs)} epochs from {first} to {last}:"]
    best, worst = summary["best"], summary["worst"]
    if np.any(np.isfinite(best)):
        lines.append(f"  best {label} {distance(np.nanmin(best))} to {distance(np.nanmax(best))}, "
                     f"worst {distance(np.nanmin(worst))} to {distance(np.nanmax(worst))}; "
                     f"a fix at {summary['coverage'].mean():.1%} of the node epochs")
    else:
        lines.append(f"  {_no_fix_anywhere(scenario, ' at any epoch')}")
    if threshold is not None:
        lines.append(f"  {label} below {distance(threshold)} at {summary['below'].mean():.1%} "
                     f"of the node epochs")
    return lines


def _series_lines(series):
    lines = []
    for emitter in series:
        finite = emitter.gdop[np.isfinite(emitter.gdop)]
        missing = emitter.gdop.size - finite.size
        text = (f"GDOP {distance(finite.min())} to {distance(finite.max())}" if finite.size
                else "no GDOP at any epoch")
        lines.append(f"  {emitter.name}: {text}" + (f" (no fix at {missing} of "
                                                      f"{emitter.gdop.size} epochs)"
                                                      if missing and finite.size else ""))
    return lines


def _write_over_time(results, progress, scenario, arguments, formats, over_time, summary,
                     series, metadata):
    """The data files of a time span: the map at every epoch, the summaries
    and the emitters' series."""
    metric, threshold = arguments.metric, arguments.threshold
    texts = timespan.epoch_texts(over_time.epochs)
    metadata = {**metadata, "epochs": texts}
    names = [name for name in ("best", "worst", "median", "coverage", "below") if name in summary]
    if "npz" in formats:
        progress.stage("writing epochs npz")
        with results.writing(".epochs.npz", "wb") as stream:
            output.write_npz(stream, over_time.latitudes, over_time.continuous_longitudes,
                             {"gdop": over_time.values, "hidden": over_time.hidden,
                              **{name: summary[name] for name in names}}, metadata,
                             {"epochs": over_time.epochs, "epoch_utc": np.array(texts)})
    if "tif" in formats:
        progress.stage("writing epochs tif")
        step = scenario.step
        output.write_geotiff(results.staged_path(".epochs.tif"), over_time.latitudes,
                             over_time.continuous_longitudes, step,
                             [(f"{metric} (m) at {utc}", over_time.values[index])
                              for index, utc in enumerate(texts)], metadata)
        results.done(".epochs.tif")
        output.write_geotiff(results.staged_path(".epochs.hidden.tif"), over_time.latitudes,
                             over_time.continuous_longitudes, step,
                             [(f"{output.HIDDEN_BAND} at {utc}", over_time.hidden[index])
                              for index, utc in enumerate(texts)], metadata,
                             over_time.hidden.dtype.name)
        results.done(".epochs.hidden.tif")
        descriptions = {"best": f"lowest {metric} over the epochs (m)",
                        "worst": f"highest {metric} over the epochs with a fix (m)",
                        "median": f"median {metric} over the epochs with a fix (m)",
                        "coverage": "share of the epochs with a fix",
                        "below": f"share of the epochs with {metric} below {threshold!r} m"}
        output.write_geotiff(results.staged_path(".summary.tif"), over_time.latitudes,
                             over_time.continuous_longitudes, step,
                             [(descriptions[name], summary[name]) for name in names],
                             {**metadata, "threshold": threshold})
        results.done(".summary.tif")
    if series:
        with results.writing(".emitters.csv") as stream:
            output.write_emitter_series_csv(stream, series, texts)


def _picture_suffixes(formats, over_time, series):
    """The pictures a map writes, in order."""
    suffixes = [f".{f}" for f in ("png", "svg") if f in formats]
    if over_time is not None:
        suffixes += [".summary.png"] if "png" in formats else []
        suffixes += [".emitters.png"] if "png" in formats and series else []
        suffixes += [".gif"] if "gif" in formats else []
    return suffixes


def _draw_pictures(paths, scenario, arguments, suffixes, gdop_map, ellipses, tracks,
                   over_time, summary, series, setups):
    """The pictures of a map, written where the set stages them (paths:
    suffix to the staged and the final path), each picture (the map as PNG
    and SVG together) by a process of its own once the drawing libraries
    are imported; a failed write names the file the user sees."""
    from . import plots

    metric, projection = arguments.metric, arguments.projection
    drawn = {}

    def map_picture(stream, format):
        if "map" not in drawn:
            drawn["map"] = plots.map_figure(scenario, gdop_map, ellipses, metric,
                                            arguments.levels, arguments.gdop_range, tracks,
                                            projection)
        plots.save(drawn["map"], stream, format)

    writers = {
        ".png": lambda stream: map_picture(stream, "png"),
        ".svg": lambda stream: map_picture(stream, "svg"),
        ".summary.png": lambda stream: plots.save(plots.summary_figure(
            scenario, over_time, summary, metric, arguments.threshold, tracks, projection),
            stream, "png"),
        ".emitters.png": lambda stream: plots.save(plots.emitter_series_figure(scenario, series),
                                                   stream, "png"),
        ".gif": lambda stream: plots.write_animation(stream, scenario, over_time, setups, metric,
                                                     arguments.levels, arguments.gdop_range,
                                                     tracks, projection)}

    def write(group):
        for suffix in group:
            try:
                with open(paths[suffix][0], "wb") as stream:
                    writers[suffix](stream)
            except OSError as error:
                raise OSError(error.errno, error.strerror, str(paths[suffix][1])) from None

    maps = [suffix for suffix in suffixes if suffix in (".png", ".svg")]
    groups = [group for group in [maps] + [[suffix] for suffix in suffixes if suffix not in maps]
              if group]
    others = []
    try:
        others = [background.Forked(lambda group=group: write(group)) for group in groups[1:]]
        write(groups[0])
        for other in others:
            other.wait()
    finally:
        for other in others:
            other.close()


def _draw_sent(document, path, paths, arguments, suffixes, gdop_map, ellipses, tracks,
               over_time, summary, series, epochs):
    """_draw_pictures in the drawing process started early, from what was
    pickled for it: the scenario made again from its document, and the
    setups of its epochs when there are any."""
    scenario = scenarios.parse(document, path)
    setups = scenario.setups() if epochs else ()
    _draw_pictures(paths, scenario, arguments, suffixes, gdop_map, ellipses, tracks, over_time,
                   summary, series, setups)


# Up to this many nodes (over every epoch) the drawing process started early
# is sent the maps (pickled, through a pipe); larger maps are drawn by a
# process forked once they are made, which shares their memory, and the
# early one is ended before they are computed.
SENT_MAP_NODES = 1 << 20


def _start_drawing(results, scenario, arguments, suffixes, gdop_map, ellipses, tracks,
                   over_time, summary, series, setups):
    """The process that draws the pictures, started: the one started early
    when there is one (run_map has ended it for maps too large to send),
    else one forked now."""
    paths = {suffix: (results.staged_path(suffix), results.final(suffix)) for suffix in suffixes}
    early = background.take_drawing()
    if early is not None:
        try:
            return early.run(_draw_sent, scenario.document, scenario.path, paths, arguments,
                             suffixes, dataclasses.replace(gdop_map, native=None), ellipses,
                             tracks, over_time, summary, series, len(setups))
        except BaseException:
            early.close()
            raise
    return background.Forked(lambda: _draw_pictures(
        paths, scenario, arguments, suffixes, gdop_map, ellipses, tracks, over_time, summary,
        series, setups))


def run_map(scenario, arguments):
    scenario.require_map("map")
    nodes = models.grid(scenario.area, scenario.step, math.inf)
    formats = _over_time_formats(scenario, arguments,
                                 _chosen_formats(arguments, nodes.rows * nodes.columns))
    epochs = len(scenario.epochs) if scenario.time is not None else 0
    _check_memory(nodes.rows, nodes.columns, formats, arguments.memory_limit, epochs)
    metric = arguments.metric
    mask = scenario.elevation_mask_or(arguments.elevation_mask)
    pictures = [f for f in ("png", "svg", "gif") if f in formats]
    if not pictures or nodes.rows * nodes.columns * (1 + epochs) > SENT_MAP_NODES:
        # Started in case: nothing to draw, or too much to send.
        background.close_drawing()
    stages = {"computing": 3.0, **({"epochs": 3.0} if epochs else {}),
              **{f"writing {f}": 1.0 for f in formats if f not in pictures}}
    if epochs:
        stages.update({f"writing epochs {f}": 1.0 for f in ("npz", "tif") if f in formats})
    # What is left of the pictures, drawn beside the data files.
    stages.update({"drawing": 2.0 + (4.0 if epochs else 0.0)} if pictures else {})
    progress = Progress("map", stages=stages)
    try:
        gdop_map = models.metric_map(scenario.setup, scenario.area, scenario.step, metric,
                                     threads=arguments.threads, memory_limit=math.inf,
                                     progress=progress, elevation_mask=mask)
        over_time = summary = None
        setups, series = (), []
        if epochs:
            progress.stage("epochs")
            setups = scenario.setups()
            over_time = timespan.maps_over_time(scenario, metric, threads=arguments.threads,
                                                elevation_mask=mask, progress=progress,
                                                setups=setups, at_epoch=gdop_map)
            summary = over_time.summary(arguments.threshold)
            if scenario.emitters:
                series = timespan.emitter_series(scenario, elevation_mask=mask, setups=setups)
        progress.finish()
        print(_grid_summary(scenario, gdop_map, metric), flush=True)
        _print_signal(scenario)
        ellipses = _ellipses(scenario, arguments)
        if ellipses:
            _print_ellipses(scenario, ellipses)
        if over_time is not None:
            print("\n".join(_time_summary(scenario, over_time, summary, metric,
                                          arguments.threshold) + _series_lines(series)),
                  flush=True)
        tracks = _tracks(scenario)
        metadata = _map_metadata(scenario, metric, mask)
        suffixes = _picture_suffixes(formats, over_time, series)
        with _results(scenario, arguments, "map", progress) as results:
            # The pictures are drawn by a process of their own while the
            # data files are written: this one imports no drawing library.
            drawing = _start_drawing(results, scenario, arguments, suffixes, gdop_map, ellipses,
                                     tracks, over_time, summary, series,
                                     setups) if suffixes else None
            try:
                _write_map_files(results, progress, scenario, arguments, formats, gdop_map,
                                 metadata, ellipses)
                if over_time is not None:
                    _write_over_time(results, progress, scenario, arguments, formats, over_time,
                                     summary, series, metadata)
                if drawing:
                    progress.stage("drawing")
                    drawing.wait()
                    for suffix in suffixes:
                        results.done(suffix)
            finally:
                if drawing:
                    drawing.close()
        _announce(results)
    finally:
        progress.finish()


def _write_map_files(results, progress, scenario, arguments, formats, gdop_map, metadata,
                     ellipses):
    """The data files of a map, its contour lines and the ellipses."""
    metric = arguments.metric
    if "csv" in formats:
        progress.stage("writing csv")
        with results.writing(".map.csv") as stream:
            output.write_map_csv(stream, gdop_map, metric)
    if "npz" in formats:
        progress.stage("writing npz")
        with results.writing(".map.npz", "wb") as stream:
            output.write_map_npz(stream, gdop_map, metadata)
    if "tif" in formats:
        progress.stage("writing tif")
        output.write_map_geotiff(results.staged_path(".tif"), results.staged_path(".hidden.tif"),
                                 gdop_map, metadata, metric)
        results.done(".tif")
        results.done(".hidden.tif")
    if "geojson" in formats:
        progress.stage("writing geojson")
        chosen, _ = contours.levels(gdop_map.gdop, arguments.gdop_range, arguments.levels)
        with results.writing(".contours.geojson") as stream:
            stream.write(contours.geojson(gdop_map, chosen, metric) + "\n")
    if ellipses:
        _write_outlines(results, scenario, arguments, ellipses)


def run_ellipse(scenario, arguments):
    scenario.require_emitters("ellipse")
    ellipses = _ellipses(scenario, arguments)
    _print_signal(scenario)
    _print_ellipses(scenario, ellipses)
    with _results(scenario, arguments, "ellipse") as results:
        _write_outlines(results, scenario, arguments, ellipses)
    _announce(results)


def _share(part, total):
    """A part's GDOP and its share of the total's variance."""
    return f"{part:.5g} ({100 * part * part / (total * total):.0f}%)" if total > 0 else f"{part:.5g}"


def _print_table(header, rows):
    widths = [max(len(cell) for cell in column) for column in zip(header, *rows)]
    for row in [header] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)))


def _print_general_budgets(scenario, budgets):
    """A general scenario's budget at each emitter: a table each, a row per
    kind of error, its GDOP with every platform and at each."""
    names = scenario.platform_names
    for emitter, budget in zip(scenario.emitters, budgets):
        fix = budget.fix
        print(f"{emitter.name} at ({emitter.longitude:g}, {emitter.latitude:g}): "
              + (f"GDOP {fix.gdop:.5g} m" if fix.exists else f"no fix: {fix.no_fix}"))
        if not fix.exists:
            continue
        shown = [k for k in range(len(names))
                 if any(k in shares for shares in budget.platforms.values())]
        rows = [["  " + kind, _share(gdop, fix.gdop)] +
                [_share(budget.platforms[kind][k], fix.gdop) if k in budget.platforms[kind]
                 else "-" for k in shown]
                for kind, gdop in budget.parts.items()]
        _print_table(["  source m", "all platforms"] + [names[k] for k in shown], rows)
    if not budgets:
        print("(no emitters in the scenario: no table)")
    print("(per source: GDOP of its errors through the fix, and its share of the variance; the "
          "shares add up)", flush=True)


def run_budget(scenario, arguments):
    scenario.require_map("budget")
    nodes = models.grid(scenario.area, scenario.step, math.inf)
    _check_memory(models.budget_maps(scenario.setup) * nodes.rows, nodes.columns, ["png"],
                  arguments.memory_limit)
    mask = scenario.elevation_mask_or(arguments.elevation_mask)
    progress = Progress("budget")
    try:
        full, maps = models.full_budget(scenario.setup, scenario.area, scenario.step,
                                        threads=arguments.threads, memory_limit=math.inf,
                                        progress=progress, elevation_mask=mask)
    finally:
        progress.finish()
    budgets = [models.budget_at(scenario.setup, (emitter.longitude, emitter.latitude),
                                elevation_mask=mask) for emitter in scenario.emitters]
    if scenario.model == "general":
        _print_signal(scenario)
        _print_general_budgets(scenario, budgets)
        _write_budget(scenario, arguments, full, maps,
                      [models.PointBudget(b.fix, b.columns(scenario.platform_names))
                       for b in budgets])
        return
    names = list(maps)
    header = ["emitter", "longitude", "latitude", "GDOP m"] + [f"{n} m" for n in names]

    rows = [[emitter.name, f"{emitter.longitude:g}", f"{emitter.latitude:g}"] +
            ([f"{budget.fix.gdop:.5g}"] + [_share(budget.parts[n], budget.fix.gdop) for n in names]
             if budget.fix.exists else ["no fix"] + ["-"] * len(names))
            for emitter, budget in zip(scenario.emitters, budgets)]
    _print_table(header, rows)
    if not rows:
        print("(no emitters in the scenario: the table is empty)")
    print("(per source: GDOP of that source alone, and its share of the variance)", flush=True)
    for emitter, budget in zip(scenario.emitters, budgets):
        if not budget.fix.exists:
            print(f"{emitter.name}: no fix: {budget.fix.no_fix}")
    _write_budget(scenario, arguments, full, maps, budgets)


def _write_budget(scenario, arguments, full, maps, budgets):
    """The budget's picture of its maps and its table at the emitters."""
    from . import plots

    figure = plots.budget_figure(scenario, full, maps, arguments.projection)
    with _results(scenario, arguments, "budget") as results:
        with results.writing(".budget.png", "wb") as stream:
            plots.save(figure, stream, "png")
        with results.writing(".budget.csv") as stream:
            output.write_budget_csv(stream, scenario.emitters, budgets)
    _announce(results)


def _simulation_lines(emitter, result):
    """The printout of one emitter's simulated fixes and its verdict."""
    lines = [f"{emitter.name} at ({emitter.longitude:g}, {emitter.latitude:g}): "
             f"{result.verdict}: {result.reason}"]
    if result.verdict in ("not visible", "no fix"):
        return lines
    nearest = (f"; {result.nearest} meet no point exactly: the nearest is taken"
               if result.nearest else "")
    judged = [f for f in result.figures if f.unit == "m"]
    offset = f" ({judged[0].offset:+.1f} standard errors)" if judged else ""
    lines.append(f"  GDOP {distance(result.gdop)}; RMS of the fixes {distance(result.rms)} ± "
                 f"{distance(result.rms_error)}{offset} over {result.trials - result.diverged} "
                 f"converged fixes ({result.diverged} did not converge{nearest})")
    if result.verdict == "degenerate":
        return lines
    share, error = result.median_share
    lines.append(f"  {share:.2%} ± {error:.2%} of the fixes within the predicted median error "
                 f"of {distance(result.predicted_median)} ({(share - 0.5) / error:+.1f} "
                 f"standard errors)")
    for probability, (fraction, error) in result.coverage.items():
        if np.isfinite(fraction):
            lines.append(f"  {probability:.0%} ellipse holds {fraction:.2%} ± {error:.2%} of the "
                         f"fixes ({(fraction - probability) / error:+.1f} standard errors)")
        else:
            lines.append(f"  {probability:.0%} ellipse: no outline, so no share is counted: "
                         f"{result.problems[probability]}")
    return lines


def run_simulate(scenario, arguments):
    from . import plots, simulate

    scenario.require_emitters("simulate")
    mask = scenario.elevation_mask_or(arguments.elevation_mask)
    figures = []
    disagree = []
    for index, emitter in enumerate(scenario.emitters):
        result = simulate.simulate(scenario.setup, (emitter.longitude, emitter.latitude),
                                   arguments.trials, emitter.probabilities, arguments.seed,
                                   elevation_mask=mask)
        print("\n".join(_simulation_lines(emitter, result)), flush=True)
        if not result.agrees:
            disagree.append(f"{emitter.name} ({result.deciding})" if result.deciding
                            else emitter.name)
        # The map around the fixes, four times their spread (in metres on
        # the ground, which holds near a pole) on each side; a degree
        # without fixes.
        spread = 1.0
        if np.any(result.converged):
            east, north = simulate.tangent_plane(result.fixes[result.converged],
                                                 emitter.longitude, emitter.latitude)
            spread = min(4 * max(float(np.std(east)), float(np.std(north)), 2.5) / 111_000, 60.0)
        across = min(spread / max(math.cos(math.radians(emitter.latitude)), 1e-9), 180.0)
        area = (max(emitter.latitude - spread, -90.0), min(emitter.latitude + spread, 90.0),
                emitter.longitude - across, emitter.longitude + across)
        local_map = models.gdop_map(scenario.setup, area, 2 * spread / 60, elevation_mask=mask)
        figures.append((index, plots.simulation_figure(scenario, emitter, result, local_map,
                                                       arguments.projection)))
    with _results(scenario, arguments, "simulate") as results:
        for index, figure in figures:
            with results.writing(f".simulate.{index + 1}.png", "wb") as stream:
                plots.save(figure, stream, "png")
    _announce(results)
    if arguments.check and disagree:
        print(f"velmora: the fixes disagree with the library for {'; '.join(disagree)}",
              file=sys.stderr)
        return EXIT_DISAGREES
    return 0


COMMANDS = {"map": run_map, "ellipse": run_ellipse, "budget": run_budget,
            "simulate": run_simulate}


def _terminated(number, frame):
    raise KeyboardInterrupt


class _Printout:
    """Standard output that a closed pipe (`velmora map ... | head`) ends
    quietly: from then on the printout goes nowhere and the job goes on."""

    def __init__(self, stream):
        self.stream = stream

    def _quiet(self):
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), self.stream.fileno())
        except (OSError, ValueError):
            pass
        self.stream = open(os.devnull, "w", encoding="utf-8")

    def write(self, text):
        try:
            return self.stream.write(text)
        except BrokenPipeError:
            self._quiet()
            return len(text)

    def flush(self):
        try:
            self.stream.flush()
        except BrokenPipeError:
            self._quiet()

    def __getattr__(self, name):
        return getattr(self.stream, name)


def main(argv=None):
    previous = signal.signal(signal.SIGTERM, _terminated)
    stdout = sys.stdout
    sys.stdout = _Printout(stdout)
    try:
        arguments = parser().parse_args(argv)
        if arguments.command == "models":
            print(models.registry_json())
            return 0
        if arguments.command == "study":
            from . import studies

            return studies.command(arguments, Progress("study")) or 0
        scenario = scenarios.load(arguments.scenario)
        for warning in scenario.warnings:
            print(f"velmora: warning: {warning}", file=sys.stderr)
        # A folder that cannot take the results is found before the work.
        output.check_directory(arguments.output)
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
        where = f"{error.filename}: " if error.filename else "cannot write the results: "
        print(f"velmora: {where}{error.strerror or error}", file=sys.stderr)
        return 1
    except output.InterruptedInPlace:
        print("velmora: interrupted; the new results are in place", file=sys.stderr)
        return EXIT_INTERRUPTED
    except KeyboardInterrupt:
        print("velmora: interrupted; the previous results are left as they were",
              file=sys.stderr)
        return EXIT_INTERRUPTED
    except Exception as error:  # a fault of velmora's own: still one line, no traceback
        print(f"velmora: internal error: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    finally:
        sys.stdout.flush()
        sys.stdout = stdout
        signal.signal(signal.SIGTERM, previous)
