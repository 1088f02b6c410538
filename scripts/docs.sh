#!/usr/bin/env bash
# The documentation: the guide, the tutorials (their blocks run as the
# pages are built, and show the pictures this build made) and the C, C++
# and Python reference, built offline by Debian's Sphinx, Doxygen and
# Breathe with every warning an error.
#   scripts/docs.sh build [BUILD_DIR]   into BUILD_DIR/docs (default build/): open index.html
#   scripts/docs.sh serve [BUILD_DIR]   serves it on 127.0.0.1 (VELMORA_DOCS_PORT, 8001)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
command=${1:-}
buildDir=$(realpath -m "${2:-build}")
site="$buildDir/docs"
work="$buildDir/docs-work"
# Debian's Sphinx runs on Debian's interpreter, so the package is built for it.
python=/usr/bin/python3

# The extension module for $python, built (and its build directory
# configured) when needed: the build directory's own when it is configured
# for $python, else one of its own beside it. The pages' blocks and autodoc
# use it.
nativeExtension() {
  scripts/ensure-packages.sh cmake ninja-build g++ rapidjson-dev libfast-float-dev libfmt-dev \
    pybind11-dev python3-dev >&2
  "$root/scripts/find-python.sh" >/dev/null
  local extensionBuild="$buildDir"
  if [ -f "$buildDir/CMakeCache.txt" ] &&
     ! grep -qx "VELMORA_PYTHON:FILEPATH=$python" "$buildDir/CMakeCache.txt"; then
    extensionBuild="$buildDir/docs-extension"
  fi
  if [ ! -f "$extensionBuild/CMakeCache.txt" ]; then
    cmake -S . -B "$extensionBuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMORA_PYTHON="$python" >/dev/null
  fi
  cmake --build "$extensionBuild" --target velmora_python >/dev/null
  VELMORA_EXTENSION=$(ls "$extensionBuild"/python/velmora/_native*.so | head -n 1)
  export VELMORA_EXTENSION
}

build() {
  scripts/ensure-packages.sh python3-sphinx python3-sphinx-rtd-theme python3-myst-parser doxygen \
    python3-breathe
  nativeExtension
  rm -rf "$work"
  mkdir -p "$work/bin"
  # `velmora` in the pages' blocks: the command line of this build.
  cat >"$work/bin/velmora" <<COMMAND
#!/usr/bin/env bash
export VELMORA_EXTENSION="$VELMORA_EXTENSION" PYTHONPATH="$root/python"
exec "$python" -m velmora "\$@"
COMMAND
  chmod +x "$work/bin/velmora"
  export VELMORA_DOCS_WORK="$work" VELMORA_DOXYGEN_XML="$work/doxygen/xml"
  VELMORA_DOXYGEN_OUTPUT="$work/doxygen" doxygen docs/Doxyfile
  PYTHONDONTWRITEBYTECODE=1 "$python" -m sphinx -W --keep-going -q -b html -d "$work/doctrees" \
    -j 1 docs "$site"
  echo "docs: $site/index.html"
}

case "$command" in
  build)
    build
    ;;
  serve)
    [ -f "$site/index.html" ] || build
    port=${VELMORA_DOCS_PORT:-8001}
    echo "docs: http://127.0.0.1:$port/"
    exec "$python" -m http.server "$port" --bind 127.0.0.1 --directory "$site"
    ;;
  *)
    echo "usage: scripts/docs.sh build|serve [BUILD_DIR]" >&2
    exit 2
    ;;
esac
