#!/usr/bin/env bash
# Times cleavora-split against the same splits done with openpyxl and with
# SheetJS, side by side, on generated workbooks, and prints the ratios.
#   bench/peers/run_peers.sh BUILD_DIR [--quick]
# --quick divides the row counts by 20 for a trial run. The workbooks are
# made once and kept in BUILD_DIR/bench-peers.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="$(cd "${1:?usage: run_peers.sh BUILD_DIR [--quick]}" && pwd)"
SCALE=1
[[ "${2:-}" == "--quick" ]] && SCALE=20
SPLIT="$BUILD_DIR/bin/cleavora-split"
PYTHON=/usr/bin/python3
WORK="$BUILD_DIR/bench-peers/scale-$SCALE"

[[ -x "$SPLIT" ]] || { echo "missing $SPLIT: build first" >&2; exit 1; }
"$PYTHON" -c "import openpyxl" || { echo "python3-openpyxl is needed" >&2; exit 1; }
if [[ ! -d "$HERE/../node_modules/xlsx" ]]; then
  (cd "$HERE/.." && npm ci --no-audit --no-fund --silent)
fi

echo "Generating workbooks in $WORK (once)..."
"$PYTHON" "$HERE/gen_workbooks.py" "$WORK" "$SCALE"

now() { date +%s%N; }
# run NAME OUTDIR COMMAND...: prints seconds, leaves the pieces in OUTDIR.
run() {
  local out="$1"; shift
  rm -rf "$out"; mkdir -p "$out"
  local t0 t1; t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$(( (t1 - t0) / 1000000 ))"
}

printf '\n%-34s %7s %10s %10s %10s %9s %9s %9s\n' case pieces cleavora openpyxl sheetjs "vs opx" "vs sjs" "ms/piece"
row() {  # label source-kind  mode-args for cleavora, peers
  local label="$1" file="$2" ours="$3" peer="$4"
  local src="$WORK/$file.xlsx" o="$WORK/out"
  local t_ours t_opx t_sjs n n_opx n_sjs
  # shellcheck disable=SC2086
  t_ours=$(run "$o/cleavora" "$SPLIT" -q $ours -o "$o/cleavora" "$src")
  n=$(ls "$o/cleavora" | wc -l)
  # shellcheck disable=SC2086
  t_opx=$(run "$o/openpyxl" "$PYTHON" "$HERE/split_openpyxl.py" $peer "$src" "$o/openpyxl")
  n_opx=$(ls "$o/openpyxl" | wc -l)
  # shellcheck disable=SC2086
  t_sjs=$(run "$o/sheetjs" node "$HERE/split_sheetjs.js" $peer "$src" "$o/sheetjs")
  n_sjs=$(ls "$o/sheetjs" | wc -l)
  rm -rf "$o"
  if [[ "$n" != "$n_opx" || "$n" != "$n_sjs" ]]; then
    echo "piece counts differ for $label: cleavora $n, openpyxl $n_opx, sheetjs $n_sjs" >&2
  fi
  awk -v l="$label" -v n="$n" -v a="$t_ours" -v b="$t_opx" -v c="$t_sjs" 'BEGIN {
    if (a < 1) a = 1
    printf "%-34s %7d %9.2fs %9.2fs %9.2fs %8.1fx %8.1fx %9.3f\n", l, n, a/1000, b/1000, c/1000, b/a, c/a, a/n }'
}
# The same workbook as (a) turned into a binary workbook by cleavora-split
# itself (one piece holding the whole sheet), split by it and by SheetJS;
# openpyxl does not read .xlsb. Its time stands beside (a)'s.
row_xlsb() {
  local label="$1" xlsb="$WORK/a.xlsb" o="$WORK/out"
  if [[ ! -f "$xlsb" ]]; then
    rm -rf "$o"; mkdir -p "$o"
    cp "$WORK/a.xlsx" "$o/a.xlsb"  # read by its content, written by its name
    "$SPLIT" -q --rows 1048576 -o "$o" "$o/a.xlsb" >/dev/null
    mv "$o/a-0001.xlsb" "$xlsb"
    rm -rf "$o"
  fi
  local t_ours t_sjs n n_sjs
  t_ours=$(run "$o/cleavora" "$SPLIT" -q --rows 1000 -o "$o/cleavora" "$xlsb")
  n=$(ls "$o/cleavora" | wc -l)
  t_sjs=$(run "$o/sheetjs" node "$HERE/split_sheetjs.js" rows 1000 "$xlsb" "$o/sheetjs")
  n_sjs=$(ls "$o/sheetjs" | wc -l)
  rm -rf "$o"
  [[ "$n" == "$n_sjs" ]] || echo "piece counts differ for $label: cleavora $n, sheetjs $n_sjs" >&2
  awk -v l="$label" -v n="$n" -v a="$t_ours" -v c="$t_sjs" 'BEGIN {
    if (a < 1) a = 1
    printf "%-34s %7d %9.2fs %10s %9.2fs %9s %8.1fx %9.3f\n", l, n, a/1000, "-", c/1000, "-", c/a, a/n }'
}
rows_a=$(( 100000 / SCALE )); rows_b=$(( 20000 / SCALE )); rows_c=$(( 2000 / SCALE ))
row "(a) ${rows_a}x20, every 1000 rows" a "--rows 1000" "rows 1000"
row_xlsb "(a) as .xlsb, every 1000 rows"
row "(b) ${rows_b}x5, every 1 row" b "--rows 1" "rows 1"
row "(c) ${rows_c}x20, each cell" c "--cells" "cells"
echo
echo "Targets: (a) and (b) at least 20x openpyxl and 5x SheetJS; (b) at most 0.5 ms per piece;"
echo "(a) as .xlsb faster than (a) and ahead of SheetJS."
