"""Contour levels and lines of a map: round levels that label distinctly,
and lines traced with contourpy. No matplotlib here."""

import math

import numpy as np

# A range of values wider than this factor is shown on a log scale.
LOG_SCALE_RATIO = 10.0

# Contour lines are traced on at most this many nodes per side; a larger
# map is traced on every k-th node, which no line width can tell apart.
LARGEST_TRACED_SIDE = 2048

# A picture is drawn from every k-th node beyond this many nodes per side:
# it cannot show more.
LARGEST_DRAWN_SIDE = 1200


def _nice_step(span, count):
    """A step of 1, 2, 2.5 or 5 times a power of ten, near span / count."""
    raw = span / max(count, 1)
    power = 10.0 ** math.floor(math.log10(raw))
    for factor in (1, 2, 2.5, 5):
        if factor * power >= raw:
            return factor * power
    return 10 * power


def levels(values, value_range=None, explicit=None):
    """(levels, logarithmic) for the finite positive values of a map: the
    explicit levels when given (sorted), else round numbers between the
    smallest and largest value (or value_range): 1, 2, 5 times powers of
    ten on a log scale when the values span more than a factor of ten,
    else evenly spaced round steps. None when there is nothing to show."""
    finite = np.asarray(values)[np.isfinite(values)]
    positive = finite[finite > 0]
    if explicit:
        chosen = sorted(float(level) for level in explicit)
        return chosen, chosen[0] > 0 and chosen[-1] / chosen[0] > LOG_SCALE_RATIO
    if value_range is not None:
        low, high = (float(bound) for bound in value_range)
    elif positive.size:
        low, high = float(positive.min()), float(positive.max())
    else:
        return None, False
    if not high > low:
        return None, False
    if low > 0 and high / low > LOG_SCALE_RATIO:
        chosen = []
        for decade in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1):
            chosen += [factor * 10.0**decade for factor in (1, 2, 5)]
        chosen = [level for level in chosen if low <= level <= high]
        while len(chosen) > 16:
            chosen = chosen[::2]
        return chosen, True
    step = _nice_step(high - low, 10)
    first = math.ceil(low / step) * step
    chosen = list(np.arange(first, high + step / 2, step))
    chosen = [round(level, 12) for level in chosen if low <= level <= high]
    return (chosen, False) if len(chosen) >= 2 else (None, False)


def metres(value):
    """A level as its labels write it: the shortest form that holds its
    digits (levels are round numbers, so no two labels coincide)."""
    if value >= 1e6:
        return f"{value / 1000:,.0f} km" if value % 1000 == 0 else f"{value / 1000:,.4g} km"
    if value >= 1000:
        return f"{value / 1000:g} km"
    return f"{value:g} m"


def distance(value):
    """A distance (m) as the printouts and titles give it: four digits, or
    whole kilometres from 10,000 km."""
    if abs(value) >= 1e7:
        return f"{value / 1000:,.0f} km"
    return f"{value / 1000:.4g} km" if abs(value) >= 1000 else f"{value:.4g} m"


def traced(gdop_map):
    """The map's coordinates and values at the resolution lines are traced
    on: (continuous longitudes, latitudes, values)."""
    rows, columns = gdop_map.gdop.shape
    every = max(1, math.ceil(max(rows, columns) / LARGEST_TRACED_SIDE))
    longitudes = gdop_map.continuous_longitudes
    if longitudes is None:
        longitudes = gdop_map.longitudes
    return longitudes[::every], gdop_map.latitudes[::every], gdop_map.gdop[::every, ::every]


def lines(gdop_map, chosen):
    """(level, [n x 2 arrays of continuous longitude, latitude]) for every
    level: contour lines through the map's values, NaN nodes left out."""
    import contourpy

    longitudes, latitudes, values = traced(gdop_map)
    if min(values.shape) < 2 or not chosen:
        return []
    generator = contourpy.contour_generator(longitudes, latitudes, np.ascontiguousarray(values),
                                            line_type=contourpy.LineType.Separate)
    return [(level, generator.lines(level)) for level in chosen]
