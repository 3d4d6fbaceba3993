#!/usr/bin/env bash
# Engine against python3-openpyxl on the same big workbook, in one run:
#   bench/engine_vs_openpyxl.sh BUILD_DIR [ROWS]
# Generates a ROWS x 20 workbook (100000 rows by default) with openpyxl, runs
# engine_bench on it (open, 1000-row piece, 1-row piece, open + save whole),
# then times openpyxl's open and open + save of the same file.
set -euo pipefail
BUILD_DIR="${1:-build}"
ROWS="${2:-100000}"
PY=/usr/bin/python3
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
BOOK="$WORK/big.xlsx"

echo "Generating $ROWS x 20 cells with openpyxl..."
"$PY" "$HERE/make_big_workbook.py" "$BOOK" "$ROWS"

CLEAVORA_BENCH_WORKBOOK="$BOOK" "$BUILD_DIR/bin/engine_bench" \
  --benchmark_format=json --benchmark_out="$WORK/engine.json" --benchmark_out_format=json >/dev/null

"$PY" - "$BOOK" "$WORK" <<'PYEOF'
import json, sys, time, openpyxl
book, work = sys.argv[1], sys.argv[2]
t0 = time.perf_counter()
wb = openpyxl.load_workbook(book)
t1 = time.perf_counter()
wb.save(work + "/openpyxl.xlsx")
t2 = time.perf_counter()
py_open, py_open_save = t1 - t0, t2 - t0

runs = {b["run_name"].split("/")[0]: b for b in json.load(open(work + "/engine.json"))["benchmarks"]}
def ms(name):
    b = runs[name]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}[b["time_unit"]]
    return b["real_time"] * scale, b["cpu_time"] * scale
o = runs["BM_Open"]
print("%-34s %14s %14s" % ("", "engine", "openpyxl"))
print("%-34s %11.0f ms %11.0f ms" % ("open (wall)", ms("BM_Open")[0], py_open * 1000))
print("%-34s %11.0f ms %11.0f ms" % ("open + save whole (wall)", ms("BM_OpenSaveWhole")[0], py_open_save * 1000))
print("%-34s %11.0f ms" % ("1000-row piece: add, copy, save", ms("BM_Piece1000Rows")[0]))
print("%-34s %11.3f ms" % ("1-row piece: add, copy, save", ms("BM_Piece1Row")[0]))
print("%-34s %14.2fM (target >= 2M)" % ("open, cells per second (cpu)", o["cells_per_s"] / 1e6))
print("%-34s %14.1f (target <= 64)" % ("resident bytes per cell", o["resident_bytes_per_cell"]))
print("%-34s %14.1fx (target >= 20x)" % ("open + save speed-up", py_open_save * 1000 / ms("BM_OpenSaveWhole")[0]))
PYEOF
