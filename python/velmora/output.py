"""Result files: written whole or not at all.

Every file is first written under a temporary name in its directory and
renamed into place once complete, so a failure never leaves a partial file."""

import json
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


def write_outlines_csv(path, outlines):
    """outlines: (emitter name, probability, 629 x 2 array) triples."""
    with replacing(path) as stream:
        stream.write("emitter,probability,point,longitude_deg,latitude_deg\n")
        for name, probability, outline in outlines:
            for index, (longitude, latitude) in enumerate(outline):
                stream.write(f"{csv_text(name)},{probability:g},{index},"
                             f"{longitude:.12g},{latitude:.12g}\n")


def csv_text(text):
    """text as one CSV field, quoted when it must be."""
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n') else text


def outline_features(outlines):
    """Each outline as a GeoJSON polygon: its first lap, closed. An outline
    that is not finite (no fix possible there) becomes a feature without
    geometry."""
    features = []
    for name, probability, outline in outlines:
        ring = outline[: (len(outline) + 1) // 2]
        geometry = None
        if np.all(np.isfinite(ring)):
            coordinates = [[float(lon), float(lat)] for lon, lat in ring]
            coordinates.append(coordinates[0])
            geometry = {"type": "Polygon", "coordinates": [coordinates]}
        features.append({"type": "Feature", "geometry": geometry,
                         "properties": {"emitter": name, "probability": probability}})
    return features


def contour_features(levels, segments_per_level):
    """GDOP contour lines as GeoJSON MultiLineStrings, one per level (m)."""
    features = []
    for level, segments in zip(levels, segments_per_level):
        lines = [[[float(lon), float(lat)] for lon, lat in segment]
                 for segment in segments if len(segment) > 1]
        if lines:
            features.append({"type": "Feature",
                             "geometry": {"type": "MultiLineString", "coordinates": lines},
                             "properties": {"gdop_m": float(level)}})
    return features
