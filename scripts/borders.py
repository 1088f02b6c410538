"""Writes python/velmora/data/borders-50m.json, the country borders the
pictures draw: the land borders of Natural Earth's 1:50m countries (public
domain), as the npm package world-atlas (TopoJSON) carries them. A border
is an arc that two different countries share; coastlines come from
cartopy's GSHHS data instead.

    python3 scripts/borders.py [countries-50m.json]

Without an argument the file is taken from `npm pack world-atlas@2`."""

import json
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

OUTPUT = Path(__file__).resolve().parents[1] / "python" / "velmora" / "data" / "borders-50m.json"


def topology(argument):
    if argument:
        return json.loads(Path(argument).read_text())
    with tempfile.TemporaryDirectory() as folder:
        name = subprocess.run(["npm", "pack", "world-atlas@2", "--silent"], cwd=folder, check=True,
                              capture_output=True, text=True).stdout.split()[-1]
        with tarfile.open(Path(folder) / name) as archive:
            return json.load(archive.extractfile("package/countries-50m.json"))


def arcs_of(geometry):
    """The arc indices of a Polygon or MultiPolygon, ~i standing for i."""
    rings = geometry["arcs"] if geometry["type"] == "Polygon" else [
        ring for polygon in geometry["arcs"] for ring in polygon]
    return {index if index >= 0 else ~index for ring in rings for index in ring}


def decoded(topology, arc):
    """An arc's points in degrees: delta-decoded, then un-quantised."""
    (sx, sy), (tx, ty) = topology["transform"]["scale"], topology["transform"]["translate"]
    x = y = 0
    points = []
    for dx, dy in arc:
        x, y = x + dx, y + dy
        points.append([round(x * sx + tx, 3), round(y * sy + ty, 3)])
    return points


def main():
    world = topology(sys.argv[1] if len(sys.argv) > 1 else None)
    countries = [g for g in world["objects"]["countries"]["geometries"] if "arcs" in g]
    owners = {}
    for number, country in enumerate(countries):
        for arc in arcs_of(country):
            owners.setdefault(arc, set()).add(number)
    borders = [decoded(world, world["arcs"][arc]) for arc, owned in sorted(owners.items())
               if len(owned) > 1]
    OUTPUT.write_text(json.dumps({
        "source": "Natural Earth 1:50m countries (public domain), from world-atlas 2 (TopoJSON)",
        "lines": borders}, separators=(",", ":")) + "\n")
    print(f"wrote {OUTPUT}: {len(borders)} borders, {sum(map(len, borders))} points")


if __name__ == "__main__":
    main()
