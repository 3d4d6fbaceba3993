#!/usr/bin/env bash
# Times `cleavora-split --by-value` against the same split written with
# pandas/openpyxl, on one sheet of 100,000 rows whose Region column holds
# 1,000 distinct values, and prints the ratio.
#   bench/by_value/run_by_value.sh BUILD_DIR [ROWS VALUES]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="$(cd "${1:?usage: run_by_value.sh BUILD_DIR [ROWS VALUES]}" && pwd)"
ROWS="${2:-100000}"
VALUES="${3:-1000}"
SPLIT="$BUILD_DIR/bin/cleavora-split"
PYTHON=/usr/bin/python3
WORK="$BUILD_DIR/bench-by-value"
SOURCE="$WORK/sales-$ROWS-$VALUES.xlsx"

[[ -x "$SPLIT" ]] || { echo "missing $SPLIT: build first" >&2; exit 1; }
"$PYTHON" -c "import pandas, openpyxl, xlsxwriter" || { echo "python3-pandas, -openpyxl and -xlsxwriter are needed" >&2; exit 1; }
mkdir -p "$WORK"
[[ -f "$SOURCE" ]] || "$PYTHON" "$HERE/make_by_value_book.py" "$SOURCE" "$ROWS" "$VALUES"

now() { date +%s%N; }
# time_ms OUTDIR COMMAND...: milliseconds, the pieces left in OUTDIR.
time_ms() {
  local out="$1"; shift
  rm -rf "$out"; mkdir -p "$out"
  local t0 t1; t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$(( (t1 - t0) / 1000000 ))"
}

t_ours=$(time_ms "$WORK/ours" "$SPLIT" --by-value Region -q -o "$WORK/ours" "$SOURCE")
n_ours=$(find "$WORK/ours" -type f | wc -l)
t_peer=$(time_ms "$WORK/pandas" "$PYTHON" "$HERE/split_by_value_pandas.py" "$SOURCE" Region "$WORK/pandas")
n_peer=$(find "$WORK/pandas" -type f | wc -l)
printf '%-28s %8s %12s %12s %8s\n' case pieces cleavora_ms pandas_ms ratio
printf '%-28s %8s %12s %12s %8s\n' "by-value ${ROWS}x6, $VALUES values" "$n_ours/$n_peer" "$t_ours" "$t_peer" \
  "$(awk -v a="$t_peer" -v b="$t_ours" 'BEGIN { printf "%.1fx", a / (b > 0 ? b : 1) }')"
