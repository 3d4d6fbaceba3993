#!/usr/bin/env bash
# Big sheets: peak resident memory and time of cleavora-split on tall
# sources, the open of a 100,000 x 20 workbook on one core, and the
# every-1000-rows split of that workbook against openpyxl and SheetJS.
#   bench/big/run_big.sh BUILD_DIR [--quick]
# --quick divides the row counts by 20. Sources are made once and kept in
# BUILD_DIR/bench-big. Run it alone: other work on the machine skews times.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="$(cd "${1:?usage: run_big.sh BUILD_DIR [--quick]}" && pwd)"
SCALE=1
[[ "${2:-}" == "--quick" ]] && SCALE=20
SPLIT="$BUILD_DIR/bin/cleavora-split"
PYTHON=/usr/bin/python3
WORK="$BUILD_DIR/bench-big/scale-$SCALE"
[[ -x "$SPLIT" ]] || { echo "missing $SPLIT: build first" >&2; exit 1; }

echo "Generating sources in $WORK (once)..."
"$PYTHON" "$HERE/gen_big.py" "$WORK" "$SCALE"
[[ -f "$WORK/wide.xlsx" ]] || "$PYTHON" "$HERE/../make_big_workbook.py" "$WORK/wide.xlsx" $((100000 / SCALE))

# measure LABEL COMMAND...: wall seconds, CPU seconds and peak resident MiB of one run.
measure() {
  local label="$1"; shift
  local out="$WORK/out" stats="$WORK/time.txt" status=0
  rm -rf "$out"; mkdir -p "$out"
  /usr/bin/time -f "%e %U %S %M" -o "$stats" "$@" -o "$out" >/dev/null 2>"$WORK/stderr.txt" || status=$?
  # (the last line: a failed command adds one before it)
  read -r wall user sys kb < <(tail -1 "$stats")
  local pieces; pieces=$(ls "$out" | wc -l)
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" -v n="$pieces" -v st="$status" 'BEGIN {
    printf "%-44s %7d %8.2fs %8.2fs %9.0f MiB%s\n", l, n, w, u + s, k / 1024, st ? "  (exit " st ")" : "" }'
  if [[ $status -ne 0 ]]; then head -2 "$WORK/stderr.txt" | sed 's/^/    /'; fi
  rm -rf "$out"
}

printf '\n%-44s %7s %9s %9s %13s\n' case pieces wall cpu "peak RSS"
measure "tall.xlsx (1,048,576 x 10) --rows 10000" "$SPLIT" -q --rows 10000 "$WORK/tall.xlsx"
measure "tall.xlsx --rows 1048576 (one piece)" "$SPLIT" -q --rows 1048576 "$WORK/tall.xlsx"
measure "tall.csv (1,048,576 x 10) --rows 10000" "$SPLIT" -q --rows 10000 "$WORK/tall.csv"
measure "long.csv (5,000,000 rows) --rows 100000" "$SPLIT" -q --rows 100000 "$WORK/long.csv"

if [[ -x "$BUILD_DIR/bin/window_pieces" ]]; then
  echo
  echo "The same pieces, part for part, with the rows read in a window and with the whole sheet held:"
  for args in "tall.xlsx 10000" "tall.xlsx 1048576" "tall.csv 10000"; do
    set -- $args
    printf '%-28s ' "$1 --rows $2"
    "$BUILD_DIR/bin/window_pieces" "$WORK/$1" "$2" "$WORK/pieces" || echo "    (pieces differ)"
  done
fi

if [[ -x "$BUILD_DIR/bin/engine_bench" ]]; then
  echo
  echo "Open of wide.xlsx (100,000 x 20) on one core (taskset -c 0), CPU time:"
  CLEAVORA_BENCH_WORKBOOK="$WORK/wide.xlsx" taskset -c 0 "$BUILD_DIR/bin/engine_bench" \
    --benchmark_filter='BM_Open/' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E "BM_Open.*(median|mean)"
fi

echo
echo "wide.xlsx every 1000 rows against its peers (wall):"
if [[ ! -d "$HERE/../node_modules/xlsx" ]]; then
  (cd "$HERE/.." && npm ci --no-audit --no-fund --silent)
fi
now() { date +%s%N; }
time_ms() {
  local out="$WORK/out"; rm -rf "$out"; mkdir -p "$out"
  local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now)
  echo $(( (t1 - t0) / 1000000 ))
}
t_ours=$(time_ms "$SPLIT" -q --rows 1000 -o "$WORK/out" "$WORK/wide.xlsx")
t_opx=$(time_ms "$PYTHON" "$HERE/../peers/split_openpyxl.py" rows 1000 "$WORK/wide.xlsx" "$WORK/out")
t_sjs=$(time_ms node "$HERE/../peers/split_sheetjs.js" rows 1000 "$WORK/wide.xlsx" "$WORK/out")
rm -rf "$WORK/out"
awk -v a="$t_ours" -v b="$t_opx" -v c="$t_sjs" 'BEGIN {
  if (a < 1) a = 1
  printf "cleavora %.2fs  openpyxl %.2fs (%.1fx)  SheetJS %.2fs (%.1fx)\n", a/1000, b/1000, b/a, c/1000, c/a }'
