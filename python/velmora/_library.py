"""Finding and loading velmora's extension module, which binds the C++ API."""

import importlib.machinery
import importlib.util
import os
import sys
from pathlib import Path

NAME = "_native"


class LibraryNotFound(OSError):
    """The extension module is in none of the places searched."""


def candidates():
    """The places searched for the extension module, in order: the file
    VELMORA_EXTENSION names, else beside this package (an installed
    package), else the build directories of a checkout."""
    explicit = os.environ.get("VELMORA_EXTENSION")
    if explicit:
        return [Path(explicit)]
    package = Path(__file__).resolve().parent
    root = package.parent.parent
    folders = [package] + [root / build / "python" / "velmora" for build in ("build", "build-release")]
    return [folder / (NAME + suffix) for folder in folders
            for suffix in importlib.machinery.EXTENSION_SUFFIXES]


def load():
    """The extension module; LibraryNotFound if it is absent."""
    places = candidates()
    for place in places:
        if place.is_file():
            spec = importlib.util.spec_from_file_location(f"velmora.{NAME}", place)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            sys.modules[spec.name] = module
            return module
    raise LibraryNotFound(
        "cannot find velmora's extension module; looked in "
        + ", ".join(str(place) for place in places)
        + " (build it with 'cmake -S . -B build && cmake --build build', or set VELMORA_EXTENSION)")


_loaded = None


def native():
    """The extension module, loaded on first use."""
    global _loaded
    if _loaded is None:
        _loaded = load()
    return _loaded
