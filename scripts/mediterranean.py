"""Writes examples/studies/mediterranean.geojson, the Mediterranean Sea as
an area of interest: an outline drawn by hand round the basin over the
land about it (cut across the straits of Gibraltar, at 5.6 W, and the
Dardanelles), less Natural Earth's 1:50m countries (velmora.countries),
simplified to about 2 km; islands of more than 0.02 square degrees stay
as holes, sea polygons of less than 0.05 (lagoons) are left out.

    PYTHONPATH=python python3 scripts/mediterranean.py"""

import json
import sys
from pathlib import Path

from shapely.geometry import MultiPolygon, Polygon, mapping
from shapely.ops import unary_union

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
from velmora import countries  # noqa: E402

OUTPUT = ROOT / "examples" / "studies" / "mediterranean.geojson"
# (longitude, latitude), degrees: from Gibraltar's African side eastwards
# along Africa, up the Levant, west along Anatolia, across the
# Dardanelles' mouth, round the Balkans, Italy and France, and down Spain.
OUTLINE = [(-5.6, 35.0), (0.0, 34.5), (10.0, 33.0), (10.5, 30.5), (20.0, 30.0), (30.0, 30.5),
           (32.5, 30.5), (35.5, 31.0), (36.5, 33.0), (36.5, 36.5), (32.0, 37.5), (28.5, 37.8),
           (27.5, 39.5), (26.35, 39.95), (26.4, 40.3), (26.0, 41.2), (23.0, 41.3), (20.5, 41.5),
           (20.0, 42.5), (19.0, 43.0), (16.0, 44.5), (14.5, 45.8), (13.7, 46.0), (12.3, 45.8),
           (11.5, 44.5), (10.0, 44.8), (8.5, 44.6), (6.5, 44.0), (3.5, 43.8), (2.5, 42.5),
           (0.5, 41.5), (-1.5, 39.0), (-3.5, 37.3), (-5.6, 36.5)]
SIMPLIFY = 0.02  # degrees
SMALLEST_ISLAND, SMALLEST_SEA = 0.02, 0.05  # square degrees


def main():
    basin = Polygon(OUTLINE)
    land = unary_union([polygon for name in countries.names()
                        for polygon in (Polygon(shell, holes) for shell, holes in
                                        countries.country(name).polygons)
                        if polygon.intersects(basin)])
    sea = basin.difference(land).simplify(SIMPLIFY, preserve_topology=True)
    parts = [Polygon(part.exterior, [hole for hole in part.interiors
                                     if Polygon(hole).area >= SMALLEST_ISLAND])
             for part in getattr(sea, "geoms", [sea]) if part.area >= SMALLEST_SEA]
    geometry = json.loads(json.dumps(mapping(MultiPolygon(parts))),
                          parse_float=lambda text: round(float(text), 3))
    OUTPUT.write_text(json.dumps({"type": "Feature", "properties": {
        "name": "Mediterranean Sea",
        "source": "outline by hand less Natural Earth 1:50m countries (scripts/mediterranean.py)"},
        "geometry": geometry}, separators=(",", ":")) + "\n")
    points = sum(len(ring.coords) for part in parts for ring in [part.exterior, *part.interiors])
    print(f"wrote {OUTPUT}: {len(parts)} polygons, {points} points")


if __name__ == "__main__":
    main()
