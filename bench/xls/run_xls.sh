#!/usr/bin/env bash
# The .xls split side by side, in one run: cleavora-split against the script a
# Python user writes with python3-xlrd and python3-xlwt, against SheetJS, and
# against LibreOffice converting the file once (when installed); then our xlsx
# path on the same cells, for the cost per cell.
#   bench/xls/run_xls.sh BUILD_DIR [ROWS]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="$(cd "${1:?usage: run_xls.sh BUILD_DIR [ROWS]}" && pwd)"
ROWS="${2:-100000}"
SPLIT="$BUILD_DIR/bin/cleavora-split"
PY=/usr/bin/python3
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
[[ -x "$SPLIT" ]] || { echo "missing $SPLIT: build first" >&2; exit 1; }
if [[ ! -d "$HERE/../node_modules/xlsx" ]]; then
  (cd "$HERE/.." && npm ci --no-audit --no-fund --silent)
fi

echo "Generating $ROWS x 20 cells with python3-xlwt..."
"$PY" "$HERE/make_xls_workbook.py" "$WORK/big.xls" "$ROWS"
# The same cells as a package, for our xlsx path: the content decides the
# reader, the name the piece's format.
cp "$WORK/big.xls" "$WORK/whole.xlsx"
mkdir -p "$WORK/x"
"$SPLIT" -q --rows 1000000 -o "$WORK/x" "$WORK/whole.xlsx" >/dev/null
CELLS=$(( ROWS * 20 ))

now() { date +%s%N; }
run() {  # OUTDIR COMMAND...: prints milliseconds
  local out="$1"; shift
  rm -rf "$out"; mkdir -p "$out"
  local t0 t1; t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  echo "$(( (t1 - t0) / 1000000 ))"
}
t_xls=$(run "$WORK/o1" "$SPLIT" -q --rows 1000 -o "$WORK/o1" "$WORK/big.xls")
n_xls=$(ls "$WORK/o1" | wc -l)
t_xlsx=0; n_xlsx=0
for f in "$WORK"/x/*.xlsx; do
  t=$(run "$WORK/o2" "$SPLIT" -q --rows 1000 -o "$WORK/o2" "$f")
  t_xlsx=$(( t_xlsx + t )); n_xlsx=$(( n_xlsx + $(ls "$WORK/o2" | wc -l) ))
done
t_py=$(run "$WORK/o3" "$PY" "$HERE/split_xlrd_xlwt.py" 1000 "$WORK/big.xls" "$WORK/o3")
n_py=$(ls "$WORK/o3" | wc -l)
t_sjs=$(run "$WORK/o4" node "$HERE/split_sheetjs_xls.js" 1000 "$WORK/big.xls" "$WORK/o4")
n_sjs=$(ls "$WORK/o4" | wc -l)
t_lo=-1
if command -v soffice >/dev/null; then
  t_lo=$(run "$WORK/o5" soffice -env:UserInstallation=file://"$WORK"/lo-profile --headless \
    --convert-to xls --outdir "$WORK/o5" "$WORK/big.xls")
fi
awk -v c="$CELLS" -v a="$t_xls" -v na="$n_xls" -v x="$t_xlsx" -v nx="$n_xlsx" -v p="$t_py" -v np="$n_py" \
    -v s="$t_sjs" -v ns="$n_sjs" -v l="$t_lo" 'BEGIN {
  if (a < 1) a = 1
  printf "%-44s %7s %10s %10s %12s\n", "", "pieces", "seconds", "ratio", "ns per cell"
  printf "%-44s %7d %10.2f %10s %12.0f\n", "cleavora-split, .xls pieces", na, a/1000, "1.0x", a*1e6/c
  printf "%-44s %7d %10.2f %9.1fx %12.0f\n", "cleavora-split, same cells as .xlsx pieces", nx, x/1000, x/a, x*1e6/c
  printf "%-44s %7d %10.2f %9.1fx %12.0f\n", "python3-xlrd + python3-xlwt script", np, p/1000, p/a, p*1e6/c
  printf "%-44s %7d %10.2f %9.1fx %12.0f\n", "SheetJS (values and number formats only)", ns, s/1000, s/a, s*1e6/c
  if (l >= 0) printf "%-44s %7d %10.2f %9.1fx %12.0f\n", "LibreOffice headless, one conversion", 1, l/1000, l/a, l*1e6/c
  else printf "%-44s %7s %10s\n", "LibreOffice headless, one conversion", "-", "not installed"
  printf "\nTargets: at least 20x the xlrd/xlwt script; no more ns per cell than the xlsx path.\n" }'
