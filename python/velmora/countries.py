"""Countries as areas of interest: Natural Earth's 1:50m admin-0 countries
(public domain, bundled as data/countries-50m.npz by scripts/borders.py),
each as the polygon rings the C++ API's AreaMask takes.

    velmora.countries.country("Italy").rings   # ((longitude, latitude), ...) per ring

A country is named as Natural Earth names it ("Italy", "Dem. Rep.
Congo"), by its ISO 3166-1 alpha-3 code ("ITA") or by ISO 3166-1's name,
official name or common name ("Russian Federation", "Italian Republic"),
or its name turned about its comma ("Korea, Republic of": "Republic of
Korea"), in any case. Its rings are whole: one across the antimeridian runs past
180 degrees east (Fiji's, Russia's Chukotka), Antarctica's goes round the
pole; holes (Lesotho in South Africa, San Marino and the Vatican in
Italy) are rings of their own, and the even-odd rule of the mask leaves
them out."""

import dataclasses
import difflib
import functools
import json
from pathlib import Path

import numpy as np

from .checks import InputError, describe

DATA = Path(__file__).resolve().parent / "data" / "countries-50m.npz"
# The fields a country may be named by, Natural Earth's name first.
NAME_FIELDS = ("name", "iso_a3", "iso_name", "official_name", "common_name", "long_name")
NEAREST = 5  # names suggested for one that names no country


@dataclasses.dataclass(frozen=True)
class Country:
    """A country: its names (NAME_FIELDS, those it has), its rings
    ((longitude, latitude) in degrees, closed) and which of them are a
    polygon's holes."""

    names: dict
    rings: tuple
    holes: tuple

    @property
    def name(self):
        return self.names["name"]

    @property
    def polygons(self):
        """The polygons: each (shell, holes), the holes a list of rings."""
        polygons = []
        for ring, hole in zip(self.rings, self.holes):
            if hole:
                polygons[-1][1].append(ring)
            else:
                polygons.append((ring, []))
        return polygons


@functools.lru_cache(maxsize=1)
def _table():
    """Every country's names and the slices of its rings, and all the points."""
    with np.load(DATA) as archive:
        points = (np.cumsum(archive["steps"].astype(np.int64), axis=0) * archive["scale"] +
                  archive["translate"])
        lengths, holes = archive["lengths"], archive["holes"]
        entries = json.loads(str(archive["countries"]))
    ends = np.cumsum(lengths)
    bounds = list(zip((ends - lengths).tolist(), ends.tolist()))
    countries, first = [], 0
    for entry in entries:
        count = entry.pop("rings")
        countries.append((entry, bounds[first:first + count],
                          tuple(bool(h) for h in holes[first:first + count])))
        first += count
    return points, countries


@functools.lru_cache(maxsize=1)
def _by_name():
    """Each accepted name, folded to lower case, and its country's number:
    Natural Earth's names first, then the others where they name no
    other country."""
    _, countries = _table()
    index = {}
    for field in NAME_FIELDS:
        for number, (names, _, _) in enumerate(countries):
            if field in names:
                index.setdefault(names[field].casefold(), number)
    return index


def names():
    """Natural Earth's name of every country, sorted."""
    return sorted(names["name"] for names, _, _ in _table()[1])


def country(name, field="area.country"):
    """The Country of a name (see the module's note); an InputError naming
    `field` with the nearest names when it names none."""
    if not isinstance(name, str):
        raise InputError(f"{field} must be a country's name, got {describe(name)}")
    number = _by_name().get(name.strip().casefold())
    if number is None:
        spelled = {names[f].casefold(): names["name"] for names, _, _ in _table()[1]
                   for f in NAME_FIELDS if f in names}
        nearest = list(dict.fromkeys(spelled[m] for m in difflib.get_close_matches(
            name.strip().casefold(), spelled, n=3 * NEAREST, cutoff=0.6)))[:NEAREST]
        hint = f"; nearest: {', '.join(nearest)}" if nearest else ""
        raise InputError(f"{field} {describe(name)} is not a Natural Earth country{hint}")
    points, countries = _table()
    names, bounds, holes = countries[number]
    rings = tuple(tuple(map(tuple, points[start:end].tolist())) for start, end in bounds)
    return Country(dict(names), rings, holes)
