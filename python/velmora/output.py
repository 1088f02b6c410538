"""Result files: written whole or not at all.

Every file is first written under a temporary name in its directory and
renamed into place once complete, so a failure never leaves a partial file."""

import json
import math
import os
import tempfile
from contextlib import contextmanager
from pathlib import Path

import numpy as np


def _file_mode():
    """The mode a newly created file gets under the process's umask."""
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


@contextmanager
def replacing(path, mode="w"):
    """An open temporary file that becomes `path` when the block succeeds."""
    path = Path(path)
    descriptor, temporary = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        # mkstemp makes the file private; results are ordinary files.
        os.chmod(temporary, _file_mode())
        with os.fdopen(descriptor, mode) as stream:
            yield stream
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_map_csv(path, gdop_map):
    """One line per node: latitude, longitude (degrees), GDOP (m)."""
    latitudes, longitudes = np.meshgrid(gdop_map.latitudes, gdop_map.longitudes, indexing="ij")
    table = np.column_stack([latitudes.ravel(), longitudes.ravel(), gdop_map.gdop.ravel()])
    with replacing(path) as stream:
        stream.write("latitude_deg,longitude_deg,gdop_m\n")
        np.savetxt(stream, table, fmt=["%.12g", "%.12g", "%.9g"], delimiter=",")


def write_npy(path, array):
    with replacing(path, "wb") as stream:
        np.save(stream, array)


def write_geojson(path, features):
    with replacing(path) as stream:
        json.dump({"type": "FeatureCollection", "features": features}, stream, allow_nan=False)
        stream.write("\n")


def write_outlines_csv(path, ellipses):
    """The outline points of every ellipse that has one (longitudes in
    [-180, 180]); ellipses: (emitter name, models.Ellipse) pairs."""
    with replacing(path) as stream:
        stream.write("emitter,probability,point,longitude_deg,latitude_deg\n")
        for name, ellipse in ellipses:
            if not ellipse.has_outline:
                continue
            for index, (longitude, latitude) in enumerate(ellipse.outline):
                longitude = (longitude + 180.0) % 360.0 - 180.0 if abs(longitude) > 180 else longitude
                stream.write(f"{csv_text(name)},{ellipse.probability:g},{index},"
                             f"{longitude:.12g},{latitude:.12g}\n")


def csv_text(text):
    """text as one CSV field, quoted when it must be."""
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n') else text


def outline_features(ellipses):
    """Each ellipse as a GeoJSON feature (RFC 7946): its rings as a Polygon,
    or a MultiPolygon where it crosses the antimeridian, counter-clockwise
    and in [-180, 180]; its numbers as properties. An ellipse without an
    outline is a feature without geometry, with the reason why.

    ellipses: (emitter name, models.Ellipse) pairs."""
    features = []
    for name, ellipse in ellipses:
        rings = [[[float(lon), float(lat)] for lon, lat in ring] for ring in ellipse.rings]
        geometry = None
        if len(rings) == 1:
            geometry = {"type": "Polygon", "coordinates": rings}
        elif rings:
            geometry = {"type": "MultiPolygon", "coordinates": [[ring] for ring in rings]}
        properties = {"emitter": name, "probability": ellipse.probability}
        properties.update(_finite({"semiMajor": ellipse.semi_major, "semiMinor": ellipse.semi_minor,
                                   "orientation": ellipse.orientation, "cep50": ellipse.cep50}))
        if ellipse.problem:
            properties["problem"] = ellipse.problem
        features.append({"type": "Feature", "geometry": geometry, "properties": properties})
    return features


def _finite(numbers):
    """The numbers that JSON can hold (None for NaN)."""
    return {name: float(value) if math.isfinite(value) else None for name, value in numbers.items()}


def wrapped_lines(points):
    """A line of (longitude, latitude) points whose longitudes run on
    continuously (beyond 180 east of the antimeridian), as lines in
    [-180, 180]: cut where it crosses the antimeridian, the crossing
    interpolated on both sides."""
    lines, current, previous = [], [], None
    for longitude, latitude in points:
        turn = math.floor((longitude + 180) / 360)
        if previous is not None:
            last_longitude, last_latitude, last_turn = previous
            while last_turn != turn:
                east = turn > last_turn
                boundary = 360 * last_turn + (180 if east else -180)
                fraction = (boundary - last_longitude) / (longitude - last_longitude)
                crossing = last_latitude + fraction * (latitude - last_latitude)
                current.append([180.0 if east else -180.0, crossing])
                lines.append(current)
                last_turn += 1 if east else -1
                current = [[-180.0 if east else 180.0, crossing]]
        current.append([longitude - 360 * turn, latitude])
        previous = (longitude, latitude, turn)
    if current:
        lines.append(current)
    # A line needs two distinct points; repeated points say nothing.
    distinct = [[point for n, point in enumerate(line) if n == 0 or point != line[n - 1]]
                for line in lines]
    return [line for line in distinct if len(line) > 1]


def contour_features(levels, segments_per_level):
    """GDOP contour lines as GeoJSON MultiLineStrings, one per level (m),
    in [-180, 180] and cut at the antimeridian."""
    features = []
    for level, segments in zip(levels, segments_per_level):
        lines = [[[float(lon), float(lat)] for lon, lat in part]
                 for segment in segments if len(segment) > 1
                 for part in wrapped_lines(segment)]
        if lines:
            features.append({"type": "Feature",
                             "geometry": {"type": "MultiLineString", "coordinates": lines},
                             "properties": {"gdop_m": float(level)}})
    return features
