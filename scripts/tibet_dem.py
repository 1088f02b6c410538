#!/usr/bin/env python3
"""Writes examples/tibet-dem.tif: a small synthetic DEM of the Tibetan
plateau, 84-96 E and 27-36 N at 0.05 degree posts, heights above the
WGS 84 ellipsoid in whole metres (int16, deflate; about 40 KB).

Not survey data: a plateau at about 4,700 m with long east-west ridges
and basins of a few hundred metres, the Himalaya rising to about 7,000 m
along its southern edge and falling to the plains beyond, and the Qaidam
side lower to the north-east, made of smooth functions so that the file
is the same wherever it is written. Tagged VELMORA_HEIGHT_DATUM=ellipsoid,
as velmora.terrain.read_dem requires.

Usage: scripts/tibet_dem.py [output]   (default examples/tibet-dem.tif)
"""

import sys
from pathlib import Path

import numpy as np
import rasterio
from rasterio.transform import from_origin

WEST, EAST, SOUTH, NORTH, STEP = 84.0, 96.0, 27.0, 36.0, 0.05  # degrees


def heights(longitudes, latitudes):
    """Heights above the ellipsoid, m, at a grid of posts (degrees)."""
    lon, lat = np.meshgrid(longitudes, latitudes)
    plateau = 4700.0 + 250.0 * np.sin(np.radians(lat * 40.0)) * np.cos(np.radians(lon * 15.0))
    ridges = 350.0 * np.sin(np.radians((lat - 0.15 * (lon - 90.0)) * 120.0)) ** 2
    # The Himalaya: a crest along about 28 N, the plains to its south.
    crest = 28.0 + 0.08 * (lon - 90.0)
    himalaya = 2300.0 * np.exp(-((lat - crest) / 0.35) ** 2)
    plains = -4300.0 / (1.0 + np.exp((lat - (crest - 0.6)) / 0.15))
    # Lower towards the Qaidam basin in the north-east.
    qaidam = -1600.0 / (1.0 + np.exp(-((lat - 35.2) + 0.3 * (lon - 93.0)) / 0.4))
    return np.round(plateau + ridges + himalaya + plains + qaidam)


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "examples" / "tibet-dem.tif"
    columns = int(round((EAST - WEST) / STEP)) + 1
    rows = int(round((NORTH - SOUTH) / STEP)) + 1
    longitudes = WEST + STEP * np.arange(columns)
    latitudes = NORTH - STEP * np.arange(rows)
    values = heights(longitudes, latitudes).astype(np.int16)
    # Pixel centres on the posts: the grid's corner half a step beyond.
    profile = {"driver": "GTiff", "height": rows, "width": columns, "count": 1,
               "dtype": "int16", "crs": "EPSG:4326",
               "transform": from_origin(WEST - STEP / 2, NORTH + STEP / 2, STEP, STEP),
               "compress": "deflate", "predictor": 2}
    with rasterio.open(output, "w", **profile) as raster:
        raster.update_tags(VELMORA_HEIGHT_DATUM="ellipsoid",
                           SOURCE="synthetic, scripts/tibet_dem.py")
        raster.set_band_description(1, "height above the WGS 84 ellipsoid, m")
        raster.write(values, 1)
    print(f"{output}: {rows} x {columns} posts, {values.min()} to {values.max()} m")


if __name__ == "__main__":
    main()
