#!/usr/bin/env bash
# The x86-64 baseline rows of the map walk hold no VEX-encoded (AVX)
# instruction, so the library runs on any x86-64; the AVX2 rows do use
# 256-bit registers and the AVX-512 rows 512-bit ones, which shows that the
# check can see them. No AVX-512 lane value is handled outside those rows:
# a helper left out of line would take it from code of another instruction
# set.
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

# Rows of one instruction set that use registers of its width.
using() {
  local count=0
  while read -r address size; do
    if grep -q "$2" <<<"$(disassemble "$address" "$size")"; then count=$((count + 1)); fi
  done < <(rows "$1")
  echo "$count"
}
wide=$(using "rowOnAvx2<" '%ymm')
[ "$wide" -ge 9 ] || { echo "only $wide AVX2 rows use 256-bit registers" >&2; exit 1; }
widest=$(using "rowOnAvx512<" '%zmm')
[ "$widest" -ge 9 ] || { echo "only $widest AVX-512 rows use 512-bit registers" >&2; exit 1; }
outside=$(nm -C --defined-only "$binary" | grep -F Avx512Real | grep -vF -e rowOnAvx512 -e expectAvx512 || true)
if [ -n "$outside" ]; then
  echo "AVX-512 lane code outside the AVX-512 rows:" >&2
  head -n 5 <<<"$outside" >&2
  exit 1
fi
echo "$baseline baseline rows without VEX, $wide AVX2 rows with ymm and $widest AVX-512 rows with zmm registers"
