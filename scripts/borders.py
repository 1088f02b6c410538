"""Writes the country borders and the regional coastlines the pictures
draw, from Natural Earth (public domain) as the npm package world-atlas
(TopoJSON) carries them:

- python/velmora/data/borders-50m.json: the land borders of the 1:50m
  countries, an arc that two different countries share;
- python/velmora/data/coastlines-50m.npz and coastlines-10m.npz: the arcs
  of the 1:50m and 1:10m land, as the TopoJSON's quantized steps (int32
  "steps", "lengths" points per arc, "scale" and "translate" to degrees);
- python/velmora/data/countries-50m.npz: the rings of the 1:50m countries
  (admin-0) for areas of interest, each ring whole and its longitudes
  unwrapped (a ring across the antimeridian runs past 180; Antarctica's,
  round the pole, is closed along the world-atlas's southern edge), as
  quantized steps from point to point over all the rings ("steps",
  "lengths" points per ring, "holes" 1 for a polygon's hole, "scale" and
  "translate"), and "countries": JSON of each country's names (Natural
  Earth's, and ISO 3166-1's from Debian's iso-codes by its numeric code,
  the name also turned about its comma) and its number of rings.

World maps take their coastlines from cartopy's GSHHS data instead (Debian
ships its crude level only).

    python3 scripts/borders.py [FOLDER holding world-atlas's JSON files]

Without an argument the files are taken from `npm pack world-atlas@2`."""

import json
import math
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

import numpy as np

DATA = Path(__file__).resolve().parents[1] / "python" / "velmora" / "data"
OUTPUT = DATA / "borders-50m.json"
ISO_3166 = Path("/usr/share/iso-codes/json/iso_3166-1.json")  # Debian's iso-codes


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


def ring_steps(topology, arcs):
    """A ring's quantized points, its arcs joined (~i for arc i reversed)
    and its longitudes unwrapped: no step longer than half the world."""
    points = []
    for index in arcs:
        arc = np.cumsum(np.asarray(topology["arcs"][index if index >= 0 else ~index],
                                   dtype=np.int64), axis=0)
        arc = arc if index >= 0 else arc[::-1]
        points.append(arc if not points else arc[1:])
    ring = np.concatenate(points)
    (sx, _), (tx, _) = topology["transform"]["scale"], topology["transform"]["translate"]
    turn = round(360 / sx)  # quantized steps round the world
    jumps = np.diff(ring[:, 0])
    ring[1:, 0] -= turn * np.cumsum(np.round(jumps / turn).astype(np.int64))
    if ring[0, 0] != ring[-1, 0]:  # round a pole: closed along the data's edge nearest it
        edge = 0 if ring[:, 1].mean() < turn / 4 else ring[:, 1].max()
        ring = np.vstack([ring, [[ring[-1, 0], edge], [ring[0, 0], edge], ring[0]]])
    lowest = ring[:, 0].min() * sx + tx
    if lowest < -180:  # the library takes longitudes in [-180, 360]
        ring[:, 0] += turn * math.ceil((-180 - lowest) / 360)
    return ring


def write_countries(world):
    """The countries' rings and names (see the module's note)."""
    iso = {entry["numeric"]: entry for entry in json.loads(ISO_3166.read_text())["3166-1"]}
    rings, holes, countries = [], [], []
    for country in world["objects"]["countries"]["geometries"]:
        if "arcs" not in country:
            continue
        polygons = [country["arcs"]] if country["type"] == "Polygon" else country["arcs"]
        for polygon in polygons:
            for k, arcs in enumerate(polygon):
                rings.append(ring_steps(world, arcs))
                holes.append(int(k > 0))
        entry = iso.get(country.get("id"), {})
        named = {"name": country["properties"]["name"]}
        for field, given in (("iso_a3", "alpha_3"), ("iso_name", "name"),
                             ("official_name", "official_name"), ("common_name", "common_name")):
            if given in entry:
                named[field] = entry[given]
        # "Korea, Republic of" is also "Republic of Korea", "Congo, The
        # Democratic Republic of the" "Democratic Republic of the Congo".
        if ", " in entry.get("name", ""):
            head, tail = entry["name"].split(", ", 1)
            named["long_name"] = f"{tail} {head}".removeprefix("The ").removeprefix("the ")
        countries.append({**named, "rings": sum(map(len, polygons))})
    points = np.concatenate(rings)
    path = DATA / "countries-50m.npz"
    np.savez_compressed(path, steps=np.diff(points, axis=0, prepend=[[0, 0]]).astype(np.int32),
                        lengths=np.array([len(ring) for ring in rings], dtype=np.int32),
                        holes=np.array(holes, dtype=np.uint8),
                        scale=np.array(world["transform"]["scale"]),
                        translate=np.array(world["transform"]["translate"]),
                        countries=np.array(json.dumps(countries, ensure_ascii=False)))
    print(f"wrote {path}: {len(countries)} countries, {len(rings)} rings, {len(points)} points")


def main():
    world, land_50m, land_10m = topologies(sys.argv[1] if len(sys.argv) > 1 else None,
                                           ["countries-50m.json", "land-50m.json",
                                            "land-10m.json"])
    write_coastlines(land_50m, "50m")
    write_coastlines(land_10m, "10m")
    write_countries(world)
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
