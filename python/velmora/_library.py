"""Loading libvelmora.so and declaring its seven C functions to ctypes."""

import ctypes
import os
from pathlib import Path

_DOUBLES = ctypes.POINTER(ctypes.c_double)
_INTS = ctypes.POINTER(ctypes.c_int)
_D = ctypes.c_double

# Argument types of each export, in the order of velmora.h.
_SIGNATURES = {
    "GDOP_Matrix_2X1D": [_DOUBLES] * 5 + [_D] * 3 + [_INTS],
    "Error_Ellipse_2X1D": [_DOUBLES] * 5 + [_D] * 3 + [_INTS],
    "GDOP_Matrix_DTFO": [_DOUBLES] * 4 + [_D] * 7 + [_INTS],
    "Error_Ellipse_DTFO": [_DOUBLES] * 4 + [_D] * 7 + [_INTS],
    "GDOP_Matrix_2DFO": [_DOUBLES] * 4 + [_D] * 5 + [_INTS],
    "Error_Ellipse_2DFO": [_DOUBLES] * 4 + [_D] * 5 + [_INTS],
}


class LibraryNotFound(OSError):
    """libvelmora.so is in none of the places searched."""


def candidates():
    """The places searched for the shared library, in order."""
    explicit = os.environ.get("VELMORA_LIBRARY")
    if explicit:
        return [Path(explicit)]
    package = Path(__file__).resolve().parent
    root = package.parent.parent
    places = [package / "libvelmora.so"]
    places += sorted(package.glob("libvelmora.so.*"))
    places += [root / "build" / "libvelmora.so", root / "build-release" / "libvelmora.so"]
    return places


def load():
    """The library, with every export declared; LibraryNotFound if absent."""
    places = candidates()
    for place in places:
        if place.is_file():
            library = ctypes.CDLL(str(place))
            break
    else:
        raise LibraryNotFound(
            "cannot find libvelmora.so; looked in "
            + ", ".join(str(place) for place in places)
            + " (build it with 'cmake -S . -B build && cmake --build build', or set VELMORA_LIBRARY)"
        )
    for name, argtypes in _SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = _DOUBLES
    library.freeBuff.argtypes = [_DOUBLES]
    library.freeBuff.restype = None
    return library


_loaded = None


def library():
    """The library, loaded on first use."""
    global _loaded
    if _loaded is None:
        _loaded = load()
    return _loaded
