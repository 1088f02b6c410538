"""Countries as areas of interest: the library's mask of a country's rings
against shapely's containment of its polygons (shells with their holes),
across the antimeridian and round enclaves, and the names a country goes
by."""

import numpy as np
import pytest
from shapely.geometry import Point, Polygon

import velmora
from velmora import _library, countries, models
from worked import EXAMPLES

try:  # shapely 2
    from shapely import contains_xy as contains
except ImportError:  # shapely 1.8
    from shapely.vectorized import contains

# (country, map area (latStart, latEnd, lonStart, lonEnd), step, what the case shows)
MASKS = [
    ("Fiji", (-21.0, -12.0, 176.0, 182.0), 0.02, "islands on both sides of the antimeridian"),
    ("Russia", (62.0, 71.0, 170.0, 194.0), 0.1, "Chukotka across the antimeridian"),
    ("South Africa", (-35.0, -22.0, 16.0, 33.0), 0.1, "Lesotho, an enclave: a hole"),
    ("Italy", (43.85, 44.0, 12.35, 12.6), 0.004, "San Marino, an enclave: a hole"),
    ("Italy", (36.0, 47.5, 6.0, 19.0), 0.05, "islands and a peninsula"),
]


@pytest.mark.parametrize("name, area, step, shows", MASKS, ids=[case[3] for case in MASKS])
def test_a_country_mask_holds_the_nodes_inside_its_polygons(name, area, step, shows):
    country = countries.country(name)
    grid = models.grid(area, step)
    inside = _library.native().AreaMask.of(grid, country.rings, "area").inside
    polygons = [Polygon(shell, holes) for shell, holes in country.polygons]
    latitudes, longitudes = np.asarray(grid.latitudes), np.asarray(grid.output_longitudes)
    lon, lat = np.meshgrid(longitudes, latitudes)

    def contained(shapes):
        return np.logical_or.reduce([contains(shape, lon + turn, lat) for shape in shapes
                                     for turn in (0.0, 360.0, -360.0)])

    expected = contained(polygons)
    shells = contained([Polygon(p.exterior) for p in polygons if p.interiors] or polygons)
    # A node on an edge may count either way: every disagreement lies on one.
    for row, column in zip(*np.nonzero(inside != expected)):
        node = Point(longitudes[column], latitudes[row])
        assert min(p.boundary.distance(node) for p in polygons) < 1e-9, (name, node)
    assert inside.sum() > 0 and abs(int(inside.sum()) - int(expected.sum())) <= 2
    if "hole" in shows:
        assert (shells & ~inside).sum() > 10, "the case needs nodes in the hole"
    if "antimeridian" in shows:
        east, west = longitudes > 0, longitudes < 0
        assert inside[:, east].any() and inside[:, west].any()


@pytest.mark.parametrize("given, expected", [
    ("Italy", "Italy"), ("italy", "Italy"), (" ITALY ", "Italy"), ("ITA", "Italy"),
    ("Italian Republic", "Italy"), ("Russian Federation", "Russia"), ("rus", "Russia"),
    ("Dem. Rep. Congo", "Dem. Rep. Congo"), ("COD", "Dem. Rep. Congo"),
    ("Congo", "Congo"), ("United States", "United States of America"),
    ("Democratic Republic of the Congo", "Dem. Rep. Congo"), ("Republic of Korea", "South Korea"),
])
def test_a_country_goes_by_its_natural_earth_and_iso_names(given, expected):
    assert countries.country(given).name == expected
    assert countries.country(given).rings == countries.country(expected).rings


@pytest.mark.parametrize("given, nearest", [
    ("Itlay", "Italy"), ("Frnace", "France"),
    ("Cote d'Ivoire", "Côte d'Ivoire"), ("Suth Afrika", "South Africa"),
])
def test_a_name_of_no_country_gives_the_nearest_names(given, nearest):
    with pytest.raises(velmora.InputError) as raised:
        countries.country(given)
    message = str(raised.value)
    assert message.startswith(f'area.country "{given}" is not a Natural Earth country; nearest: ')
    assert nearest in message.split("nearest: ")[1].split(", ")


def test_a_study_over_a_country_takes_the_figure_over_its_nodes():
    study = velmora.study(EXAMPLES / "kepler-2dfo.toml", {"errors.sigmaFreq": [0.1]},
                          metric="cep50", area={"country": "italy"})
    grid = models.grid((43.0, 47.0, 7.0, 13.0), 0.05)
    mask = _library.native().AreaMask.of(grid, countries.country("Italy").rings, "area")
    assert study["nodes"].item() == mask.nodes
    assert study.attrs["area"] == "Italy"
    assert "over Italy" in study["figure"].attrs["long_name"]
