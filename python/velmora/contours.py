"""Contour levels, their labels and contour lines of a map, as the C++ API
chooses, writes and traces them (round levels that label distinctly; lines
joined across cells), and the distances of printouts. No matplotlib here."""

import numpy as np

from . import _library

# A picture is drawn from every k-th node beyond this many nodes per side:
# it cannot show more.
LARGEST_DRAWN_SIDE = 1200


def __getattr__(name):
    """The C++ API's LOG_SCALE_RATIO (a range of values wider than this
    factor is shown on a log scale) and LARGEST_TRACED_SIDE (lines are
    traced on at most this many nodes a side)."""
    if name in ("LOG_SCALE_RATIO", "LARGEST_TRACED_SIDE"):
        return getattr(_library.native(), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def levels(values, value_range=None, explicit=None):
    """(levels, logarithmic) for the finite positive values of a map (any
    shape): the explicit levels when given (sorted), else round numbers
    between the smallest and largest value (or value_range): 1, 2, 5 times
    powers of ten on a log scale when the values span more than a factor of
    ten, else evenly spaced round steps. None when there is nothing to
    show."""
    values = np.ascontiguousarray(values, dtype=np.float64).ravel()
    chosen, logarithmic = _library.native().contour_levels(
        values, None if value_range is None else tuple(value_range), list(explicit or []) or None)
    if not len(chosen):
        return None, False
    return [float(level) for level in chosen], logarithmic


def metres(value):
    """A level as its labels write it: the shortest form that holds its
    digits (levels are round numbers, so no two labels coincide)."""
    return _library.native().level_label(float(value))


def level_number(value, kilometres):
    """A level's number (value in m) as a scale in one unit writes it: in
    km when kilometres, else in m, thousands grouped, no unit."""
    return _library.native().level_number(float(value), bool(kilometres))


def distance(value):
    """A distance (m) as the printouts and titles give it: four digits, or
    whole kilometres from 10,000 km."""
    if abs(value) >= 1e7:
        return f"{value / 1000:,.0f} km"
    return f"{value / 1000:.4g} km" if abs(value) >= 1000 else f"{value:.4g} m"


def _axes(gdop_map):
    longitudes = gdop_map.continuous_longitudes
    return gdop_map.latitudes, gdop_map.longitudes if longitudes is None else longitudes


def lines(longitudes, latitudes, values, chosen):
    """(level, [n x 2 arrays of longitude, latitude]) for every level:
    contour lines through values[i, j] at latitudes[i] and the continuous
    longitudes[j], NaN nodes left out."""
    return _library.native().contour_lines(values, latitudes, longitudes, list(chosen or []))


def geojson(gdop_map, chosen, metric="gdop"):
    """The map's contour lines at the levels as GeoJSON text: one
    MultiLineString per level, cut at the antimeridian, its properties
    {"metric", "value", "unit"}."""
    latitudes, longitudes = _axes(gdop_map)
    return _library.native().contour_geojson(gdop_map.gdop, latitudes, longitudes,
                                             list(chosen or []), metric)
