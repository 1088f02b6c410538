"""Result files: written as a set, each whole, in bounded memory.

A command's files are first written into a staging folder of its own
beside them, in blocks of rows, never all at once; when every one is
complete the set replaces the previous run's set in one step, with signals
held back, so that a run leaves either the previous set or the new one,
never a mix. Files of the same set that this run does not write (ellipses
from a run with emitters, a .npy of an older version) are removed with the
old set. Runs into one folder at once each stage apart and put their sets
in place one after the other, under a lock on the folder: the last set in
is whole. A staging folder is removed by a later run only once the run
that made it is gone (the lock it holds on its folder is free). Each file
is reported once the set is in place.

    with ResultSet(directory, stem, "map") as results:
        with results.writing(".map.csv") as stream:
            ...
    # committed here; results.removed lists the stale files taken away
"""

import contextlib
import datetime
import errno
import fcntl
import glob
import json
import math
import os
import shutil
import signal
import tempfile
import threading
import zipfile
from pathlib import Path

import numpy as np

from . import _library

# The files each command writes, by suffix ("*" for a number).
OWNED = {
    "map": (".map.csv", ".map.npz", ".map.npy", ".tif", ".hidden.tif", ".png", ".svg",
            ".contours.geojson", ".ellipses.csv", ".ellipses.geojson", ".epochs.npz",
            ".epochs.tif", ".epochs.hidden.tif", ".summary.tif",
            ".summary.png", ".emitters.csv", ".emitters.png", ".gif"),
    "ellipse": (".ellipses.csv", ".ellipses.geojson"),
    "budget": (".budget.png", ".budget.csv"),
    "simulate": (".simulate.*.png",),
    "study": (".study.csv", ".study.nc", ".study.png", ".best.json", ".optimise.csv",
              ".optimise.png"),
}

STAGING = ".staging"
# In a staging folder, the file its run holds locked while it runs.
OWNER = ".owner"

# Rows per block: a block holds at most this many nodes.
BLOCK_NODES = 1 << 18


class OutputError(OSError):
    """A result file that cannot be written; names the file as the user
    asked for it, and the cause."""

    def __init__(self, path, cause):
        super().__init__(cause.errno, cause.strerror, str(path))


def _file_mode():
    """The mode a newly created file gets under the process's umask."""
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


@contextlib.contextmanager
def _signals_held():
    """SIGINT and SIGTERM wait until the block is done; the first that
    arrived is handled then. Blocking them would not do: a signal sent to
    the process reaches any thread that does not block it (GDAL and the
    library run threads of their own), and Python then raises in the main
    thread at once. Meanwhile their handlers only note them. Outside the
    main thread, where handlers cannot be set, nothing is held."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    arrived = []
    previous = {number: signal.signal(number, lambda number, frame: arrived.append(number))
                for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, signal.SIG_DFL if handler is None else handler)
        if arrived:
            handler = previous[arrived[0]]
            if callable(handler):
                handler(arrived[0], None)
            elif handler in (None, signal.SIG_DFL):
                signal.raise_signal(arrived[0])


class InterruptedInPlace(KeyboardInterrupt):
    """An interrupt that arrived while the new set was put in place: it
    waited, and the new set is whole."""


class ResultSet:
    """The files of one command for one scenario, written as a set."""

    def __init__(self, directory, stem, command, report=None):
        self.directory = Path(directory)
        self.stem = stem
        self.owned = OWNED[command]
        self.report = report or (lambda path: None)
        self.written = []  # final paths, in the order written
        self.removed = None  # stale final paths removed at commit, once it is done
        self.left_over = []  # staging folders of interrupted runs, removed
        self._staging = None
        self._owner = None  # the open, locked owner file of the staging folder

    def __enter__(self):
        try:
            self.directory.mkdir(parents=True, exist_ok=True)
        except FileExistsError:
            raise OutputError(self.directory, NotADirectoryError(
                errno.ENOTDIR, os.strerror(errno.ENOTDIR))) from None
        except OSError as error:
            raise OutputError(self.directory, error) from None
        with _locked(self.directory):
            for folder in self.directory.glob(f".{self.stem}.*{STAGING}"):
                if _abandoned(folder):
                    shutil.rmtree(folder, ignore_errors=True)
                    self.left_over.append(folder)
            try:
                self._staging = Path(tempfile.mkdtemp(prefix=f".{self.stem}.", suffix=STAGING,
                                                      dir=self.directory))
                self._owner = open(self._staging / OWNER, "wb")
                fcntl.flock(self._owner, fcntl.LOCK_EX)
            except OSError as error:
                raise OutputError(self.directory, error) from None
        return self

    def __exit__(self, kind, value, traceback):
        try:
            if kind is None:
                self._commit()
        finally:
            if self._staging is not None and self._staging.exists():
                shutil.rmtree(self._staging, ignore_errors=True)
            if self._owner is not None:
                self._owner.close()
        if kind is None:
            try:
                for final in self.written:
                    self.report(final)
            except KeyboardInterrupt:
                raise InterruptedInPlace from None
        return False

    def final(self, suffix):
        """Where the file of this suffix goes."""
        return self.directory / (self.stem + suffix)

    @contextlib.contextmanager
    def writing(self, suffix, mode="w"):
        """An open file of the set; errors name the file the user sees."""
        try:
            with open(self.staged_path(suffix), mode,
                      **({} if "b" in mode else {"encoding": "utf-8"})) as stream:
                yield stream
        except OSError as error:
            raise OutputError(self.final(suffix), error) from None
        self.done(suffix)

    def staged_path(self, suffix):
        """A path to write the file of this suffix by name (for libraries
        that open files themselves); call done(suffix) once it is whole."""
        return self._staging / self.final(suffix).name

    def done(self, suffix):
        """The file of this suffix is whole: it joins the set."""
        final = self.final(suffix)
        try:
            os.chmod(self.staged_path(suffix), _file_mode())
        except OSError as error:
            raise OutputError(final, error) from None
        self.written.append(final)

    def _previous(self):
        """The files of this set already in the directory."""
        found = []
        for suffix in self.owned:
            found += sorted(self.directory.glob(glob.escape(self.stem) + suffix))
        return [path for path in found if path.is_file()]

    def _commit(self):
        """The previous set out, the new one in, signals held meanwhile; on
        any failure the previous set is put back."""
        try:
            self._put_in_place()
        except KeyboardInterrupt:
            if self.removed is not None:
                raise InterruptedInPlace from None
            raise

    def _put_in_place(self):
        with _signals_held(), _locked(self.directory):
            previous = self._previous()
            old = self._staging / ".previous"
            old.mkdir()
            moved_out, moved_in = [], []
            try:
                for path in previous:
                    _moved(path, old / path.name, path)
                    moved_out.append(path)
                for final in self.written:
                    _moved(self._staging / final.name, final, final)
                    moved_in.append(final)
            except BaseException:
                for final in moved_in:
                    os.replace(final, self._staging / final.name)
                for path in moved_out:
                    os.replace(old / path.name, path)
                raise
            self.removed = [path for path in previous if path not in self.written]


@contextlib.contextmanager
def _locked(directory):
    """The folder locked against the other runs that write into it (flock
    on the folder itself, so nothing is left behind). Where the file
    system cannot lock, runs go unguarded."""
    try:
        handle = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    except OSError as error:
        raise OutputError(directory, error) from None
    try:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX)
        except OSError:
            pass
        yield
    finally:
        os.close(handle)  # and with it the lock


def _abandoned(folder):
    """Whether the staging folder's run is gone: its owner file is not
    locked, or it has none."""
    try:
        with open(folder / OWNER, "rb") as owner:
            fcntl.flock(owner, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return False
    except OSError:
        return True
    return True


def check_directory(directory):
    """OutputError unless result files can be written into the directory,
    or into the folder that will hold it: checked before any work, by
    writing a file there and removing it; nothing is created."""
    directory = Path(directory)
    existing = directory
    while not existing.exists() and existing != existing.parent:
        if existing.is_symlink():  # a link to nowhere cannot become a folder
            break
        existing = existing.parent
    if existing.exists() and not existing.is_dir():
        raise OutputError(directory, NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR)))
    try:
        handle, probe = tempfile.mkstemp(prefix=".velmora.", suffix=".probe", dir=existing)
    except OSError as error:
        raise OutputError(directory, error) from None
    os.close(handle)
    os.unlink(probe)


def _replace(source, target):
    os.replace(source, target)


def _moved(source, target, shown):
    """The file moved, its failure naming the file the user sees."""
    try:
        _replace(source, target)
    except OSError as error:
        raise OutputError(shown, error) from None


def write_map_csv(stream, gdop_map, metric="gdop"):
    """One line per node, row by row from the south: longitude, latitude
    (degrees), the value (m) and the hidden platforms; formatted by the
    C++ API in blocks of rows."""
    stream.write(f"longitude_deg,latitude_deg,{metric}_m,hidden_platforms\n")
    stream.flush()  # the rows go to the binary stream beneath
    native = _library.native()
    rows, columns = gdop_map.gdop.shape
    block = max(1, BLOCK_NODES // max(columns, 1))
    binary = stream.buffer
    # A general map's platforms 9 to 16 are in its own hidden layer alone.
    hidden = gdop_map.hidden if gdop_map.hidden.dtype == np.uint16 else None
    for first in range(0, rows, block):
        binary.write(native.map_csv_rows(gdop_map.native, first, min(rows, first + block),
                                         hidden=hidden))
    binary.flush()


def _north_up(array, rows, block):
    """Blocks of rows of a map whose row 0 is the south edge, northmost
    first, each block north to south."""
    for end in range(rows, 0, -block):
        yield np.ascontiguousarray(array[max(0, end - block):end][::-1])


def _npy_member(archive, name, array, block):
    """An .npy member of a zip archive: a map (rows, columns) or a stack of
    maps (epochs, rows, columns), north row first, written in blocks."""
    with archive.open(f"{name}.npy", "w", force_zip64=True) as member:
        np.lib.format.write_array_header_2_0(
            member, {"descr": np.lib.format.dtype_to_descr(array.dtype), "fortran_order": False,
                     "shape": array.shape})
        for layer in array if array.ndim == 3 else [array]:
            for part in _north_up(layer, layer.shape[0], block):
                member.write(part.tobytes())


def write_npz(stream, latitudes, longitudes, layers, metadata, others=None):
    """An .npz archive, north up like the GeoTIFF: each of `layers` (name
    -> a map, rows from the south, or a stack of them) with its rows from
    the north, `latitudes` (descending), `longitudes`, the `others` (name
    -> array) as they are, and the metadata as JSON text in `metadata`."""
    columns = len(longitudes)
    block = max(1, BLOCK_NODES // max(columns, 1))
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
        for name, layer in layers.items():
            _npy_member(archive, name, np.asarray(layer), block)
        for name, values in (("latitudes", latitudes[::-1]), ("longitudes", longitudes),
                             *(others or {}).items(),
                             ("metadata", np.array(json.dumps(metadata, default=str)))):
            with archive.open(f"{name}.npy", "w") as member:
                np.lib.format.write_array(member, np.array(values, order="C"), allow_pickle=False)


def scenario_record(document):
    """The scenario as it was read (the decoded file), in the form JSON
    holds and a scenario file takes back: TOML's date-times as ISO 8601
    text in UTC, ending in Z. Written into the metadata of the outputs, it
    runs again as a .json scenario."""
    if isinstance(document, dict):
        return {key: scenario_record(value) for key, value in document.items()}
    if isinstance(document, list):
        return [scenario_record(value) for value in document]
    if isinstance(document, datetime.datetime) and document.utcoffset() is not None:
        utc = document.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return utc.isoformat() + "Z"
    if isinstance(document, (datetime.date, datetime.time)):
        return document.isoformat()
    return document


def write_map_npz(stream, gdop_map, metadata):
    """The map as an .npz archive: `gdop` and `hidden` (see write_npz), the
    longitudes as the columns run (past 180 across the antimeridian)."""
    write_npz(stream, gdop_map.latitudes, gdop_map.continuous_longitudes,
              {"gdop": gdop_map.gdop, "hidden": gdop_map.hidden}, metadata)


# GeoTIFF tiles, pixels a side. Each is written whole, once: a window of
# whole tiles at a time, so no tile is compressed twice.
TIFF_TILE = 256

HIDDEN_BAND = "hidden platforms (bit k: platform k+1 below the elevation mask)"


def write_geotiff(path, latitudes, continuous_longitudes, step, bands, metadata,
                  dtype="float64"):
    """Maps as a GeoTIFF (EPSG:4326, north up), pixel centres on the nodes:
    float64 bands with NaN as nodata, or, with dtype "uint8" or "uint16",
    integer bands without nodata; bands: (description, map with rows from the south)
    pairs; the metadata as tags. Deflate-compressed tiles, on every core,
    written a window of whole tiles at a time. A map across the
    antimeridian keeps its columns running on past 180."""
    import rasterio
    from rasterio.transform import from_origin
    from rasterio.windows import Window

    rows, columns = len(latitudes), len(continuous_longitudes)
    west = float(continuous_longitudes[0]) - step / 2
    north = float(latitudes[-1]) + step / 2
    profile = {"driver": "GTiff", "height": rows, "width": columns, "count": len(bands),
               "dtype": dtype, "crs": "EPSG:4326",
               "nodata": math.nan if dtype == "float64" else None,
               "transform": from_origin(west, north, step, step), "tiled": True,
               "blockxsize": TIFF_TILE, "blockysize": TIFF_TILE, "compress": "deflate",
               "predictor": 3 if dtype == "float64" else 2, "num_threads": "ALL_CPUS",
               "interleave": "band",
               "BIGTIFF": "IF_SAFER"}
    # Windows of whole tiles, about BLOCK_NODES nodes each.
    width = TIFF_TILE * max(1, BLOCK_NODES // (TIFF_TILE * TIFF_TILE))
    with rasterio.Env(GDAL_CACHEMAX=64), rasterio.open(path, "w", **profile) as raster:
        raster.update_tags(**{key: json.dumps(value, default=str) if not isinstance(value, str)
                              else value for key, value in metadata.items()})
        for number, (description, _) in enumerate(bands, start=1):
            raster.set_band_description(number, description)
        for top in range(0, rows, TIFF_TILE):
            # Raster row `top` is the map's row rows - 1 - top.
            south, north_end = max(0, rows - top - TIFF_TILE), rows - top
            for left in range(0, columns, width):
                right = min(columns, left + width)
                window = Window(left, top, right - left, north_end - south)
                for number, (_, values) in enumerate(bands, start=1):
                    raster.write(np.asarray(values[south:north_end, left:right][::-1],
                                            dtype=dtype), number, window=window)


def write_map_geotiff(path, hidden_path, gdop_map, metadata, metric="gdop"):
    """The map as two GeoTIFFs of the same nodes: at `path` the value (m,
    float64, NaN where there is no fix), at `hidden_path` the hidden
    platforms (bit k for platform k + 1; uint8, or uint16 for the general
    model's 16 platforms)."""
    write_geotiff(path, gdop_map.latitudes, gdop_map.continuous_longitudes, metadata["step"],
                  [(f"{metric} (m)", gdop_map.gdop)], metadata)
    write_geotiff(hidden_path, gdop_map.latitudes, gdop_map.continuous_longitudes,
                  metadata["step"], [(HIDDEN_BAND, gdop_map.hidden)], metadata,
                  gdop_map.hidden.dtype.name)


def write_geojson(stream, text):
    """GeoJSON text, as the C++ API writes it, as a file of one line."""
    stream.write(text + "\n")


def write_outlines_csv(stream, ellipses):
    """The outline of every ellipse that has one, as the GeoJSON gives it:
    a line per point of one closed ring (its last point its first),
    counter-clockwise, longitudes in [-180, 180]; an outline across the
    antimeridian is two rings, one each side. Columns: the emitter's name,
    the ellipse's probability, the ring (0, or 0 and 1), the point within
    the ring, its longitude and latitude (degrees). ellipses: (emitter
    name, models.Ellipse) pairs."""
    stream.write("emitter,probability,ring,point,longitude_deg,latitude_deg\n")
    for name, ellipse in ellipses:
        for ring_index, ring in enumerate(ellipse.rings):
            for index, (longitude, latitude) in enumerate(ring):
                stream.write(f"{csv_text(name)},{ellipse.probability:g},{ring_index},{index},"
                             f"{longitude:.12g},{latitude:.12g}\n")


def write_budget_csv(stream, emitters, budgets):
    """A line per emitter: where it is, the GDOP (m) and that of each part
    of the budget alone, and why there is no fix ('' with one; then every
    number is nan). emitters: the scenario's; budgets: a
    models.PointBudget for each."""
    parts = list(budgets[0].parts) if budgets else []
    stream.write(",".join(["emitter", "longitude", "latitude", "GDOP m"] +
                          [f"{name} m" for name in parts] + ["no_fix"]) + "\n")
    for emitter, budget in zip(emitters, budgets):
        gdops = [budget.fix.gdop] + [budget.parts[name] for name in parts]
        stream.write(",".join([csv_text(emitter.name), f"{emitter.longitude:g}",
                               f"{emitter.latitude:g}"] + [f"{g:.9g}" for g in gdops] +
                              [csv_text(budget.fix.no_fix)]) + "\n")


def write_emitter_series_csv(stream, series, epoch_texts):
    """A line per emitter, epoch and probability: the GDOP, the hidden
    platforms, the ellipse's numbers (m, and degrees from north) and why it
    has no outline ('' with one). Where there is no fix, every number of
    the line is nan (as in the map's CSV) and the problem says why.
    series: timespan EmitterSeries; epoch_texts: the epochs as UTC text."""
    stream.write("emitter,epoch_utc,gdop_m,hidden_platforms,probability,semi_major_m,"
                 "semi_minor_m,orientation_deg,cep50_m,problem\n")
    for emitter in series:
        for index, utc in enumerate(epoch_texts):
            for probability, numbers in emitter.ellipses.items():
                values = ",".join(f"{numbers[name][index]:.9g}" for name in (
                    "semi_major", "semi_minor", "orientation", "cep50"))
                stream.write(f"{csv_text(emitter.name)},{utc},{emitter.gdop[index]:.9g},"
                             f"{emitter.hidden[index]},{probability:g},{values},"
                             f"{csv_text(numbers['problem'][index])}\n")


def csv_text(text):
    """text as one CSV field, quoted when it must be."""
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n') else text
