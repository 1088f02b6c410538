#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two applications
# against the installed files only: a C program with pkg-config, a C++
# program with find_package(velmora). Usage: run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$prefix/lib"
[ -d "$libdir" ] || libdir=$(dirname "$(find "$prefix" -name 'libvelmora.so' | head -n 1)")

for file in include/velmora.h include/velmora.hpp; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
for file in libvelmora.so libvelmora.so.1 libvelmora.a pkgconfig/velmora.pc cmake/velmora/velmoraConfig.cmake; do
  [ -e "$libdir/$file" ] || { echo "not installed: $libdir/$file"; exit 1; }
done
soname=$(objdump -p "$libdir/libvelmora.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libvelmora.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }

# The installed shared library exports the seven C functions and nothing else.
cmake -DLIBRARY="$libdir/libvelmora.so" \
  "-DEXPECTED=freeBuff;GDOP_Matrix_2X1D;Error_Ellipse_2X1D;GDOP_Matrix_DTFO;Error_Ellipse_DTFO;GDOP_Matrix_2DFO;Error_Ellipse_2DFO" \
  -P "$here/../check_exports.cmake"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror $(pkg-config --cflags velmora) "$here/consumer.c" -o "$work/c_consumer" \
  $(pkg-config --libs velmora) -lm -Wl,-rpath,"$libdir"
"$work/c_consumer"

cmake -S "$here" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cpp" >/dev/null
"$work/cpp/cpp_consumer"
