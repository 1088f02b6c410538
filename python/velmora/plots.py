"""Pictures of maps, error budgets and simulated fixes, drawn on the Earth
with cartopy, each on a matplotlib Figure of its own: nothing global (the
backend, pyplot's figures) is touched.

Coastlines are GSHHS (cartopy's offline data); country borders are Natural
Earth's, shipped in data/borders-50m.json (scripts/borders.py)."""

import contextlib
import dataclasses
import functools
import json
import math
import textwrap
from pathlib import Path

import matplotlib
import numpy as np
from matplotlib import colors, lines as mlines, patches, ticker
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.contour import ContourSet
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

BORDERS = Path(__file__).resolve().parent / "data" / "borders-50m.json"

HIDDEN_COLOUR = "0.82"
HIDDEN_LABEL = "not visible: a platform below\nthe elevation mask"
NO_FIX = "no fix possible anywhere"
NOTE_FONT_SIZE = 9

# Emitters: a colour and a marker each, distinct for 60 emitters.
EMITTER_COLOURS = list(matplotlib.colormaps["tab10"].colors)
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
    Noto CJK is installed), and GSHHS read without its shape warnings."""
    import shapefile

    families = ["DejaVu Sans"] + ([_cjk_family()] if _cjk_family() else [])
    verbose = shapefile.VERBOSE
    shapefile.VERBOSE = False
    try:
        with matplotlib.rc_context({"font.family": families}):
            yield
    finally:
        shapefile.VERBOSE = verbose


def _figure(size, dpi=DPI):
    figure = Figure(figsize=size, dpi=dpi)
    FigureCanvasAgg(figure)
    return figure


def save(figure, stream, format):
    """Draws the figure into an open binary stream as PNG or SVG."""
    with _drawing():
        figure.savefig(stream, format=format, dpi=DPI)


class Frame:
    """Where a map lies and how it is projected: its continuous longitudes
    (beyond 180 across the antimeridian) are drawn relative to its middle
    longitude, so nothing wraps."""

    def __init__(self, longitudes, latitudes):
        import cartopy.crs as ccrs

        self.west, self.east = float(np.min(longitudes)), float(np.max(longitudes))
        self.south, self.north = float(np.min(latitudes)), float(np.max(latitudes))
        self.centre = (self.west + self.east) / 2
        middle = (self.south + self.north) / 2
        self.data = ccrs.PlateCarree(central_longitude=self.centre)
        # The whole world (or most of it) in an equal-looking view; near a
        # pole a view centred on the area; elsewhere Mercator, which keeps
        # shapes and a latitude/longitude box rectangular.
        if self.east - self.west > 150 or self.north - self.south > 100:
            self.projection = ccrs.Robinson(central_longitude=self.centre)
        elif max(abs(self.south), abs(self.north)) > 75:
            self.projection = ccrs.AzimuthalEquidistant(central_longitude=self.centre,
                                                        central_latitude=middle)
        else:
            self.projection = ccrs.Mercator(central_longitude=self.centre)

    def x(self, longitude):
        """A longitude in the frame's data coordinates, in (-180, 180]."""
        return (np.asarray(longitude, dtype=float) - self.centre + 180) % 360 - 180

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
        nodes edge to edge; a single row or column gets a band around it."""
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
        """Map axes showing the extent, with the Earth drawn on them."""
        axes = figure.add_axes(rect, projection=self.projection)
        axes.set_extent(self.extent(), crs=self.data)
        _draw_earth(axes, self, rect[3] * figure.get_figheight())
        return axes


def _draw_earth(axes, frame, height):
    """Coastlines, country borders and a graticule labelled about every
    GRATICULE_SPACING inches of the map's height (inches)."""
    import cartopy.crs as ccrs
    import cartopy.feature as cfeature
    from cartopy.mpl.ticker import LatitudeLocator, LongitudeLocator

    import shapely.geometry

    axes.add_feature(cfeature.GSHHSFeature(scale="c", levels=[1]), facecolor="none",
                     edgecolor="0.15", linewidth=0.6, zorder=3)
    # Only the borders near the map are projected: the others cost time and
    # show nothing.
    near = [line for line in _borders() if frame.near(line)]
    if near:
        axes.add_geometries([shapely.geometry.MultiLineString(near)], crs=ccrs.PlateCarree(),
                            facecolor="none", edgecolor="0.25", linewidth=0.45, zorder=3)
    grid = axes.gridlines(draw_labels=True, linewidth=0.3, color="0.5", alpha=0.6, zorder=3,
                          xlocs=LongitudeLocator(nbins=6),
                          ylocs=LatitudeLocator(nbins=max(2, round(height / GRATICULE_SPACING))))
    grid.top_labels = grid.right_labels = False
    grid.xlabel_style = grid.ylabel_style = {"size": 7}


_BORDER_LINES = []


def _borders():
    """The country borders as (n, 2) arrays of longitude, latitude, read
    once."""
    if not _BORDER_LINES:
        _BORDER_LINES.extend(np.asarray(line) for line in json.loads(BORDERS.read_text())["lines"])
    return _BORDER_LINES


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


def _draw_values(axes, frame, gdop_map, chosen, logarithmic, formatter=contours.metres):
    """The value field (filled between the levels, labelled lines at them)
    and the not-visible area; the artist the colour bar follows, or None
    when no node has a value."""
    longitudes, latitudes, values, hidden = _decimated(gdop_map)
    x = frame.x(longitudes) if len(longitudes) else longitudes
    if np.any(hidden):
        _draw_hidden(axes, frame, x, latitudes, hidden)
    finite = np.isfinite(values)
    if not np.any(finite) or chosen is None:
        return None
    norm = _norm(chosen, logarithmic)
    if min(values.shape) < 2:
        # A single row or column: every node a coloured square.
        grid_x, grid_y = np.meshgrid(x, latitudes)
        return axes.scatter(grid_x[finite], grid_y[finite], c=values[finite], s=28, marker="s",
                            norm=norm, cmap="viridis", transform=frame.data, zorder=2)
    masked = np.ma.masked_invalid(values)
    filled = axes.contourf(x, latitudes, masked, levels=chosen, norm=norm, cmap="viridis",
                           extend="both", transform=frame.data, zorder=1)
    # Lines at the levels the values cross (none where they are one value),
    # as the C++ API traces them.
    low, high = np.nanmin(values), np.nanmax(values)
    crossed = [level for level in chosen if low < level < high]
    if crossed:
        traced = contours.lines(longitudes, latitudes, values, crossed)
        segments = [[np.column_stack([frame.x(line[:, 0]), line[:, 1]]) for line in lines]
                    for _, lines in traced]
        drawn = ContourSet(axes, crossed, segments, colors="black", linewidths=0.5,
                           transform=frame.data, zorder=2)
        axes.clabel(drawn, fmt=formatter, fontsize=6.5, inline_spacing=2)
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


def _draw_hidden(axes, frame, x, latitudes, hidden):
    mask = (hidden != 0).astype(float)
    if min(mask.shape) < 2:
        grid_x, grid_y = np.meshgrid(x, latitudes)
        axes.scatter(grid_x[mask > 0], grid_y[mask > 0], s=28, marker="s", color=HIDDEN_COLOUR,
                     transform=frame.data, zorder=1)
        return
    axes.contourf(x, latitudes, mask, levels=[0.5, 1.5], colors=[HIDDEN_COLOUR],
                  hatches=["////"], transform=frame.data, zorder=1)


def _colour_bar(figure, artist, rect, chosen, label, formatter=contours.metres):
    if artist is None:
        return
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


def _draw_sites(axes, frame, scenario):
    """The stations; (legend handles, what lies off the map)."""
    handles, off_map = [], []
    for site, name in scenario.site_names.items():
        longitude, latitude, _ = scenario.setup.sites[site]
        marker = "^" if site == "station" else "*"
        style = {"marker": marker, "color": "red", "markersize": 11, "markeredgecolor": "white",
                 "linestyle": "none"}
        if frame.inside(longitude, latitude):
            axes.plot(frame.x(longitude), latitude, transform=frame.data, zorder=5, clip_on=False,
                      **style)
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
            axes.plot(frame.x(longitude), latitude, transform=frame.data, zorder=5, clip_on=False,
                      **SUBPOINT_STYLE)
            # Names above and below in turn: platforms side by side (a
            # geostationary pair) keep their names apart.
            above = number % 2 == 0
            axes.annotate(name, (frame.x(longitude), latitude),
                          xycoords=frame.data._as_mpl_transform(axes),
                          xytext=(0, 8 if above else -8), textcoords="offset points",
                          ha="center", va="bottom" if above else "top", fontsize=7, zorder=5)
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
    for track in tracks:
        x, y = frame.x(track[:, 0]), track[:, 1]
        breaks = np.flatnonzero(np.abs(np.diff(x)) > 180) + 1
        axes.plot(np.insert(x, breaks, np.nan), np.insert(y, breaks, np.nan),
                  transform=frame.data, zorder=4, **TRACK_STYLE)
    return [mlines.Line2D([], [], label="ground tracks over the time span", **TRACK_STYLE)
            ] if tracks else []


def _draw_emitters(axes, frame, scenario, ellipses):
    """Every emitter with its own labelled marker and its ellipses in its
    colour; (legend handles, what lies off the map)."""
    handles, off_map = [], []
    by_emitter = {}
    for name, ellipse in ellipses:
        by_emitter.setdefault(name, []).append(ellipse)
    probabilities = sorted({ellipse.probability for _, ellipse in ellipses})
    for index, emitter in enumerate(scenario.emitters):
        style = _emitter_style(index)
        marker = {"marker": style["marker"], "color": style["color"], "markersize": 8,
                  "markeredgecolor": "white", "markeredgewidth": 0.8, "linestyle": "none"}
        if frame.inside(emitter.longitude, emitter.latitude):
            axes.plot(frame.x(emitter.longitude), emitter.latitude, transform=frame.data,
                      zorder=5, clip_on=False, **marker)
        else:
            off_map.append(f"{emitter.name} ({emitter.longitude:g}, {emitter.latitude:g})")
        handles.append(mlines.Line2D([], [], label=emitter.name, **marker))
        for ellipse in by_emitter.get(emitter.name, []):
            lap = ellipse.outline[: (len(ellipse.outline) + 1) // 2]
            if not ellipse.has_outline or not len(lap):
                continue
            closed = np.vstack([lap, lap[:1]])
            axes.plot(frame.x(emitter.longitude) + (closed[:, 0] - emitter.longitude),
                      closed[:, 1], color=style["color"], linewidth=1.4,
                      linestyle=PROBABILITY_STYLES[probabilities.index(ellipse.probability)
                                                   % len(PROBABILITY_STYLES)],
                      transform=frame.data, zorder=4)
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
    axes = figure.add_axes(rect)
    axes.axis("off")
    axes.legend(handles=handles, loc="upper left", fontsize=7, frameon=False,
                ncol=2 if len(handles) > 18 else 1, borderaxespad=0, handlelength=2.2)


def _off_map_note(figure, off_map):
    if off_map:
        figure.text(0.04, 0.008, textwrap.fill("off the map: " + "; ".join(off_map), 170),
                    fontsize=7, va="bottom")


def _map_figure(frame, dpi=DPI):
    """A figure shaped for the map, with the map's rectangle (figure
    fractions): the title above, the off-map note below, the colour bar and
    the legend to the right."""
    width, height = frame.size()
    body = max(height, SIDE_HEIGHT)
    total = body + TITLE_HEIGHT + NOTE_HEIGHT
    figure = _figure((FIGURE_WIDTH, total), dpi)
    return figure, [MAP_LEFT / FIGURE_WIDTH, (NOTE_HEIGHT + (body - height) / 2) / total,
                    width / FIGURE_WIDTH, height / total]


def _beside(axes):
    """Rectangles (figure fractions) for the colour bar and the legend just
    right of the map as drawn, centred on it and never lower than the side
    height."""
    axes.apply_aspect()
    drawn = axes.get_position()
    figure_height = axes.figure.get_figheight()
    side = max(drawn.height, SIDE_HEIGHT / figure_height)
    middle = drawn.y0 + drawn.height / 2
    bar = [drawn.x1 + 0.02, middle - 0.45 * side, 0.015, 0.9 * side]
    left = bar[0] + 0.1
    return bar, [left, middle - side / 2, 0.99 - left, side]


def map_figure(scenario, gdop_map, ellipses, metric="gdop", levels=None, value_range=None,
               tracks=()):
    """The scenario's map with its geometry and ellipses; levels (m) and
    value_range (low, high in m) override the chosen ones.
    ellipses: (emitter name, models.Ellipse) pairs; tracks: the ground
    tracks of the moving platforms ((n, 3) arrays, as
    Scenario.ground_tracks gives them)."""
    with _drawing():
        longitudes, latitudes, values, hidden = _decimated(gdop_map)
        frame = Frame(longitudes, latitudes)
        figure, rect = _map_figure(frame)
        axes = frame.axes(figure, rect)
        chosen, logarithmic = contours.levels(gdop_map.gdop, value_range, levels)
        artist = _draw_values(axes, frame, gdop_map, chosen, logarithmic)
        bar_rect, legend_rect = _beside(axes)
        _colour_bar(figure, artist, bar_rect, chosen, f"{models.METRIC_LABELS[metric]} [m]")
        geometry, off_sites = _draw_geometry(axes, frame, scenario)
        geometry += _draw_tracks(axes, frame, tracks)
        emitters, off_emitters = _draw_emitters(axes, frame, scenario, ellipses)
        _note_without_values(axes, scenario, values)
        _legend(figure, legend_rect, geometry + emitters, np.any(hidden))
        _off_map_note(figure, off_sites + off_emitters)
        heading = f"{scenario.model} {models.METRIC_LABELS[metric]}" + (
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
    its ticks are written."""

    title: str
    values: object
    levels: list = None
    logarithmic: bool = False
    label: str = "GDOP [m]"
    formatter: object = contours.metres


def _panels_figure(scenario, heading, panels, tracks=None):
    """Maps side by side, two to a row, each with its colour bar and the
    stations and emitters marked, and the platforms' sub-points at the
    epoch, or the ground tracks when given."""
    columns = 2
    rows = (len(panels) + 1) // columns
    longitudes, latitudes, _, _ = _decimated(panels[0].values)
    frame = Frame(longitudes, latitudes)
    # Each panel in a cell of the figure: the map, then its colour bar.
    width, height = frame.size(PANEL_WIDTH, PANEL_HEIGHT)
    cell_width = PANELS_WIDTH / columns
    cell_height = max(height, SIDE_HEIGHT) + PANEL_TITLE_HEIGHT
    total = rows * cell_height + TITLE_HEIGHT
    figure = _figure((PANELS_WIDTH, total))
    for number, panel in enumerate(panels):
        row, column = divmod(number, columns)
        left = (column * cell_width + MAP_LEFT) / PANELS_WIDTH
        bottom = ((rows - 1 - row) * cell_height + 0.3
                  + (max(height, SIDE_HEIGHT) - height) / 2) / total
        axes = frame.axes(figure, [left, bottom, width / PANELS_WIDTH, height / total])
        if panel.levels is None:
            chosen, logarithmic = contours.levels(panel.values.gdop)
        else:
            chosen, logarithmic = panel.levels, panel.logarithmic
        artist = _draw_values(axes, frame, panel.values, chosen, logarithmic, panel.formatter)
        _colour_bar(figure, artist, _beside(axes)[0], chosen, panel.label, panel.formatter)
        if tracks is None:
            _draw_geometry(axes, frame, scenario)
        else:
            _draw_sites(axes, frame, scenario)
            _draw_tracks(axes, frame, tracks)
        _draw_emitters(axes, frame, scenario, [])
        _note_without_values(axes, scenario, _decimated(panel.values)[2])
        axes.set_title(panel.title, fontsize=9)
    figure.suptitle(textwrap.fill(heading, 120), fontsize=10)
    return figure


def budget_figure(scenario, full_map, source_maps):
    """The full map and the map of each error source, each panel on its own
    scale (a part alone may be far below the whole), with the stations and
    the emitters marked."""
    with _drawing():
        return _panels_figure(scenario, f"{scenario.model} error budget: "
                              f"{scenario.error_summary()}",
                              [Panel("all sources", full_map),
                               *(Panel(name, part) for name, part in source_maps.items())])


# Shares of the time are coloured in tenths.
SHARE_LEVELS = [tenth / 10 for tenth in range(11)]


def _share(value):
    return f"{value:.0%}"


def summary_figure(scenario, over_time, summary, metric="gdop", threshold=None, tracks=()):
    """What the epochs sum up to at each node: the best, median and worst
    value (each on its own scale), the share of the time with a fix, and
    the share below the threshold (when given); with the ground tracks."""
    from .timespan import epoch_texts

    def layer(values):
        return models.GdopMap(over_time.latitudes, over_time.longitudes, values, None,
                              over_time.continuous_longitudes)

    shown = models.METRIC_LABELS[metric]
    label = f"{shown} [m]"
    panels = [Panel(f"{name} {shown} over the epochs", layer(summary[name]), label=label)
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
                              f"{scenario.error_summary()}", panels, tracks or None)


def simulation_figure(scenario, emitter, simulation, local_map):
    """The simulated fixes of one emitter over the library's outlines and
    the GDOP map around it."""
    with _drawing():
        longitudes, latitudes, _, _ = _decimated(local_map)
        frame = Frame(longitudes, latitudes)
        figure, rect = _map_figure(frame)
        axes = frame.axes(figure, rect)
        chosen, logarithmic = contours.levels(local_map.gdop)
        artist = _draw_values(axes, frame, local_map, chosen, logarithmic)
        bar_rect, legend_rect = _beside(axes)
        _colour_bar(figure, artist, bar_rect, chosen, "GDOP [m]")
        converged = int(np.count_nonzero(simulation.converged))
        fix_style = {"marker": ".", "color": "black", "markersize": 1.5, "alpha": 0.35,
                     "linestyle": "none"}
        axes.plot(frame.x(simulation.longitudes), simulation.latitudes, transform=frame.data,
                  zorder=4, **fix_style)
        handles = [mlines.Line2D([], [], label=f"{converged} simulated fixes",
                                 **{**fix_style, "markersize": 5, "alpha": 1})]
        for number, (probability, outline) in enumerate(simulation.outlines.items()):
            lap = outline[: (len(outline) + 1) // 2]
            if not len(lap) or not np.all(np.isfinite(lap)):
                continue
            closed = np.vstack([lap, lap[:1]])
            style = {"color": "red", "linewidth": 1.4,
                     "linestyle": PROBABILITY_STYLES[number % len(PROBABILITY_STYLES)]}
            axes.plot(frame.x(closed[:, 0]), closed[:, 1], transform=frame.data, zorder=5,
                      **style)
            handles.append(mlines.Line2D([], [], label=f"{probability:.0%} ellipse", **style))
        marker = {"marker": "+", "color": "red", "markersize": 14, "linestyle": "none"}
        axes.plot(frame.x(emitter.longitude), emitter.latitude, transform=frame.data, zorder=6,
                  **marker)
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


def write_animation(stream, scenario, over_time, setups, metric="gdop", levels=None,
                    value_range=None, tracks=()):
    """The map at every epoch as the frames of a GIF (Pillow), one colour
    scale for all, the platforms' sub-points where they are at each epoch,
    nodes without a fix grey. setups: the Setup at each epoch."""
    from PIL import Image

    from .timespan import epoch_texts

    rows, columns = over_time.values.shape[1:]
    every = max(1, math.ceil(max(rows, columns) / LARGEST_ANIMATED_SIDE))
    longitudes = over_time.continuous_longitudes[::every]
    latitudes = over_time.latitudes[::every]
    stack = over_time.values[:, ::every, ::every]
    with _drawing():
        frame = Frame(longitudes, latitudes)
        figure, rect = _map_figure(frame, ANIMATION_DPI)
        axes = frame.axes(figure, rect)
        finite = stack[np.isfinite(stack) & (stack > 0)]
        if value_range is None and levels is None and finite.size:
            # A singular line at one epoch reaches far above what the rest
            # of the time shows: the scale stops at the 99th percentile and
            # its arrow holds the rest.
            value_range = (float(finite.min()), float(np.percentile(finite, 99)))
        chosen, logarithmic = contours.levels(stack, value_range, levels)
        if chosen is None:
            # Nothing to scale (no fix, or one value everywhere): one colour.
            middle = float(finite[0]) if finite.size else 1.0
            chosen, logarithmic = [0.5 * middle, 1.5 * middle], False
        palette = matplotlib.colormaps["viridis"].copy()
        palette.set_bad(HIDDEN_COLOUR)
        norm = colors.BoundaryNorm(chosen, palette.N, extend="both")
        mesh = axes.pcolormesh(frame.x(longitudes), latitudes, np.ma.masked_invalid(stack[0]),
                               shading="nearest", cmap=palette, norm=norm, transform=frame.data,
                               zorder=1)
        bar_rect, legend_rect = _beside(axes)
        _colour_bar(figure, mesh, bar_rect, chosen, f"{models.METRIC_LABELS[metric]} [m]")
        handles, _ = _draw_sites(axes, frame, scenario)
        handles += _draw_tracks(axes, frame, tracks)
        subpoints, = axes.plot([], [], transform=frame.data, zorder=5, **SUBPOINT_STYLE)
        handles.append(mlines.Line2D([], [], label="platform sub-points", **SUBPOINT_STYLE))
        handles += _draw_emitters(axes, frame, scenario, [])[0]
        handles.append(patches.Patch(facecolor=HIDDEN_COLOUR, edgecolor="0.4",
                                     label=NO_FIX_LABEL))
        _legend(figure, legend_rect, handles, False)
        heading = f"{scenario.model} {models.METRIC_LABELS[metric]}" + (
            f": {scenario.title}" if scenario.title else "")
        title = figure.suptitle("", fontsize=9, x=0.04, ha="left")
        frames, first = [], None
        for index, (utc, setup) in enumerate(zip(epoch_texts(over_time.epochs), setups)):
            mesh.set_array(np.ma.masked_invalid(stack[index]).ravel())
            points = np.array([subpoint(state[:3]) for state in setup.platforms])
            subpoints.set_data(frame.x(points[:, 0]), points[:, 1])
            title.set_text(f"{heading}\nepoch {index + 1} of {len(over_time.epochs)}: {utc}")
            figure.canvas.draw()
            image = Image.fromarray(np.asarray(figure.canvas.buffer_rgba())[..., :3])
            # One palette for every frame, so that colours do not flicker.
            if first is None:
                first = image.quantize(colors=255, dither=Image.Dither.NONE)
                frames.append(first)
            else:
                frames.append(image.quantize(palette=first, dither=Image.Dither.NONE))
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
        for axes, label in ((upper, "GDOP [m]"), (lower, "CEP50 [m]")):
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
