#!/usr/bin/env bash
# The x86-64 baseline rows of the map walk hold no VEX-encoded (AVX)
# instruction, so the library runs on any x86-64; the AVX2 rows do use
# 256-bit registers, which shows that the check can see them.
# Usage: check_instruction_sets.sh BINARY
set -euo pipefail
binary=$1
[ "$(uname -m)" = x86_64 ] || { echo "not x86-64: one portable row per model, nothing to check"; exit 0; }

# Each row function: address and size, from the symbol table.
rows() {
  nm -C -S --defined-only "$binary" | grep -F "$1" | awk '{print $1, $2}'
}

disassemble() {
  local start=$((16#$1)) size=$((16#$2))
  objdump -d --no-show-raw-insn --start-address=$start --stop-address=$((start + size)) "$binary" |
    awk -F'\t' 'NF >= 2 {print $2}'
}

baseline=0
while read -r address size; do
  baseline=$((baseline + 1))
  code=$(disassemble "$address" "$size")
  vex=$(grep -E '^v|%ymm|%zmm' <<<"$code" || true)
  if [ -n "$vex" ]; then
    echo "a baseline row at 0x$address holds VEX-encoded instructions:" >&2
    head -n 5 <<<"$vex" >&2
    exit 1
  fi
done < <(rows "rowOnBaseline<")
[ "$baseline" -ge 9 ] || { echo "found $baseline baseline rows, expected 9 (3 models x 3 outputs)" >&2; exit 1; }

wide=0
while read -r address size; do
  code=$(disassemble "$address" "$size")
  if grep -q '%ymm' <<<"$code"; then wide=$((wide + 1)); fi
done < <(rows "rowOnAvx2<")
[ "$wide" -ge 9 ] || { echo "only $wide AVX2 rows use 256-bit registers" >&2; exit 1; }
echo "$baseline baseline rows without VEX, $wide AVX2 rows with ymm registers"
