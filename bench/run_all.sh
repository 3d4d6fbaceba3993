#!/usr/bin/env bash
# Every benchmark: the engine's own (engine_bench, when built), then the
# whole-run comparisons of cleavora-split with its peers (xlsx, xls, ods).
#   bench/run_all.sh BUILD_DIR [--quick]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="${1:-build}"
shift || true
if [[ -x "$BUILD_DIR/bin/engine_bench" ]]; then
  echo "== engine against openpyxl (100,000 x 20 cells)"
  rows=100000
  [[ "${1:-}" == "--quick" ]] && rows=5000
  "$HERE/engine_vs_openpyxl.sh" "$BUILD_DIR" "$rows"
fi
echo "== big sheets: peak memory of tall splits, open on one core, peers"
"$HERE/big/run_big.sh" "$BUILD_DIR" "$@"
echo "== cleavora-split against openpyxl and SheetJS"
"$HERE/peers/run_peers.sh" "$BUILD_DIR" "$@"
echo "== .xls split against python3-xlrd/xlwt, SheetJS and LibreOffice"
xls_rows=100000
[[ "${1:-}" == "--quick" ]] && xls_rows=5000
"$HERE/xls/run_xls.sh" "$BUILD_DIR" "$xls_rows"
echo "== .ods split against SheetJS and LibreOffice"
ods_rows=100000
[[ "${1:-}" == "--quick" ]] && ods_rows=5000
"$HERE/ods/run_ods.sh" "$BUILD_DIR" "$ods_rows"
echo "== --by-value against the same split with pandas/openpyxl"
bv_rows=100000
bv_values=1000
[[ "${1:-}" == "--quick" ]] && bv_rows=5000 && bv_values=100
"$HERE/by_value/run_by_value.sh" "$BUILD_DIR" "$bv_rows" "$bv_values"
