"""Pictures of maps, error budgets and simulated fixes, drawn on the Earth
with cartopy, each on a matplotlib Figure of its own: nothing global (the
backend, pyplot's figures) is touched.

Everything is projected once, as whole arrays, and drawn in the map's own
projection. Coastlines are Natural Earth's 1:10m or 1:50m land outlines for
a regional map (data/coastlines-*.npz) and GSHHS's crude level (Debian's
cartopy data) for a larger one; country borders are Natural Earth's 1:50m
(data/borders-50m.json; both from scripts/borders.py). Both are projected
once per projection and area and kept in the user's cache folder."""

import contextlib
import dataclasses
import functools
import hashlib
import json
import math
import os
import tempfile
import textwrap
import zipfile
from pathlib import Path

import matplotlib
import numpy as np
from matplotlib import colors, lines as mlines, patches, ticker
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.collections import LineCollection
from matplotlib.figure import Figure

from . import contours, geodesy, models

FIGURE_WIDTH = 11.0  # inches
MAP_WIDTH, MAP_HEIGHT = 6.6, 6.4  # inches, at most
# The colour bar and the legend need this height (inches) beside a map
# however thin it is.
SIDE_HEIGHT = 3.0
TITLE_HEIGHT, NOTE_HEIGHT = 1.0, 0.6  # inches above and below the map
MAP_LEFT = 0.55  # inches
GRATICULE_SPACING = 0.8  # inches
DPI = 120

DATA = Path(__file__).resolve().parent / "data"
BORDERS = DATA / "borders-50m.json"
COASTLINES = {"10m": DATA / "coastlines-10m.npz", "50m": DATA / "coastlines-50m.npz"}
# The coastlines of a map at most this many degrees across are Natural
# Earth's 1:10m; up to the next, 1:50m; beyond it, GSHHS crude.
FINE_SPAN, REGIONAL_SPAN = 8.0, 60.0

HIDDEN_COLOUR = "0.82"
HIDDEN_LABEL = "not visible: a platform below\nthe elevation mask"
NO_FIX = "no fix possible anywhere"
NOTE_FONT_SIZE = 9

# Emitters: a colour and a marker each, distinct for 60 emitters (5 colours
# by 12 markers). Every colour lies at least 60 CIELAB units from every
# colour of viridis, so no marker takes the colour of the field beneath it.
EMITTER_COLOURS = ["#d62728", "#ff7f0e", "#ff00ff", "#a50026", "#fb9a99"]
EMITTER_MARKERS = ["o", "s", "^", "D", "v", "P", "*", "X", "h", "<", ">", "p"]
PROBABILITY_STYLES = ["-", "--", ":", "-."]


def subpoint(position):
    """Longitude and geodetic latitude (degrees) under an ECEF position (m)."""
    longitude, latitude, _ = geodesy.ecef_to_geodetic(*position[:3])
    return float(longitude), float(latitude)


# Fonts for names in Chinese, Japanese and Korean (Debian fonts-noto-cjk).
CJK_FAMILIES = ("Noto Sans CJK JP", "Noto Sans CJK SC")
CJK_FILE_PATTERN = "NotoSansCJK-Regular.tt[cf]"
FONT_FOLDERS = ("/usr/share/fonts", "/usr/local/share/fonts", "~/.local/share/fonts")


@functools.cache
def _cjk_family():
    """The family of an installed CJK font, or None. A font installed after
    matplotlib built its font cache is added for this process only."""
    from matplotlib import font_manager

    for family in CJK_FAMILIES:
        try:
            font_manager.findfont(family, fallback_to_default=False)
            return family
        except ValueError:
            continue
    for folder in FONT_FOLDERS:
        for path in sorted(Path(folder).expanduser().rglob(CJK_FILE_PATTERN)):
            font_manager.fontManager.addfont(str(path))
            return font_manager.FontProperties(fname=str(path)).get_name()
    return None


@contextlib.contextmanager
def _drawing():
    """Fonts that hold every script the names may use (CJK included, when
    Noto CJK is installed)."""
    families = ["DejaVu Sans"] + ([_cjk_family()] if _cjk_family() else [])
    with matplotlib.rc_context({"font.family": families}):
        yield


def prepare():
    """Imports and looks up now what the first picture would: cartopy's
    projections and the fonts."""
    import cartopy.crs  # noqa: F401

    _cjk_family()


def _figure(size, dpi=DPI):
    figure = Figure(figsize=size, dpi=dpi)
    FigureCanvasAgg(figure)
    return figure


# zlib's level for PNGs: a third less time than the default 6, a fifth
# larger files.
PNG_COMPRESSION = 3


def save(figure, stream, format):
    """Draws the figure into an open binary stream as PNG or SVG."""
    extra = {"pil_kwargs": {"compress_level": PNG_COMPRESSION}} if format == "png" else {}
    with _drawing():
        figure.savefig(stream, format=format, dpi=DPI, **extra)


# What --projection can ask for; "auto" chooses by the area.
PROJECTIONS = ("auto", "mercator", "robinson", "plate-carree", "polar", "azimuthal")
# An area reaching beyond this latitude (degrees) is drawn around the pole:
# as a polar cap, centred on the pole, when it is at least CAP_WIDTH degrees
# of longitude wide and keeps CAP_EDGE degrees from the equator; else
# centred on itself.
POLAR_LATITUDE, CAP_WIDTH, CAP_EDGE = 75.0, 90.0, 40.0
# An area wider or higher than these (degrees) is drawn as the world is.
WORLD_WIDTH, WORLD_HEIGHT = 150.0, 100.0


def projection_kind(west, east, south, north):
    """The projection an area (degrees, longitudes continuous) is drawn in:
    "polar" (stereographic, centred on the pole) for a polar cap,
    "robinson" for the world or most of it, "azimuthal" (equidistant,
    centred on the area) near a pole, else "mercator", which keeps shapes
    and a latitude/longitude box rectangular."""
    width, height = east - west, north - south
    polar = max(abs(south), abs(north)) >= POLAR_LATITUDE
    one_side = south >= 0 or north <= 0
    if polar and one_side and width >= CAP_WIDTH and min(abs(south), abs(north)) >= CAP_EDGE:
        return "polar"
    if width > WORLD_WIDTH or height > WORLD_HEIGHT:
        return "robinson"
    return "azimuthal" if polar else "mercator"


def _projection(kind, centre, middle):
    """The cartopy projection of a kind, about a longitude and latitude
    (degrees)."""
    import cartopy.crs as ccrs

    if kind == "polar":
        pole = ccrs.NorthPolarStereo if middle >= 0 else ccrs.SouthPolarStereo
        return pole(central_longitude=centre)
    if kind == "azimuthal":
        return ccrs.AzimuthalEquidistant(central_longitude=centre, central_latitude=middle)
    cylindrical = {"mercator": ccrs.Mercator, "robinson": ccrs.Robinson,
                   "plate-carree": ccrs.PlateCarree}
    return cylindrical[kind](central_longitude=centre)


class Frame:
    """Where a map lies and how it is projected: its continuous longitudes
    (beyond 180 across the antimeridian) are drawn relative to its middle
    longitude, so nothing wraps. projection: one of PROJECTIONS."""

    def __init__(self, longitudes, latitudes, projection="auto"):
        import cartopy.crs as ccrs

        self.west, self.east = float(np.min(longitudes)), float(np.max(longitudes))
        self.south, self.north = float(np.min(latitudes)), float(np.max(latitudes))
        self.centre = (self.west + self.east) / 2
        middle = (self.south + self.north) / 2
        step = float(longitudes[1] - longitudes[0]) if len(longitudes) > 1 else 0.0
        # Longitudes all the way round: the last column meets the first.
        self.all_round = step > 0 and self.east - self.west + step >= 360 - 1e-9
        self.data = ccrs.PlateCarree(central_longitude=self.centre)
        self.kind = (projection_kind(self.west, self.east, self.south, self.north)
                     if projection == "auto" else projection)
        self.projection = _projection(self.kind, self.centre, middle)

    def x(self, longitude):
        """A longitude in the frame's data coordinates, in (-180, 180]."""
        return (np.asarray(longitude, dtype=float) - self.centre + 180) % 360 - 180

    def project(self, longitudes, latitudes):
        """Projected x and y (m) of points (degrees, any longitudes), as
        arrays of the points' shape: one call for all of them."""
        x, y = np.broadcast_arrays(self.x(longitudes), np.asarray(latitudes, dtype=float))
        projected = self.projection.transform_points(self.data, x.ravel(), y.ravel())
        return projected[:, 0].reshape(x.shape), projected[:, 1].reshape(x.shape)

    def inside(self, longitude, latitude):
        x = float(self.x(longitude))
        margin = 0.02 * max(self.east - self.west, self.north - self.south, 1e-3)
        return (self.west - self.centre - margin <= x <= self.east - self.centre + margin
                and self.south - margin <= latitude <= self.north + margin)

    def near(self, points):
        """Whether a line of (longitude, latitude) points passes within a
        few degrees of the map."""
        margin = 5 + 0.1 * max(self.east - self.west, self.north - self.south)
        x = self.x(points[:, 0])
        latitude = points[:, 1]
        return bool(np.any((x >= self.west - self.centre - margin)
                           & (x <= self.east - self.centre + margin)
                           & (latitude >= self.south - margin) & (latitude <= self.north + margin)))

    def extent(self):
        """West, east, south, north in the frame's data coordinates: the
        nodes edge to edge (all round for a polar cap that goes all round);
        a single row or column gets a band around it."""
        if self.all_round and self.kind == "polar":
            return [-180.0, 180.0, self.south, self.north]
        width, height = self.east - self.west, self.north - self.south
        band = max(0.05 * max(width, height), 0.01)
        margin_x = 0.0 if width > 0 else band
        margin_y = 0.0 if height > 0 else band
        return [self.west - self.centre - margin_x, self.east - self.centre + margin_x,
                max(self.south - margin_y, -90), min(self.north + margin_y, 90)]

    def aspect(self):
        """Height over width of the map as projected."""
        west, east, south, north = self.extent()
        along = np.linspace(0, 1, 64)
        x = np.concatenate([west + (east - west) * along, np.full(64, east),
                            east - (east - west) * along, np.full(64, west)])
        y = np.concatenate([np.full(64, south), south + (north - south) * along,
                            np.full(64, north), north - (north - south) * along])
        projected = self.projection.transform_points(self.data, x, y)
        return float(np.ptp(projected[:, 1]) / np.ptp(projected[:, 0]))

    def size(self, widest=MAP_WIDTH, highest=MAP_HEIGHT):
        """Width and height (inches) of the map drawn as large as the
        limits allow, keeping its shape."""
        aspect = self.aspect()
        height = min(widest * aspect, highest)
        return height / aspect, height

    def axes(self, figure, rect):
        """Map axes showing the extent, with the Earth drawn on them; a
        polar cap all round is drawn as a disc."""
        axes = figure.add_axes(rect, projection=self.projection)
        axes.set_extent(self.extent(), crs=self.data)
        if self.kind == "polar" and self.all_round:
            import matplotlib.path as mpath

            turn = np.linspace(0, 2 * np.pi, 181)
            axes.set_boundary(mpath.Path(np.column_stack([np.sin(turn), np.cos(turn)]) / 2 + 0.5),
                              transform=axes.transAxes)
        _draw_earth(axes, self, rect[3] * figure.get_figheight())
        return axes

    def coastline_source(self):
        """Which coastlines the map needs for its size across (degrees of
        arc): "10m", "50m" or "gshhs-c"."""
        if self.kind == "polar" and self.all_round:
            span = 2 * (90 - min(abs(self.south), abs(self.north)))
        else:
            nearest_equator = 0.0 if self.south * self.north <= 0 else min(abs(self.south),
                                                                            abs(self.north))
            span = max(self.north - self.south,
                       (self.east - self.west) * math.cos(math.radians(nearest_equator)))
        return "10m" if span <= FINE_SPAN else "50m" if span <= REGIONAL_SPAN else "gshhs-c"

    def lines(self, lines):
        """Lines of (longitude, latitude) points (degrees) that pass near
        the map, projected in one call: (n, 2) arrays, broken where a line
        wraps round the frame or leaves the projection's domain."""
        near = [line for line in lines if len(line) > 1 and self.near(line)]
        if not near:
            return []
        points = np.concatenate(near)
        x = self.x(points[:, 0])
        projected = self.projection.transform_points(self.data, x, points[:, 1])[:, :2]
        good = np.all(np.isfinite(projected), axis=1)
        starts = np.zeros(len(points), bool)
        starts[np.cumsum([len(line) for line in near])[:-1]] = True
        starts[1:] |= (np.abs(np.diff(x)) > 180) | ~good[:-1]
        cuts = np.flatnonzero(starts)
        return [piece[kept] for piece, kept in zip(np.split(projected, cuts), np.split(good, cuts))
                if np.count_nonzero(kept) > 1]


def _opened(lines):
    """Lines split where a segment runs along the antimeridian or the edge
    of the south pole: there the data cut land in two; it is no coast."""
    opened = []
    for line in lines:
        along = (((np.abs(line[:-1, 0]) >= 179.99) & (np.abs(line[1:, 0]) >= 179.99))
                 | ((line[:-1, 1] <= -89.9) & (line[1:, 1] <= -89.9)))
        opened += [piece for piece in np.split(line, np.flatnonzero(along) + 1) if len(piece) > 1]
    return opened


@functools.cache
def _earth_source(source):
    """A source of lines as (n, 2) arrays of longitude, latitude (degrees):
    "borders", a bundled coastline resolution, or "gshhs-c"."""
    if source == "borders":
        return [np.asarray(line) for line in json.loads(BORDERS.read_text())["lines"]]
    if source == "gshhs-c":
        from cartopy.io import shapereader

        import shapefile

        verbose, shapefile.VERBOSE = shapefile.VERBOSE, False
        try:
            polygons = [polygon for shape in shapereader.Reader(shapereader.gshhs("c", 1))
                        .geometries() for polygon in getattr(shape, "geoms", [shape])]
        finally:
            shapefile.VERBOSE = verbose
        return _opened([np.asarray(ring.coords) for polygon in polygons
                        for ring in [polygon.exterior, *polygon.interiors]])
    with np.load(COASTLINES[source]) as archive:
        steps, lengths = archive["steps"], archive["lengths"]
        scale, translate = archive["scale"], archive["translate"]
    # Each arc starts from its first point; its other points are steps.
    ends = np.cumsum(lengths)
    arcs = np.split(steps.astype(np.int64), ends[:-1])
    return _opened([np.cumsum(arc, axis=0) * scale + translate for arc in arcs])


# Bumped when what the cache holds changes.
EARTH_CACHE_VERSION = 1


def cache_folder():
    """Where projected coastlines are kept: $XDG_CACHE_HOME/velmora, else
    ~/.cache/velmora."""
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "velmora"


def _packed(lines):
    return (np.concatenate(lines) if lines else np.zeros((0, 2)),
            np.cumsum([len(line) for line in lines], dtype=np.int64))


def _unpacked(points, ends):
    return np.split(points, ends[:-1]) if len(ends) else []


def _earth_lines(frame):
    """(coastlines, borders) near the map in its projection, as (n, 2)
    arrays: from the cache when a run has projected them for this
    projection and area. A cache that cannot be read is made again, one
    that cannot be written goes without; a cache is written whole
    (a temporary file, then renamed), so runs side by side never read half
    of one."""
    source = frame.coastline_source()
    key = repr((EARTH_CACHE_VERSION, source, frame.projection.proj4_init, frame.centre,
                [round(v, 9) for v in (frame.west, frame.east, frame.south, frame.north)]))
    path = cache_folder() / f"earth-{hashlib.sha256(key.encode()).hexdigest()[:32]}.npz"
    try:
        with np.load(path) as archive:
            if str(archive["key"]) == key:
                return (_unpacked(archive["coast"], archive["coast_ends"]),
                        _unpacked(archive["borders"], archive["border_ends"]))
    except (OSError, ValueError, KeyError, EOFError, zipfile.BadZipFile):
        pass
    coast = frame.lines(_earth_source(source))
    borders = frame.lines(_earth_source("borders"))
    (coast_points, coast_ends), (border_points, border_ends) = _packed(coast), _packed(borders)
    temporary = None
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=path.parent, prefix=".earth-", suffix=".npz",
                                         delete=False) as stream:
            temporary = stream.name
            np.savez(stream, key=np.array(key), coast=coast_points, coast_ends=coast_ends,
                     borders=border_points, border_ends=border_ends)
        os.replace(temporary, path)
    except OSError:
        if temporary:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
    return coast, borders


# Coastlines and borders: a dark line over a wider light one, so that they
# read over the dark end of the colour scale as over the light end.
HALO = {"colors": "white", "alpha": 0.7}
HALO_WIDTH = 1.3  # points wider than the line
COAST_STYLE = {"colors": "0.05", "linewidths": 0.6}
BORDER_STYLE = {"colors": "0.2", "linewidths": 0.45}


def _draw_halo_lines(axes, lines, style):
    if lines:
        axes.add_collection(LineCollection(lines, linewidths=style["linewidths"] + HALO_WIDTH,
                                           zorder=3, **HALO), autolim=False)
        axes.add_collection(LineCollection(lines, zorder=3.1, **style), autolim=False)


def _longitude_ticks(frame):
    """Graticule longitudes (degrees, in [-180, 180)) over the map's
    continuous longitudes, so that a map across the antimeridian is
    labelled on both sides of it."""
    from cartopy.mpl.ticker import LongitudeLocator

    if frame.all_round and frame.kind == "polar":
        return list(range(-180, 180, 30))
    west, east = frame.west, frame.east
    if east - west <= 0:
        west, east = west - 0.5, east + 0.5
    ticks = [tick for tick in LongitudeLocator(nbins=6).tick_values(west, east)
             if west - 1e-9 <= tick <= east + 1e-9]
    return sorted({float((tick + 180) % 360 - 180) for tick in ticks})


def _latitude_ticks(frame, height):
    """Graticule latitudes (degrees) about every GRATICULE_SPACING inches of
    the map's height (inches)."""
    from cartopy.mpl.ticker import LatitudeLocator

    _, _, south, north = frame.extent()
    locator = LatitudeLocator(nbins=max(2, round(height / GRATICULE_SPACING)))
    return [float(tick) for tick in locator.tick_values(south, north)
            if south - 1e-9 <= tick <= north + 1e-9 and abs(tick) < 90]


def _degrees_text(value):
    """|value| in degrees with as many decimals as it has, up to ten (the
    float's own noise beyond): the graticule of a map a few metres across
    is labelled 48.35001°N, 48.35002°N, not 48.35°N twice."""
    return f"{round(abs(value), 10):.10f}".rstrip("0").rstrip(".")


def _longitude_text(value):
    value = (value + 180) % 360 - 180
    if value in (0, -180):
        return f"{_degrees_text(value)}°"
    return f"{_degrees_text(value)}°{'E' if value > 0 else 'W'}"


def _latitude_text(value):
    return "0°" if value == 0 else f"{_degrees_text(value)}°{'N' if value > 0 else 'S'}"


GRATICULE_STYLE = {"colors": "0.5", "linewidths": 0.3, "alpha": 0.6}
GRATICULE_LABEL = {"fontsize": 7, "zorder": 3.3, "clip_on": False}
GRATICULE_OFFSET = 4  # points between a label and the map's edge


def _draw_graticule(axes, frame, height):
    """Meridians and parallels, projected in one call, labelled at the
    map's southern and western edges (round the rim of a polar disc, its
    latitudes along a meridian)."""
    west, east, south, north = frame.extent()
    west, east = west + frame.centre, east + frame.centre
    longitudes, latitudes = _longitude_ticks(frame), _latitude_ticks(frame, height)
    meridians = [np.column_stack([np.full(91, longitude), np.linspace(south, north, 91)])
                 for longitude in longitudes]
    parallels = [np.column_stack([np.linspace(west, east, 361), np.full(361, latitude)])
                 for latitude in latitudes]
    axes.add_collection(LineCollection(frame.lines(meridians + parallels), zorder=3.2,
                                       **GRATICULE_STYLE), autolim=False)
    (left, right), (bottom, top) = axes.get_xlim(), axes.get_ylim()

    def label(text, longitude, latitude, offset, anywhere=False, **alignment):
        """A label at a point of the graticule that lies on the map (or,
        anywhere, wherever it lies: the rim of a disc)."""
        x, y = (float(v) for v in frame.project(longitude, latitude))
        slack = 1e-3 * max(right - left, top - bottom)
        if np.isfinite(x) and (anywhere or left - slack <= x <= right + slack
                               and bottom - slack <= y <= top + slack):
            axes.annotate(text, (x, y), xycoords="data", xytext=offset,
                          textcoords="offset points", **alignment, **GRATICULE_LABEL)

    if frame.kind == "polar" and frame.all_round:
        rim = south if frame.north > 0 else north
        pole = np.array([float(v) for v in frame.project(0.0, 90.0 if frame.north > 0 else -90.0)])
        for longitude in longitudes:
            outward = np.array([float(v) for v in frame.project(longitude, rim)]) - pole
            outward = 2.5 * GRATICULE_OFFSET * outward / np.linalg.norm(outward)
            label(_longitude_text(longitude), longitude, rim, tuple(outward), anywhere=True,
                  ha="center", va="center")
        for latitude in latitudes:
            label(_latitude_text(latitude), frame.centre + 8, latitude, (2, 0), ha="left",
                  va="center")
        return
    for longitude in longitudes:
        label(_longitude_text(longitude), longitude, south, (0, -GRATICULE_OFFSET), ha="center",
              va="top")
    for latitude in latitudes:
        label(_latitude_text(latitude), west, latitude, (-GRATICULE_OFFSET, 0), ha="right",
              va="center")


def _draw_earth(axes, frame, height):
    """Coastlines, country borders and a graticule labelled about every
    GRATICULE_SPACING inches of the map's height (inches)."""
    coast, borders = _earth_lines(frame)
    _draw_halo_lines(axes, coast, COAST_STYLE)
    _draw_halo_lines(axes, borders, BORDER_STYLE)
    _draw_graticule(axes, frame, height)


def _decimated(gdop_map):
    """Every k-th node of a map larger than the picture can show: (continuous
    longitudes, latitudes, values, hidden)."""
    rows, columns = gdop_map.gdop.shape
    every = max(1, math.ceil(max(rows, columns) / contours.LARGEST_DRAWN_SIDE))
    longitudes = gdop_map.continuous_longitudes
    if longitudes is None:
        longitudes = gdop_map.longitudes
    hidden = gdop_map.hidden if gdop_map.hidden is not None else np.zeros(gdop_map.gdop.shape,
                                                                           np.uint8)
    return (longitudes[::every], gdop_map.latitudes[::every], gdop_map.gdop[::every, ::every],
            hidden[::every, ::every])


def _norm(chosen, logarithmic):
    if logarithmic:
        return colors.LogNorm(chosen[0], chosen[-1])
    return colors.Normalize(chosen[0], chosen[-1])


def _projected_nodes(frame, longitudes, latitudes, *layers):
    """The nodes projected once: 2-D x and y (m) and the layers (rows by
    columns). Around a pole, when the longitudes go all round, the first
    column is repeated at the end, so that the last column meets the first;
    elsewhere the two lie at the map's edges."""
    if frame.all_round and frame.kind in ("polar", "azimuthal"):
        longitudes = np.append(longitudes, longitudes[0] + 360)
        layers = [np.concatenate([layer, layer[:, :1]], axis=1) for layer in layers]
    x, y = frame.project(*np.meshgrid(longitudes, latitudes))
    return (x, y, *layers)


def _draw_contour_lines(axes, frame, longitudes, latitudes, values, levels, formatter):
    """Labelled lines at the levels through values at the nodes (continuous
    longitudes), as the C++ API traces them, all projected in one call."""
    from matplotlib.contour import ContourSet

    traced = contours.lines(longitudes, latitudes, values, levels)
    pieces = [line for _, lines in traced for line in lines]
    if not pieces:
        return
    x, y = frame.project(*np.concatenate(pieces).T)
    projected = np.split(np.column_stack([x, y]), np.cumsum([len(line) for line in pieces])[:-1])
    by_level, start = [], 0
    for _, lines in traced:
        kept = [line for line in projected[start:start + len(lines)]
                if np.all(np.isfinite(line))]
        by_level.append(kept)
        start += len(lines)
    drawn = ContourSet(axes, [level for level, _ in traced], by_level, colors="black",
                       linewidths=0.5, zorder=2, transform=axes.transData)
    axes.clabel(drawn, fmt=formatter, fontsize=6.5, inline_spacing=2)


def _draw_values(axes, frame, gdop_map, chosen, logarithmic, formatter=contours.metres):
    """The value field (filled between the levels, labelled lines at them)
    and the not-visible area; the artist the colour bar follows, or None
    when no node has a value."""
    longitudes, latitudes, values, hidden = _decimated(gdop_map)
    if np.any(hidden):
        _draw_hidden(axes, frame, longitudes, latitudes, hidden)
    finite = np.isfinite(values)
    if not np.any(finite) or chosen is None:
        return None
    norm = _norm(chosen, logarithmic)
    if min(values.shape) < 2:
        # A single row or column: every node a coloured square.
        x, y = frame.project(*np.meshgrid(longitudes, latitudes))
        return axes.scatter(x[finite], y[finite], c=values[finite], s=28, marker="s",
                            norm=norm, cmap="viridis", transform=axes.transData, zorder=2)
    x, y, masked = _projected_nodes(frame, longitudes, latitudes, np.ma.masked_invalid(values))
    filled = axes.contourf(x, y, masked, levels=chosen, norm=norm, cmap="viridis",
                           extend="both", transform=axes.transData, zorder=1)
    # Lines at the levels the values cross (none where they are one value).
    low, high = np.nanmin(values), np.nanmax(values)
    crossed = [level for level in chosen if low < level < high]
    if crossed:
        _draw_contour_lines(axes, frame, longitudes, latitudes, values, crossed, formatter)
    return filled


def _note_without_values(axes, scenario, values):
    """Over a map without a field to colour, why: no fix anywhere (with the
    cause where the system tells it), or one value everywhere. Drawn last,
    in the corner of the map with the fewest markers, so that it hides
    none where one is free."""
    finite = np.isfinite(values)
    if np.any(finite) and np.nanmin(values) != np.nanmax(values):
        return
    cause = models.singular_cause(scenario.setup)
    text = (f"{NO_FIX}: {cause}" if cause else NO_FIX) if not np.any(finite) else (
        "the same value everywhere")
    to_axes = axes.transAxes.inverted()
    markers = np.vstack([np.empty((0, 2))] + [
        to_axes.transform(line.get_transform().transform(line.get_xydata()))
        for line in axes.get_lines() if line.get_marker() not in (None, "", "None", " ")])
    corners = [(x, y) for y in (1, 0) for x in (0, 1)]

    def covered(corner):
        right, top = corner
        return int(np.sum(((markers[:, 0] > 0.5) == bool(right)) &
                          ((markers[:, 1] > 0.5) == bool(top)) &
                          np.all((markers >= 0) & (markers <= 1), axis=1)))

    right, top = min(corners, key=covered)
    # Wrapped to stay within the corner's quarter of the map.
    width = axes.get_position().width * axes.figure.get_figwidth()
    characters = max(20, int(0.45 * width / (NOTE_FONT_SIZE / 72 * 0.55)))
    axes.text(0.98 if right else 0.02, 0.98 if top else 0.02, textwrap.fill(text, characters),
              transform=axes.transAxes, ha="right" if right else "left",
              va="top" if top else "bottom", fontsize=NOTE_FONT_SIZE,
              bbox={"facecolor": "white", "alpha": 0.85, "linewidth": 0}, zorder=7)


def _draw_hidden(axes, frame, longitudes, latitudes, hidden):
    mask = (hidden != 0).astype(float)
    if min(mask.shape) < 2:
        x, y = frame.project(*np.meshgrid(longitudes, latitudes))
        axes.scatter(x[mask > 0], y[mask > 0], s=28, marker="s", color=HIDDEN_COLOUR,
                     transform=axes.transData, zorder=1)
        return
    x, y, mask = _projected_nodes(frame, longitudes, latitudes, mask)
    axes.contourf(x, y, mask, levels=[0.5, 1.5], colors=[HIDDEN_COLOUR], hatches=["////"],
                  transform=axes.transData, zorder=1)


def _distance_unit(chosen):
    """(unit, metres per unit) of a colour bar of distances: km when every
    level is a kilometre or more."""
    return ("km", 1000.0) if chosen[0] >= 1000 else ("m", 1.0)


def _colour_bar(figure, artist, rect, chosen, label, formatter=None):
    """The colour bar with a tick at every level; the ticks are distances
    in the unit the label names unless a formatter writes them."""
    if artist is None:
        return
    if formatter is None:
        unit, scale = _distance_unit(chosen)
        label = f"{label} [{unit}]"

        def formatter(value):
            return contours.level_number(value, scale == 1000)
    bar = figure.colorbar(artist, cax=figure.add_axes(rect))
    bar.set_label(label)
    bar.set_ticks(chosen)
    bar.ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda value, _: formatter(value)))
    bar.ax.yaxis.set_minor_locator(ticker.NullLocator())
    bar.ax.tick_params(labelsize=7)


def _emitter_style(index):
    return {"color": EMITTER_COLOURS[index % len(EMITTER_COLOURS)],
            "marker": EMITTER_MARKERS[index % len(EMITTER_MARKERS)]}


SUBPOINT_STYLE = {"marker": "X", "color": "orange", "markersize": 10, "markeredgecolor": "black",
                  "linestyle": "none"}
TRACK_STYLE = {"color": "darkorange", "linewidth": 1.1, "alpha": 0.9}


def _plot(axes, frame, longitudes, latitudes, **style):
    """Points or a line (degrees) projected in one call and drawn in the
    map's projection."""
    x, y = frame.project(longitudes, latitudes)
    return axes.plot(x, y, transform=axes.transData, **style)


def _draw_sites(axes, frame, scenario):
    """The stations; (legend handles, what lies off the map)."""
    handles, off_map = [], []
    for site, name in scenario.site_names.items():
        longitude, latitude, _ = scenario.setup.sites[site]
        marker = "^" if site == "station" else "*"
        style = {"marker": marker, "color": "red", "markersize": 11, "markeredgecolor": "white",
                 "linestyle": "none"}
        if frame.inside(longitude, latitude):
            _plot(axes, frame, longitude, latitude, zorder=5, clip_on=False, **style)
            handles.append(mlines.Line2D([], [], label=f"{site}: {name}", **style))
        else:
            off_map.append(f"{site} {name} ({longitude:.2f}, {latitude:.2f})")
    return handles, off_map


def _draw_subpoints(axes, frame, names, platforms):
    """The platforms' sub-points, named; (legend handles, what lies off the
    map). platforms: ECEF states (m, m/s)."""
    off_map, shown = [], False
    for number, (name, state) in enumerate(zip(names, platforms)):
        longitude, latitude = subpoint(state[:3])
        if frame.inside(longitude, latitude):
            _plot(axes, frame, longitude, latitude, zorder=5, clip_on=False, **SUBPOINT_STYLE)
            # Names above and below in turn: platforms side by side (a
            # geostationary pair) keep their names apart.
            above = number % 2 == 0
            axes.annotate(name, [float(v) for v in frame.project(longitude, latitude)],
                          xycoords="data", xytext=(0, 8 if above else -8),
                          textcoords="offset points", ha="center",
                          va="bottom" if above else "top", fontsize=7, zorder=5)
            shown = True
        else:
            off_map.append(f"{name} sub-point ({longitude:.2f}, {latitude:.2f})")
    handles = [mlines.Line2D([], [], label="platform sub-points", **SUBPOINT_STYLE)] if shown else []
    return handles, off_map


def _draw_geometry(axes, frame, scenario):
    """Stations and platform sub-points at the epoch; (legend handles, what
    lies off the map)."""
    sites, off_sites = _draw_sites(axes, frame, scenario)
    subpoints, off_platforms = _draw_subpoints(axes, frame, scenario.platform_names,
                                               scenario.setup.platforms)
    return sites + subpoints, off_sites + off_platforms


def _draw_tracks(axes, frame, tracks):
    """Ground tracks, (n, 3) arrays of longitude, latitude, height, each
    broken where it wraps round the frame; legend handles."""
    for line in frame.lines([track[:, :2] for track in tracks]):
        axes.plot(line[:, 0], line[:, 1], transform=axes.transData, zorder=4, **TRACK_STYLE)
    return [mlines.Line2D([], [], label="ground tracks over the time span", **TRACK_STYLE)
            ] if tracks else []


def _beneath(gdop_map, artist):
    """The colour (RGB) of the field at a point (degrees), or None where
    nothing is drawn: the nearest node's value as the artist colours it."""
    longitudes, latitudes, values, hidden = _decimated(gdop_map)

    def colour(longitude, latitude):
        if artist is None or not len(longitudes) or not len(latitudes):
            return None
        column = np.argmin(np.abs((longitudes - longitude + 180) % 360 - 180))
        row = np.argmin(np.abs(latitudes - latitude))
        value = values[row, column]
        if hidden[row, column] or not np.isfinite(value):
            return colors.to_rgb(HIDDEN_COLOUR)
        return artist.to_rgba(value)[:3]
    return colour


def _edge(beneath):
    """A marker's edge that stands out from the colour beneath it: white
    on a dark field, black on a light one or on none."""
    if beneath is None:
        return "black"
    red, green, blue = beneath
    return "white" if 0.299 * red + 0.587 * green + 0.114 * blue < 0.5 else "black"


def _draw_emitters(axes, frame, scenario, ellipses, beneath=None):
    """Every emitter with its own labelled marker, edged to stand out from
    the field beneath (beneath: degrees to RGB or None, as _beneath gives),
    and its ellipses in its colour; (legend handles, what lies off the
    map)."""
    handles, off_map = [], []
    by_emitter = {}
    for name, ellipse in ellipses:
        by_emitter.setdefault(name, []).append(ellipse)
    probabilities = sorted({ellipse.probability for _, ellipse in ellipses})
    for index, emitter in enumerate(scenario.emitters):
        style = _emitter_style(index)
        marker = {"marker": style["marker"], "color": style["color"], "markersize": 8,
                  "markeredgecolor": "black", "markeredgewidth": 1.0, "linestyle": "none"}
        if frame.inside(emitter.longitude, emitter.latitude):
            under = beneath(emitter.longitude, emitter.latitude) if beneath else None
            _plot(axes, frame, emitter.longitude, emitter.latitude, zorder=5, clip_on=False,
                  **{**marker, "markeredgecolor": _edge(under)})
        else:
            off_map.append(f"{emitter.name} ({emitter.longitude:g}, {emitter.latitude:g})")
        handles.append(mlines.Line2D([], [], label=emitter.name, **marker))
        for ellipse in by_emitter.get(emitter.name, []):
            lap = ellipse.outline[: (len(ellipse.outline) + 1) // 2]
            if not ellipse.has_outline or not len(lap):
                continue
            closed = np.vstack([lap, lap[:1]])
            _plot(axes, frame, closed[:, 0], closed[:, 1], color=style["color"], linewidth=1.4,
                  linestyle=PROBABILITY_STYLES[probabilities.index(ellipse.probability)
                                               % len(PROBABILITY_STYLES)], zorder=4)
    for probability in probabilities:
        handles.append(mlines.Line2D([], [], color="black", linewidth=1.4,
                                     linestyle=PROBABILITY_STYLES[probabilities.index(probability)
                                                                  % len(PROBABILITY_STYLES)],
                                     label=f"{probability:.0%} ellipse"))
    return handles, off_map


def _legend(figure, rect, handles, hidden):
    if hidden:
        handles = handles + [patches.Patch(facecolor=HIDDEN_COLOUR, hatch="////",
                                           edgecolor="0.4", label=HIDDEN_LABEL)]
    if not handles:
        return
    # The legend of the figure, its top left corner at the rectangle's: an
    # axes of its own only to hold it costs a tenth of the drawing.
    figure.legend(handles=handles, loc="upper left", bbox_to_anchor=(rect[0], rect[1] + rect[3]),
                  bbox_transform=figure.transFigure, fontsize=7, frameon=False,
                  ncol=2 if len(handles) > 18 else 1, borderaxespad=0, handlelength=2.2)


def _off_map_note(figure, off_map):
    if off_map:
        figure.text(0.04, 0.008, textwrap.fill("off the map: " + "; ".join(off_map), 170),
                    fontsize=7, va="bottom")


def _map_left(frame, height):
    """The margin (inches) left of a map of that height (inches): MAP_LEFT,
    or what its longest latitude label needs there (a map a few metres
    across is labelled 48.350075°N)."""
    if frame.kind == "polar" and frame.all_round:
        return MAP_LEFT
    from matplotlib.textpath import TextPath

    widths = [TextPath((0, 0), _latitude_text(latitude),
                       size=GRATICULE_LABEL["fontsize"]).get_extents().width
              for latitude in _latitude_ticks(frame, height)]
    return max([MAP_LEFT] + [(GRATICULE_OFFSET + width) / 72 + 0.02 for width in widths])


def _map_figure(frame, dpi=DPI):
    """A figure shaped for the map, with the map's rectangle (figure
    fractions): the title above, the off-map note below, the colour bar and
    the legend to the right."""
    width, height = frame.size()
    body = max(height, SIDE_HEIGHT)
    total = body + TITLE_HEIGHT + NOTE_HEIGHT
    figure = _figure((FIGURE_WIDTH, total), dpi)
    return figure, [_map_left(frame, height) / FIGURE_WIDTH,
                    (NOTE_HEIGHT + (body - height) / 2) / total, width / FIGURE_WIDTH,
                    height / total]


def _beside(axes):
    """Rectangles (figure fractions) for the colour bar and the legend just
    right of the map as drawn and of the labels beside it (round a polar
    disc), centred on it and never lower than the side height."""
    axes.apply_aspect()
    drawn = axes.get_position()
    figure_height = axes.figure.get_figheight()
    side = max(drawn.height, SIDE_HEIGHT / figure_height)
    middle = drawn.y0 + drawn.height / 2
    renderer = axes.figure.canvas.get_renderer()
    to_figure = axes.figure.transFigure.inverted()
    right = max([drawn.x1] + [to_figure.transform(text.get_window_extent(renderer))[1][0]
                              for text in axes.texts])
    bar = [right + 0.02, middle - 0.45 * side, 0.015, 0.9 * side]
    left = bar[0] + 0.1
    return bar, [left, middle - side / 2, 0.99 - left, side]


def map_figure(scenario, gdop_map, ellipses, metric="gdop", levels=None, value_range=None,
               tracks=(), projection="auto", label=None, formatter=None, heading=None):
    """The scenario's map with its geometry and ellipses; levels (m) and
    value_range (low, high in m) override the chosen ones.
    ellipses: (emitter name, models.Ellipse) pairs; tracks: the ground
    tracks of the moving platforms ((n, 3) arrays, as
    Scenario.ground_tracks gives them); projection: one of PROJECTIONS.
    label, formatter and heading: the colour bar's label and its ticks'
    text (as Panel's) and the title, for values other than the metric's."""
    with _drawing():
        longitudes, latitudes, values, hidden = _decimated(gdop_map)
        frame = Frame(longitudes, latitudes, projection)
        figure, rect = _map_figure(frame)
        axes = frame.axes(figure, rect)
        chosen, logarithmic = contours.levels(gdop_map.gdop, value_range, levels)
        artist = _draw_values(axes, frame, gdop_map, chosen, logarithmic,
                              formatter or contours.metres)
        bar_rect, legend_rect = _beside(axes)
        _colour_bar(figure, artist, bar_rect, chosen, label or models.METRIC_LABELS[metric],
                    formatter)
        geometry, off_sites = _draw_geometry(axes, frame, scenario)
        geometry += _draw_tracks(axes, frame, tracks)
        emitters, off_emitters = _draw_emitters(axes, frame, scenario, ellipses,
                                                _beneath(gdop_map, artist))
        _note_without_values(axes, scenario, values)
        _legend(figure, legend_rect, geometry + emitters, np.any(hidden))
        _off_map_note(figure, off_sites + off_emitters)
        heading = heading or f"{scenario.model} {models.METRIC_LABELS[metric]}" + (
            f": {scenario.title}" if scenario.title else "")
        figure.suptitle(f"{heading}\n{textwrap.fill(scenario.error_summary(), 110)}", fontsize=9,
                        x=0.04, ha="left")
    return figure


PANELS_WIDTH = 12.0  # inches
PANEL_WIDTH, PANEL_HEIGHT = 4.2, 4.6  # inches, at most
PANEL_TITLE_HEIGHT = 0.8  # inches


@dataclasses.dataclass
class Panel:
    """One map of a figure of panels: its title, the values (a GdopMap),
    and how they are coloured: levels (None: chosen over the values, each
    panel on its own scale), a log scale, the colour bar's label and how
    its ticks and lines are labelled (None: as distances, the bar's unit
    in its label)."""

    title: str
    values: object
    levels: list = None
    logarithmic: bool = False
    label: str = "GDOP"
    formatter: object = None


def _panels_figure(scenario, heading, panels, tracks=None, projection="auto"):
    """Maps side by side, two to a row, each with its colour bar and the
    stations and emitters marked, and the platforms' sub-points at the
    epoch, or the ground tracks when given."""
    columns = 2
    rows = (len(panels) + 1) // columns
    longitudes, latitudes, _, _ = _decimated(panels[0].values)
    frame = Frame(longitudes, latitudes, projection)
    # Each panel in a cell of the figure: the map, then its colour bar.
    width, height = frame.size(PANEL_WIDTH, PANEL_HEIGHT)
    cell_width = PANELS_WIDTH / columns
    cell_height = max(height, SIDE_HEIGHT) + PANEL_TITLE_HEIGHT
    total = rows * cell_height + TITLE_HEIGHT
    figure = _figure((PANELS_WIDTH, total))
    map_left = _map_left(frame, height)
    for number, panel in enumerate(panels):
        row, column = divmod(number, columns)
        left = (column * cell_width + map_left) / PANELS_WIDTH
        bottom = ((rows - 1 - row) * cell_height + 0.3
                  + (max(height, SIDE_HEIGHT) - height) / 2) / total
        axes = frame.axes(figure, [left, bottom, width / PANELS_WIDTH, height / total])
        if panel.levels is None:
            chosen, logarithmic = contours.levels(panel.values.gdop)
        else:
            chosen, logarithmic = panel.levels, panel.logarithmic
        artist = _draw_values(axes, frame, panel.values, chosen, logarithmic,
                              panel.formatter or contours.metres)
        _colour_bar(figure, artist, _beside(axes)[0], chosen, panel.label, panel.formatter)
        if tracks is None:
            _draw_geometry(axes, frame, scenario)
        else:
            _draw_sites(axes, frame, scenario)
            _draw_tracks(axes, frame, tracks)
        _draw_emitters(axes, frame, scenario, [], _beneath(panel.values, artist))
        _note_without_values(axes, scenario, _decimated(panel.values)[2])
        axes.set_title(panel.title, fontsize=9)
    figure.suptitle(textwrap.fill(heading, 120), fontsize=10)
    return figure


def budget_figure(scenario, full_map, source_maps, projection="auto"):
    """The full map and the map of each error source, each panel on its own
    scale (a part alone may be far below the whole), with the stations and
    the emitters marked."""
    with _drawing():
        return _panels_figure(scenario, f"{scenario.model} error budget: "
                              f"{scenario.error_summary()}",
                              [Panel("all sources", full_map),
                               *(Panel(name, part) for name, part in source_maps.items())],
                              projection=projection)


# Shares of the time are coloured in tenths.
SHARE_LEVELS = [tenth / 10 for tenth in range(11)]


def _share(value):
    return f"{value:.0%}"


def summary_figure(scenario, over_time, summary, metric="gdop", threshold=None, tracks=(),
                   projection="auto"):
    """What the epochs sum up to at each node: the best, median and worst
    value (each on its own scale), the share of the time with a fix, and
    the share below the threshold (when given); with the ground tracks."""
    from .timespan import epoch_texts

    def layer(values):
        return models.GdopMap(over_time.latitudes, over_time.longitudes, values, None,
                              over_time.continuous_longitudes)

    shown = models.METRIC_LABELS[metric]
    panels = [Panel(f"{name} {shown} over the epochs", layer(summary[name]), label=shown)
              for name in ("best", "median", "worst")]
    panels.append(Panel("share of the epochs with a fix", layer(summary["coverage"]),
                        SHARE_LEVELS, False, "share of the epochs", _share))
    if threshold is not None:
        panels.append(Panel(f"share of the epochs with {shown} below "
                            f"{contours.distance(threshold)}", layer(summary["below"]),
                            SHARE_LEVELS, False, "share of the epochs", _share))
    first, last = epoch_texts([over_time.epochs[0], over_time.epochs[-1]])
    with _drawing():
        return _panels_figure(scenario, f"{scenario.model} {shown} over "
                              f"{len(over_time.epochs)} epochs, {first} to {last}: "
                              f"{scenario.error_summary()}", panels, tracks or None,
                              projection)


def simulation_figure(scenario, emitter, simulation, local_map, projection="auto"):
    """The simulated fixes of one emitter over the library's outlines and
    the GDOP map around it."""
    with _drawing():
        longitudes, latitudes, _, _ = _decimated(local_map)
        frame = Frame(longitudes, latitudes, projection)
        figure, rect = _map_figure(frame)
        axes = frame.axes(figure, rect)
        chosen, logarithmic = contours.levels(local_map.gdop)
        artist = _draw_values(axes, frame, local_map, chosen, logarithmic)
        bar_rect, legend_rect = _beside(axes)
        _colour_bar(figure, artist, bar_rect, chosen, "GDOP")
        converged = int(np.count_nonzero(simulation.converged))
        fix_style = {"marker": ".", "color": "black", "markersize": 1.5, "alpha": 0.35,
                     "linestyle": "none"}
        _plot(axes, frame, simulation.longitudes, simulation.latitudes, zorder=4, **fix_style)
        handles = [mlines.Line2D([], [], label=f"{converged} simulated fixes",
                                 **{**fix_style, "markersize": 5, "alpha": 1})]
        for number, (probability, outline) in enumerate(simulation.outlines.items()):
            lap = outline[: (len(outline) + 1) // 2]
            if not len(lap) or not np.all(np.isfinite(lap)):
                continue
            closed = np.vstack([lap, lap[:1]])
            style = {"color": "red", "linewidth": 1.4,
                     "linestyle": PROBABILITY_STYLES[number % len(PROBABILITY_STYLES)]}
            _plot(axes, frame, closed[:, 0], closed[:, 1], zorder=5, **style)
            handles.append(mlines.Line2D([], [], label=f"{probability:.0%} ellipse", **style))
        marker = {"marker": "+", "color": "red", "markersize": 14, "linestyle": "none"}
        _plot(axes, frame, emitter.longitude, emitter.latitude, zorder=6, **marker)
        handles.append(mlines.Line2D([], [], label=f"emitter {emitter.name}", **marker))
        _legend(figure, legend_rect, handles, False)
        figure.suptitle(f"{scenario.model} fixes of {emitter.name}: {simulation.verdict}; RMS "
                        f"{contours.distance(simulation.rms)} against GDOP "
                        f"{contours.distance(simulation.gdop)}\n"
                        f"{textwrap.fill(simulation.reason, 110)}", fontsize=9, x=0.04, ha="left")
    return figure


# The animation: frames as the map picture's layout at a lower resolution,
# drawn from at most this many nodes a side, each shown for a while.
ANIMATION_DPI = 90
LARGEST_ANIMATED_SIDE = 400
FRAME_MILLISECONDS = 250
NO_FIX_LABEL = "no fix: a platform below the\nmask, or singular geometry"
# The colour scale of the animation covers this share (percent) of the node
# epochs with a fix; its arrow holds the rest.
ANIMATION_SCALE_PERCENTILE = 95
# Processes that draw frames at most.
ANIMATION_WORKERS = 8

# What forked frame workers draw with (a function of the frame's index to
# its RGB image), set before the fork.
_ANIMATION = None


def _quantized_frame(index):
    """Frame `index` of the animation being written, in a palette of its
    own: the field's colours run smoothly, which one palette for every
    frame could not hold. Maximum coverage keeps them as median cut does
    in half its time; the octree bands them."""
    from PIL import Image

    return _ANIMATION(index).quantize(colors=256, method=Image.Quantize.MAXCOVERAGE,
                                      dither=Image.Dither.NONE)


def animation_workers(frames):
    """Processes that share the drawing of `frames` frames: one where
    fork is not to be had."""
    import multiprocessing

    if "fork" not in multiprocessing.get_all_start_methods():
        return 1
    return max(1, min(len(os.sched_getaffinity(0)), ANIMATION_WORKERS, frames - 1))


def animation_scale(stack, levels=None, value_range=None):
    """(levels, logarithmic, value_range) of the one colour scale of every
    epoch's map in `stack` (m, epochs x rows x columns): the levels and
    value_range (m) given, else round levels from the least value with a
    fix to the ANIMATION_SCALE_PERCENTILE of all."""
    finite = stack[np.isfinite(stack) & (stack > 0)]
    if value_range is None and levels is None and finite.size:
        # One scale for every frame, fine enough that each frame shows its
        # own shape: a singular line at one epoch reaches far above what
        # the rest of the time shows, and the arrow holds it.
        value_range = (float(finite.min()), float(np.percentile(finite, ANIMATION_SCALE_PERCENTILE)))
    chosen, logarithmic = contours.levels(stack, value_range, levels)
    if chosen is None:
        # Nothing to scale (no fix, or one value everywhere): one colour.
        middle = float(finite[0]) if finite.size else 1.0
        chosen, logarithmic = [0.5 * middle, 1.5 * middle], False
    return chosen, logarithmic, value_range


def write_animation(stream, scenario, over_time, setups, metric="gdop", levels=None,
                    value_range=None, tracks=(), projection="auto", workers=None):
    """The map at every epoch as the frames of a GIF (Pillow), one smooth
    colour scale for all, ticked at the levels (a field binned between them
    could show one colour in a frame whose values span less than a bin),
    the platforms' sub-points where they are at each epoch,
    nodes without a fix grey. setups: the Setup at each epoch. The frames
    after the first are drawn by `workers` forked processes (None: as
    animation_workers chooses); the GIF is the same, byte for byte, for
    any number."""
    import multiprocessing

    from PIL import Image

    from .timespan import epoch_texts

    global _ANIMATION
    rows, columns = over_time.values.shape[1:]
    every = max(1, math.ceil(max(rows, columns) / LARGEST_ANIMATED_SIDE))
    longitudes = over_time.continuous_longitudes[::every]
    latitudes = over_time.latitudes[::every]
    stack = over_time.values[:, ::every, ::every]
    with _drawing():
        frame = Frame(longitudes, latitudes, projection)
        figure, rect = _map_figure(frame, ANIMATION_DPI)
        axes = frame.axes(figure, rect)
        chosen, logarithmic, value_range = animation_scale(stack, levels, value_range)
        palette = matplotlib.colormaps["viridis"].copy()
        palette.set_bad(HIDDEN_COLOUR)
        # The colours span the whole range, the ticks at the round levels
        # inside it.
        norm = _norm(value_range if value_range is not None and levels is None else chosen,
                     logarithmic)
        mesh = axes.pcolormesh(frame.x(longitudes), latitudes, np.ma.masked_invalid(stack[0]),
                               shading="nearest", cmap=palette, norm=norm, transform=frame.data,
                               zorder=1)
        bar_rect, legend_rect = _beside(axes)
        _colour_bar(figure, mesh, bar_rect, chosen, models.METRIC_LABELS[metric])
        handles, _ = _draw_sites(axes, frame, scenario)
        handles += _draw_tracks(axes, frame, tracks)
        subpoints, = axes.plot([], [], transform=axes.transData, zorder=5, **SUBPOINT_STYLE)
        handles.append(mlines.Line2D([], [], label="platform sub-points", **SUBPOINT_STYLE))
        handles += _draw_emitters(axes, frame, scenario, [])[0]
        handles.append(patches.Patch(facecolor=HIDDEN_COLOUR, edgecolor="0.4",
                                     label=NO_FIX_LABEL))
        _legend(figure, legend_rect, handles, False)
        heading = f"{scenario.model} {models.METRIC_LABELS[metric]}" + (
            f": {scenario.title}" if scenario.title else "")
        title = figure.suptitle("", fontsize=9, x=0.04, ha="left")
        texts = epoch_texts(over_time.epochs)

        def draw(index):
            mesh.set_array(np.ma.masked_invalid(stack[index]).ravel())
            points = np.array([subpoint(state[:3]) for state in setups[index].platforms])
            subpoints.set_data(*frame.project(points[:, 0], points[:, 1]))
            title.set_text(f"{heading}\nepoch {index + 1} of {len(texts)}: {texts[index]}")
            figure.canvas.draw()
            return Image.fromarray(np.asarray(figure.canvas.buffer_rgba())[..., :3])

        indices = range(len(texts))
        workers = animation_workers(len(texts)) if workers is None else workers
        _ANIMATION = draw
        try:
            if workers > 1 and len(indices) > 2:
                # The first frame drawn here: the workers start from a
                # figure laid out once.
                first = _quantized_frame(0)
                with multiprocessing.get_context("fork").Pool(workers) as pool:
                    frames = [first] + pool.map(_quantized_frame, indices[1:],
                                                chunksize=math.ceil((len(indices) - 1) / workers))
            else:
                frames = [_quantized_frame(index) for index in indices]
        finally:
            _ANIMATION = None
    frames[0].save(stream, format="GIF", save_all=True, append_images=frames[1:],
                   duration=FRAME_MILLISECONDS, loop=0)


def emitter_series_figure(scenario, series):
    """Each emitter's GDOP and CEP50 over the epochs, in its map colour;
    gaps where it has no fix."""
    from .timespan import epoch_texts

    epochs = series[0].epochs
    minutes = (epochs - epochs[0]) / 60
    with _drawing():
        figure = _figure((FIGURE_WIDTH, 7.0))
        upper = figure.add_axes([0.08, 0.54, 0.68, 0.36])
        lower = figure.add_axes([0.08, 0.1, 0.68, 0.36], sharex=upper)
        for index, emitter in enumerate(series):
            style = _emitter_style(index)
            cep50 = next(iter(emitter.ellipses.values()))["cep50"] if emitter.ellipses else None
            for axes, values in ((upper, emitter.gdop), (lower, cep50)):
                if values is not None:
                    axes.plot(minutes, values, color=style["color"], marker=style["marker"],
                              markersize=4, linewidth=1.2, label=emitter.name)
        # The whole span, the epochs without a fix at any emitter shaded.
        half = (minutes[1] - minutes[0]) / 2 if len(minutes) > 1 else 0.5
        nowhere = np.flatnonzero(np.all([np.isnan(emitter.gdop) for emitter in series], axis=0))
        for axes in (upper, lower):
            for index in nowhere:
                axes.axvspan(minutes[index] - half, minutes[index] + half, color=HIDDEN_COLOUR,
                             linewidth=0, zorder=0)
            axes.set_xlim(minutes[0] - half, minutes[-1] + half)
        # The ticks carry their own unit (m or km), so the labels name none.
        for axes, label in ((upper, "GDOP"), (lower, "CEP50")):
            values = np.concatenate([line.get_ydata() for line in axes.get_lines()])
            positive = values[np.isfinite(values) & (values > 0)]
            if positive.size and positive.max() / positive.min() > contours.LOG_SCALE_RATIO:
                axes.set_yscale("log")
            axes.yaxis.set_major_formatter(
                ticker.FuncFormatter(lambda value, _: contours.distance(value)))
            axes.set_ylabel(label)
            axes.grid(True, linewidth=0.3, alpha=0.6)
            axes.tick_params(labelsize=8)
        upper.tick_params(labelbottom=False)
        lower.set_xlabel(f"minutes after {epoch_texts(epochs[:1])[0]}")
        handles = upper.get_legend_handles_labels()[0] + (
            [patches.Patch(color=HIDDEN_COLOUR, label="no fix at any emitter")] if nowhere.size
            else [])
        upper.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize=7,
                     frameon=False, ncol=2 if len(series) > 18 else 1)
        figure.suptitle(f"{scenario.model} at the emitters over {len(epochs)} epochs: "
                        f"{scenario.error_summary()}", fontsize=9, x=0.04, ha="left")
    return figure
