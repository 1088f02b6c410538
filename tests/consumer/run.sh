#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installed files
# only: C and C++ programs built with pkg-config and with
# find_package(velmora), and with PYTHON the Python package and its command. Usage: run.sh BUILD_DIR [PYTHON]
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$prefix/lib"
[ -d "$libdir" ] || libdir=$(dirname "$(find "$prefix" -name 'libvelmora.so' | head -n 1)")

for file in include/velmora.h include/velmora.hpp include/velmora/registry.hpp; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
for file in libvelmora.so libvelmora.so.1 libvelmora.a libvelmoracpp.so libvelmoracpp.a \
    pkgconfig/velmora.pc pkgconfig/velmora-cpp.pc cmake/velmora/velmoraConfig.cmake; do
  [ -e "$libdir/$file" ] || { echo "not installed: $libdir/$file"; exit 1; }
done
soname=$(objdump -p "$libdir/libvelmora.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libvelmora.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }

# The installed C library exports the names of its version script and
# nothing else.
cmake -DLIBRARY="$libdir/libvelmora.so" -DEXPORTS_MAP="$here/../../src/boundary/exports.map" \
  -P "$here/../check_exports.cmake"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror $(pkg-config --cflags velmora) "$here/consumer.c" -o "$work/c_consumer" \
  $(pkg-config --libs velmora) -lm -Wl,-rpath,"$libdir"
"$work/c_consumer"

# The C++ API through pkg-config, at C++17 and C++20, warnings as errors.
for standard in c++17 c++20; do
  # shellcheck disable=SC2046
  c++ -std=$standard -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags velmora-cpp) \
    "$here/consumer.cpp" -o "$work/cpp_consumer_$standard" $(pkg-config --libs velmora-cpp) \
    -Wl,-rpath,"$libdir"
  "$work/cpp_consumer_$standard"
done

# The Python package and its command: found without any environment
# variable, the extension beside the package.
if [ -n "${2:-}" ]; then
  printed=$(env -u VELMORA_EXTENSION "$prefix/bin/velmora" ellipse "$here/../../examples/2dfo.toml" -o "$work/out")
  grep -q "GDOP 723.759 m" <<<"$printed" || { echo "the installed command printed: $printed"; exit 1; }
  package=$(find "$prefix" -name __init__.py -path '*velmora*' | head -n 1)
  # The picture draws the borders shipped with the package.
  [ -f "$(dirname "$package")/data/borders-50m.json" ] || { echo "not installed: borders"; exit 1; }
  env -u VELMORA_EXTENSION "$prefix/bin/velmora" map "$here/../../examples/2dfo.toml" \
    -o "$work/out" --formats png,tif >/dev/null
  [ -s "$work/out/2dfo.png" ] && [ -s "$work/out/2dfo.tif" ] || { echo "no map from the installed command"; exit 1; }
  (cd "$work" && PYTHONPATH=$(dirname "$(dirname "$package")") \
    env -u VELMORA_EXTENSION "$2" -c "import velmora; print('python package', velmora.__file__)")
fi

# Both through find_package, the compiler at its default standard.
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/cpp_consumer"
"$work/cmake/c_consumer"
