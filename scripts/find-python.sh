#!/usr/bin/env bash
# Prints the path of a Python 3 that has what the command line needs (numpy,
# matplotlib, contourpy, cartopy with its offline coastlines, rasterio,
# sgp4, pandas, xarray, netCDF4 and scipy for studies, and pytest, shapely and
# skyfield when called with --tests) and the
# headers to build the extension for it, installing Debian's packages when
# none has.
# The python3 first on PATH may be a build without numpy, and PyPI is not
# reachable, so Debian's /usr/bin/python3 is the fallback.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
modules="numpy, matplotlib, contourpy, cartopy, rasterio, sgp4, pandas, xarray, netCDF4, scipy"
packages=(python3 python3-numpy python3-matplotlib python3-contourpy python3-cartopy
          python3-rasterio python3-sgp4 python3-pandas python3-xarray python3-netcdf4 python3-scipy
          python3-dev pybind11-dev)
if [ "${1:-}" = "--tests" ]; then
  modules="$modules, pytest, shapely, skyfield"
  packages+=(python3-pytest python3-shapely python3-skyfield)
fi

# Data rather than modules: GSHHS coastlines for cartopy, fonts for names
# in Chinese, Japanese and Korean.
if command -v dpkg-query >/dev/null 2>&1; then
  "$root/scripts/ensure-packages.sh" python-cartopy-data fonts-noto-cjk >&2
fi

for candidate in "${VELMORA_PYTHON:-}" python3 /usr/bin/python3; do
  [ -n "$candidate" ] || continue
  # The extension is built against the interpreter's headers.
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" -c "import sys, sysconfig, tomllib, os; import $modules
assert os.path.isfile(os.path.join(sysconfig.get_paths()['include'], 'Python.h'))" >/dev/null 2>&1; then
    command -v "$candidate"
    exit 0
  fi
done

"$root/scripts/ensure-packages.sh" "${packages[@]}" >&2
if /usr/bin/python3 -c "import tomllib; import $modules" >/dev/null 2>&1; then
  echo /usr/bin/python3
  exit 0
fi
echo "no Python 3.11 or later with $modules found (set VELMORA_PYTHON)" >&2
exit 1
