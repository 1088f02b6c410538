"""Pictures of maps, ellipses and error budgets (matplotlib, no display)."""

import math
import textwrap
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import colors, patches, ticker  # noqa: E402

from . import geodesy  # noqa: E402

FIGURE_SIZE = (9.0, 7.0)  # inches
DPI = 120

# A range of GDOP wider than this factor is coloured on a log scale.
LOG_SCALE_RATIO = 10.0


def subpoint(position):
    """Longitude and geodetic latitude (degrees) under an ECEF position (m)."""
    longitude, latitude, _ = geodesy.ecef_to_geodetic(np.asarray(position, dtype=float))
    return float(longitude), float(latitude)


def colour_scale(values):
    """Norm and contour levels for the finite values of the maps given."""
    finite = np.concatenate([v[np.isfinite(v)].ravel() for v in values])
    positive = finite[finite > 0]
    if positive.size == 0:
        return colors.Normalize(0, 1), None
    low, high = float(positive.min()), float(positive.max())
    if high <= low:
        return colors.Normalize(low * 0.99, high * 1.01), None
    if high / low > LOG_SCALE_RATIO:
        levels = np.geomspace(low, high, 16)
        return colors.LogNorm(low, high), levels
    levels = ticker.MaxNLocator(14).tick_values(low, high)
    return colors.Normalize(levels[0], levels[-1]), levels


def _metres(level):
    return f"{level:.0f} m" if level >= 100 else f"{level:.3g} m"


def _draw_map(axes, gdop_map, norm, levels):
    """Filled GDOP with labelled contour lines, and the area where a
    platform is not seen hatched; the line set (or None)."""
    longitudes, latitudes = _continuous(gdop_map), gdop_map.latitudes
    masked = np.ma.masked_invalid(gdop_map.gdop)
    _draw_hidden(axes, gdop_map)
    if min(masked.shape) < 2 or levels is None:
        image = axes.pcolormesh(longitudes, latitudes, masked, norm=norm, shading="nearest",
                                cmap="viridis")
        return image, None
    image = axes.contourf(longitudes, latitudes, masked, levels=levels, norm=norm, cmap="viridis",
                          extend="both")
    with warnings.catch_warnings():
        # A panel of a shared scale may hold none of the levels: no lines.
        warnings.simplefilter("ignore", UserWarning)
        lines = axes.contour(longitudes, latitudes, masked, levels=levels[::2], colors="black",
                             linewidths=0.6)
    axes.clabel(lines, fmt=_metres, fontsize=7)
    return image, lines


def _continuous(gdop_map):
    """The map's longitudes increasing eastwards (beyond 180 across the
    antimeridian), as the picture's axis runs."""
    if gdop_map.continuous_longitudes is not None:
        return gdop_map.continuous_longitudes
    return gdop_map.longitudes


HIDDEN_LABEL = "not visible: a platform below the elevation mask"


def _draw_hidden(axes, gdop_map):
    """Grey, hatched, where some platform is below the elevation mask."""
    if gdop_map.hidden is None or not np.any(gdop_map.hidden):
        return
    hidden = (gdop_map.hidden != 0).astype(float)
    longitudes, latitudes = _continuous(gdop_map), gdop_map.latitudes
    if min(hidden.shape) < 2:
        axes.pcolormesh(longitudes, latitudes, np.ma.masked_equal(hidden, 0), shading="nearest",
                        cmap=colors.ListedColormap(["0.8"]))
    else:
        axes.contourf(longitudes, latitudes, hidden, levels=[0.5, 1.5], colors=["0.82"],
                      hatches=["////"])
    axes.add_patch(patches.Rectangle((0, 0), 0, 0, facecolor="0.82", hatch="////",
                                     edgecolor="0.4", label=HIDDEN_LABEL))


def _colour_bar(figure, image, axes, levels, **options):
    """A colour bar in metres, ticked at every other contour level."""
    colour_bar = figure.colorbar(image, ax=axes, **options)
    colour_bar.set_label("GDOP [m]")
    if levels is not None:
        colour_bar.set_ticks(levels[::2])
        colour_bar.ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: _metres(v)))
        colour_bar.ax.yaxis.set_minor_locator(ticker.NullLocator())
    return colour_bar


def _frame(axes, gdop_map):
    axes.set_xlabel("longitude [°]")
    axes.set_ylabel("latitude [°]")
    longitudes = _continuous(gdop_map)
    middle = float(np.mean(gdop_map.latitudes)) if gdop_map.latitudes.size else 0.0
    # Degrees of longitude shrink with cos(latitude): keep the map to scale.
    axes.set_aspect(1 / max(math.cos(math.radians(middle)), 0.05))
    margin_lon = max(float(np.ptp(longitudes)) * 0.02, 0.01)
    margin_lat = max(float(np.ptp(gdop_map.latitudes)) * 0.02, 0.01)
    axes.set_xlim(longitudes.min() - margin_lon, longitudes.max() + margin_lon)
    axes.set_ylim(gdop_map.latitudes.min() - margin_lat, gdop_map.latitudes.max() + margin_lat)


def _near(axes, longitude):
    """The longitude a whole number of turns away that lies nearest the
    middle of the axes (a map across the antimeridian runs beyond 180)."""
    middle = sum(axes.get_xlim()) / 2
    return longitude + 360 * round((middle - longitude) / 360)


def _inside(axes, longitude, latitude):
    (x0, x1), (y0, y1) = axes.get_xlim(), axes.get_ylim()
    return x0 <= _near(axes, longitude) <= x1 and y0 <= latitude <= y1


def _mark_geometry(axes, scenario):
    """Stations and platform sub-points; those off the map are listed."""
    off_map = []
    for site, name in scenario.site_names.items():
        longitude, latitude, _ = scenario.setup.sites[site]
        marker = "^" if site == "station" else "*"
        if _inside(axes, longitude, latitude):
            axes.plot(_near(axes, longitude), latitude, marker, color="red", markersize=10,
                      markeredgecolor="white", label=f"{site}: {name}")
        else:
            off_map.append(f"{site} {name} ({longitude:.2f}, {latitude:.2f})")
    for name, state in zip(scenario.platform_names, scenario.setup.platforms):
        longitude, latitude = subpoint(state[:3])
        if _inside(axes, longitude, latitude):
            axes.plot(_near(axes, longitude), latitude, "X", color="orange", markersize=10,
                      markeredgecolor="black", label=f"sub-point of {name}")
        else:
            off_map.append(f"{name} sub-point ({longitude:.2f}, {latitude:.2f})")
    return off_map


# Outline colours by emitter, line styles by probability (in rising order).
OUTLINE_COLOURS = ["white", "magenta", "cyan", "orange", "red", "black"]
OUTLINE_STYLES = ["-", "--", ":", "-."]


def _draw_outlines(axes, outlines):
    """outlines: (emitter name, probability, 629 x 2 outline) triples; an
    empty or non-finite outline is left out."""
    emitters = list(dict.fromkeys(name for name, _, _ in outlines))
    probabilities = sorted({probability for _, probability, _ in outlines})
    for name, probability, outline in outlines:
        lap = outline[: (len(outline) + 1) // 2]
        if not len(lap) or not np.all(np.isfinite(lap)):
            continue
        colour = OUTLINE_COLOURS[emitters.index(name) % len(OUTLINE_COLOURS)]
        style = OUTLINE_STYLES[probabilities.index(probability) % len(OUTLINE_STYLES)]
        shift = _near(axes, lap[0, 0]) - lap[0, 0]
        axes.plot(np.append(lap[:, 0], lap[0, 0]) + shift, np.append(lap[:, 1], lap[0, 1]),
                  color=colour, linewidth=1.6, linestyle=style,
                  label=f"{name}: {probability:.0%} ellipse")


METRIC_LABELS = {"gdop": "GDOP", "cep50": "CEP50", "semimajor": "semi-major axis (50%)"}


def map_figure(scenario, gdop_map, ellipses, metric="gdop"):
    """The scenario's map with its geometry and ellipses; (figure, contour
    line set or None). ellipses: (emitter name, models.Ellipse) pairs."""
    figure, axes = plt.subplots(figsize=FIGURE_SIZE, dpi=DPI)
    norm, levels = colour_scale([gdop_map.gdop])
    image, lines = _draw_map(axes, gdop_map, norm, levels)
    colour_bar = _colour_bar(figure, image, axes, levels, shrink=0.85)
    colour_bar.set_label(f"{METRIC_LABELS[metric]} [m]")
    _frame(axes, gdop_map)
    off_map = _mark_geometry(axes, scenario)
    for emitter in scenario.emitters:
        if _inside(axes, emitter.longitude, emitter.latitude):
            axes.plot(_near(axes, emitter.longitude), emitter.latitude, "+", color="white",
                      markersize=12)
    _draw_outlines(axes, [(name, e.probability, e.outline) for name, e in ellipses])
    if axes.get_legend_handles_labels()[0]:
        axes.legend(loc="upper right", fontsize=7, framealpha=0.8)
    if off_map:
        axes.annotate("off the map: " + "; ".join(off_map), (0.01, 0.01),
                      xycoords="axes fraction", fontsize=7,
                      bbox={"facecolor": "white", "alpha": 0.8, "linewidth": 0})
    heading = f"{scenario.model} {METRIC_LABELS[metric]}" + (f": {scenario.title}" if scenario.title else "")
    axes.set_title(f"{heading}\n{textwrap.fill(scenario.error_summary(), 90)}", fontsize=9)
    return figure, lines


def budget_figure(scenario, full_map, source_maps):
    """The full map and the map of each error source on one colour scale."""
    panels = [("all sources", full_map), *source_maps.items()]
    columns = 2
    rows = (len(panels) + 1) // columns
    figure, grid = plt.subplots(rows, columns, figsize=(11, 4.5 * rows), dpi=DPI, squeeze=False)
    norm, levels = colour_scale([m.gdop for _, m in panels])
    image = None
    for axes, (name, gdop_map) in zip(grid.flat, panels):
        image, _ = _draw_map(axes, gdop_map, norm, levels)
        _frame(axes, gdop_map)
        axes.set_title(name, fontsize=9)
    for axes in list(grid.flat)[len(panels):]:
        axes.set_visible(False)
    _colour_bar(figure, image, grid.ravel().tolist(), levels, shrink=0.8)
    figure.suptitle(textwrap.fill(f"{scenario.model} error budget: {scenario.error_summary()}", 100),
                    fontsize=10)
    return figure


def write(figure, stream, format):
    """Draws the figure into an open binary stream as PNG or SVG."""
    figure.savefig(stream, format=format, dpi=DPI)


def close(figure):
    plt.close(figure)


def simulation_figure(scenario, emitter, simulation, local_map):
    """The simulated fixes of one emitter over the library's outlines and
    the GDOP map around it."""
    figure, axes = plt.subplots(figsize=FIGURE_SIZE, dpi=DPI)
    norm, levels = colour_scale([local_map.gdop])
    image, _ = _draw_map(axes, local_map, norm, levels)
    _colour_bar(figure, image, axes, levels, shrink=0.85)
    _frame(axes, local_map)
    converged = int(np.count_nonzero(simulation.converged))
    axes.plot(simulation.longitudes, simulation.latitudes, ".", color="black", markersize=1.5,
              alpha=0.35, label=f"{converged} simulated fixes")
    outlines = [(emitter.name, p, outline) for p, outline in simulation.outlines.items()]
    _draw_outlines(axes, outlines)
    axes.plot(emitter.longitude, emitter.latitude, "+", color="red", markersize=14,
              label="emitter")
    axes.legend(loc="upper right", fontsize=7, framealpha=0.8)
    axes.set_title(f"{scenario.model} fixes of {emitter.name}: {simulation.verdict}; RMS "
                   f"{simulation.rms:.4g} m against GDOP {simulation.gdop:.4g} m\n"
                   f"{textwrap.fill(simulation.reason, 90)}", fontsize=9)
    return figure
