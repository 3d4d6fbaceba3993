#!/usr/bin/env bash
# Times `cleavora-split --by-value` against the same split written with
# pandas/openpyxl, on one sheet of 100,000 rows whose Region column holds
# 1,000 distinct values, and prints the ratios of elapsed and processor time.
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
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (package time) is needed" >&2; exit 1; }
[[ -f "$SOURCE" ]] || "$PYTHON" "$HERE/make_by_value_book.py" "$SOURCE" "$ROWS" "$VALUES"
LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"

# measure OUTDIR COMMAND...: "elapsed_ms cpu_ms" (cpu = user + system), the
# pieces left in OUTDIR. On a shared machine the processor time is the
# steadier figure: elapsed time also counts the waits for a free core.
measure() {
  local out="$1"; shift
  rm -rf "$out"; mkdir -p "$out"
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$@" >/dev/null
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$WORK/time.txt"
}

read -r e_ours c_ours < <(measure "$WORK/ours" "$SPLIT" --by-value Region -q -o "$WORK/ours" "$SOURCE")
n_ours=$(find "$WORK/ours" -type f | wc -l)
read -r e_peer c_peer < <(measure "$WORK/pandas" "$PYTHON" "$HERE/split_by_value_pandas.py" "$SOURCE" Region "$WORK/pandas")
n_peer=$(find "$WORK/pandas" -type f | wc -l)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / (b > 0 ? b : 1) }'; }
printf '%-30s %9s %10s %10s %7s %10s %10s %7s\n' case pieces ours_ms pandas_ms ratio ours_cpu pandas_cpu ratio
printf '%-30s %9s %10s %10s %7s %10s %10s %7s\n' "by-value ${ROWS}x6, $VALUES values" "$n_ours/$n_peer" \
  "$e_ours" "$e_peer" "$(ratio "$e_peer" "$e_ours")" "$c_ours" "$c_peer" "$(ratio "$c_peer" "$c_ours")"
echo "(load average before and after: $LOAD_BEFORE / $(cut -d' ' -f1-3 /proc/loadavg))"
