#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing.
# Quiet when everything is present; needs root (or sudo) otherwise.
set -euo pipefail

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
runAsRoot=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    runAsRoot=(sudo)
  else
    echo "missing Debian packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${runAsRoot[@]}" apt-get update -qq
"${runAsRoot[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
