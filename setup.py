"""The extension module of the Python package, built by CMake: setuptools
calls this for `pip wheel .`; the project's metadata is in pyproject.toml."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project for this interpreter and builds the
    extension target; the module lands where setuptools packs it."""

    def build_extension(self, extension):
        target = Path(self.get_ext_fullpath(extension.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_BUILD_EXAMPLES=OFF",
                        f"-DVELMORA_PYTHON={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "velmora_python",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
        built = next((build / "python" / "velmora").glob("_native*"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(built.read_bytes())


setup(ext_modules=[CMakeExtension("velmora._native")], cmdclass={"build_ext": CMakeBuild})
