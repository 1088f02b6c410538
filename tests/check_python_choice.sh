#!/usr/bin/env bash
# Configuring without VELMORA_PYTHON passes over a python3 first on PATH
# that cannot import the package's dependencies and takes one that can;
# naming such an interpreter in VELMORA_PYTHON stops the configuration with
# one line that says what it lacks. Usage: check_python_choice.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# An interpreter without site-packages: numpy and the rest are missing.
printf '#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n' >"$work/bin/python3"
chmod +x "$work/bin/python3"

configure() {
  cmake -S "$source" -B "$work/build-$1" -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_EXAMPLES=OFF "${@:2}"
}

PATH="$work/bin:$PATH" configure path >"$work/path.log" 2>&1 ||
  { cat "$work/path.log"; echo "configuring with a bare python3 first on PATH failed"; exit 1; }
chosen=$(sed -n 's/^VELMORA_PYTHON_CHOSEN:INTERNAL=//p' "$work/build-path/CMakeCache.txt")
[ "$chosen" != "$work/bin/python3" ] && [ -n "$chosen" ] ||
  { echo "the package was built for '$chosen'"; exit 1; }

if configure named -DVELMORA_PYTHON="$work/bin/python3" >"$work/named.log" 2>&1; then
  echo "an interpreter without numpy was accepted as VELMORA_PYTHON"; exit 1
fi
grep -q "VELMORA_PYTHON=$work/bin/python3 lacks numpy" "$work/named.log" ||
  { cat "$work/named.log"; echo "the refusal does not say what is missing"; exit 1; }
echo "chose $chosen over a python3 without numpy; refused it when named"
