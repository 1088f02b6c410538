"""The emitter on terrain: a DEM GeoTIFF read into the C++ API's Terrain,
which interpolates its heights bilinearly at every map node and fix.

    terrain = read_dem("examples/tibet-dem.tif")
    terrain.height_at(90.0, 31.0)          # m above the ellipsoid

The GeoTIFF: one band of heights in metres on a longitude-latitude grid
(a geographic CRS in degrees, north up, no rotation), nodata nowhere
inside the area used. Its heights must be above the ellipsoid, and the
file must say so, by either
  - the tag VELMORA_HEIGHT_DATUM=ellipsoid (GDAL metadata: ``gdal_edit.py
    -mo VELMORA_HEIGHT_DATUM=ellipsoid dem.tif``), or
  - a vertical CRS that is ellipsoidal (a 3D geographic CRS such as
    EPSG:4979).
A file whose vertical CRS is a geoid's ("heights above sea level") has
the geoid undulation N added to each post's height H, h = H + N, where
PROJ can do so offline: for EGM96 (EPSG:5773) from Debian's proj-data grid
egm96_15.gtx. Any other geoid without an installed grid (EGM2008 has
none in Debian), and a tag that names another datum, is refused in one
line saying the datum. A file that says nothing of its datum is refused
too, since most DEMs hold geoid heights.
"""

import re
from pathlib import Path

import numpy as np

from . import _library, checks
from .checks import InputError

DATUM_TAG = "VELMORA_HEIGHT_DATUM"
ELLIPSOID = "ellipsoid"


def _vertical_datum(crs):
    """The vertical datum a CRS names ('' for none), and whether it is
    ellipsoidal heights."""
    wkt = crs.to_wkt()
    vertical = re.search(r'(?:VERT_CS|VERTCRS)\["([^"]*)"', wkt)
    if vertical:
        datum = re.search(r'(?:VERT_DATUM|VDATUM|VERTICALDATUM)\["([^"]*)"', wkt)
        return (datum.group(1) if datum else vertical.group(1)), False
    if crs.is_geographic and re.search(r'AXIS\["[^"]*(?:height|Height)[^"]*"', wkt):
        return "ellipsoidal height", True
    return "", False


def _geoid_conversion(crs, where, datum):
    """The PROJ transformation of a geoid's heights to the ellipsoid's
    (h = H + N), or an InputError saying there is none offline."""
    from pyproj import Transformer
    from pyproj.exceptions import ProjError

    try:
        # No ballpark: without the geoid's grid PROJ would keep H as h.
        return Transformer.from_crs(crs.to_wkt(), "EPSG:4979", always_xy=True,
                                    allow_ballpark=False)
    except ProjError:
        raise InputError(f"{where} holds heights of the vertical datum {datum} (a geoid: heights "
                         f"above sea level), and no grid of its undulation is installed to "
                         f"convert them: heights above the ellipsoid are needed") from None


def read_dem(path, field="surface.dem"):
    """The DEM in a GeoTIFF, checked (see the module's text).

    Parameters
    ----------
    path : str or pathlib.Path
        The GeoTIFF: one band of heights, m, on a north-up longitude-latitude
        grid, its height datum declared.
    field : str
        The scenario field that names the file, for the messages.

    Returns
    -------
    Terrain
        The native Terrain (heights above the ellipsoid, m), its `path` the
        file's and its `posts` the heights as read.

    Raises
    ------
    InputError
        In one line naming `field`: a file that cannot be read, more than one
        band, a rotated or non-geographic grid, heights of an undeclared or
        unconvertible datum.
    """
    import rasterio

    path = Path(path)
    where = f"{field} ({checks.describe(str(path))})"
    try:
        raster = rasterio.open(path)
    except rasterio.errors.RasterioIOError as error:
        raise InputError(f"{where} cannot be read as a GeoTIFF: {str(error).splitlines()[0]}") \
            from None
    with raster:
        if raster.count != 1:
            raise InputError(f"{where} must hold 1 band of heights, got {raster.count}")
        if raster.crs is None or not raster.crs.is_geographic:
            got = raster.crs.to_string() if raster.crs is not None else "none"
            raise InputError(f"{where} must be on a longitude-latitude grid (a geographic CRS "
                             f"in degrees), got CRS {got}")
        datum, ellipsoidal = _vertical_datum(raster.crs)
        tag = raster.tags().get(DATUM_TAG)
        if tag is not None and tag.strip().lower() != ELLIPSOID:
            raise InputError(f"{where} holds heights above {tag} ({DATUM_TAG}): heights above "
                             f"the ellipsoid are needed (add the geoid undulation first)")
        geoid = _geoid_conversion(raster.crs, where, datum) if datum and not ellipsoidal else None
        if tag is None and not ellipsoidal and geoid is None:
            raise InputError(f"{where} does not say its height datum: heights above the "
                             f"ellipsoid are needed; once they are, tag the file "
                             f"{DATUM_TAG}={ELLIPSOID}")
        t = raster.transform
        if t.b != 0 or t.d != 0 or not t.a > 0 or t.e == 0:
            raise InputError(f"{where} must be a north-up grid without rotation, got the "
                             f"transform {tuple(t)[:6]}")
        heights = raster.read(1, masked=True).astype(float).filled(np.nan)
    if t.e > 0:  # rows from the south
        heights = heights[::-1]
    north = t.f + t.e / 2 if t.e < 0 else t.f + t.e * (heights.shape[0] - 0.5)
    if geoid is not None:
        rows, columns = heights.shape
        longitudes = np.broadcast_to(t.c + t.a * (np.arange(columns) + 0.5), heights.shape)
        latitudes = np.broadcast_to(north - abs(t.e) * np.arange(rows)[:, None], heights.shape)
        heights = np.asarray(geoid.transform(longitudes, latitudes, heights)[2]).reshape(
            heights.shape)
    with checks.native_errors():
        terrain = _library.native().Terrain(t.c + t.a / 2, north, t.a, abs(t.e), heights, field)
    terrain.path = path
    terrain.posts = heights  # for checks that interpolate on their own
    return terrain
