#!/usr/bin/env bash
# The exports' digests (map_digest.cpp) on one instruction set against the
# baseline's, bit for bit. Status 77 (skipped) where the processor lacks
# the set.
# Usage: check_digests.sh MAP_DIGEST SET [CASES]
set -euo pipefail
program=$1 set=$2 cases=${3:-3000}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
VELMORA_INSTRUCTION_SET=baseline "$program" "$folder/baseline.txt" "$cases"
status=0
VELMORA_INSTRUCTION_SET=$set "$program" "$folder/$set.txt" "$cases" || status=$?
[ "$status" -eq 0 ] || exit "$status"
cmp "$folder/baseline.txt" "$folder/$set.txt" ||
  { echo "$set gives other bits than the baseline" >&2; exit 1; }
echo "$set: $(wc -l <"$folder/$set.txt") digests as the baseline's"
