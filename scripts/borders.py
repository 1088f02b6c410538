"""Writes the country borders and the regional coastlines the pictures
draw, from Natural Earth (public domain) as the npm package world-atlas
(TopoJSON) carries them:

- python/velmora/data/borders-50m.json: the land borders of the 1:50m
  countries, an arc that two different countries share;
- python/velmora/data/coastlines-50m.npz and coastlines-10m.npz: the arcs
  of the 1:50m and 1:10m land, as the TopoJSON's quantized steps (int32
  "steps", "lengths" points per arc, "scale" and "translate" to degrees).

World maps take their coastlines from cartopy's GSHHS data instead (Debian
ships its crude level only).

    python3 scripts/borders.py [FOLDER holding world-atlas's JSON files]

Without an argument the files are taken from `npm pack world-atlas@2`."""

import json
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

import numpy as np

DATA = Path(__file__).resolve().parents[1] / "python" / "velmora" / "data"
OUTPUT = DATA / "borders-50m.json"


def topologies(argument, names):
    """The named world-atlas files, parsed."""
    if argument:
        return [json.loads((Path(argument) / name).read_text()) for name in names]
    with tempfile.TemporaryDirectory() as folder:
        name = subprocess.run(["npm", "pack", "world-atlas@2", "--silent"], cwd=folder, check=True,
                              capture_output=True, text=True).stdout.split()[-1]
        with tarfile.open(Path(folder) / name) as archive:
            return [json.load(archive.extractfile(f"package/{name}")) for name in names]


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


def write_coastlines(land, resolution):
    """The land's arcs as their quantized steps, compressed."""
    arcs = [np.asarray(arc, dtype=np.int32) for arc in land["arcs"]]
    path = DATA / f"coastlines-{resolution}.npz"
    np.savez_compressed(path, steps=np.concatenate(arcs),
                        lengths=np.array([len(arc) for arc in arcs], dtype=np.int32),
                        scale=np.array(land["transform"]["scale"]),
                        translate=np.array(land["transform"]["translate"]))
    print(f"wrote {path}: {len(arcs)} arcs, {sum(map(len, arcs))} points")


def main():
    world, land_50m, land_10m = topologies(sys.argv[1] if len(sys.argv) > 1 else None,
                                           ["countries-50m.json", "land-50m.json",
                                            "land-10m.json"])
    write_coastlines(land_50m, "50m")
    write_coastlines(land_10m, "10m")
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
