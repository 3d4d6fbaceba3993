#!/usr/bin/env bash
# The .ods split side by side, in one run: cleavora-split into .ods pieces,
# our xlsx path on the same cells, SheetJS doing the same split, and
# LibreOffice converting the file once to xlsx (when installed). Seconds,
# ratios to ours, peak memory (/usr/bin/time -v) and the cost per cell.
#   bench/ods/run_ods.sh BUILD_DIR [ROWS]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="$(cd "${1:?usage: run_ods.sh BUILD_DIR [ROWS]}" && pwd)"
ROWS="${2:-100000}"
SPLIT="$BUILD_DIR/bin/cleavora-split"
PY=/usr/bin/python3
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
[[ -x "$SPLIT" ]] || { echo "missing $SPLIT: build first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }
if [[ ! -d "$HERE/../node_modules/xlsx" ]]; then
  (cd "$HERE/.." && npm ci --no-audit --no-fund --silent)
fi

now() { date +%s%N; }
echo "Generating $ROWS x 20 cells as .ods..."
g0=$(now)
"$PY" "$HERE/make_ods_workbook.py" "$WORK/big.ods" "$ROWS"
g1=$(now)
echo "  $(( (g1 - g0) / 1000000 )) ms, $(( $(stat -c %s "$WORK/big.ods") / 1024 )) KiB"
# The same cells as a package, for our xlsx path: the content decides the
# reader, the name the piece's format.
cp "$WORK/big.ods" "$WORK/whole.xlsx"
mkdir -p "$WORK/x"
"$SPLIT" -q --rows 1000000 -o "$WORK/x" "$WORK/whole.xlsx" >/dev/null
CELLS=$(( ROWS * 20 ))

# run OUTDIR COMMAND...: sets MS (wall milliseconds) and KB (peak resident set).
run() {
  local out="$1"; shift
  rm -rf "$out"; mkdir -p "$out"
  local t0 t1; t0=$(now)
  /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null 2>&1
  t1=$(now)
  MS=$(( (t1 - t0) / 1000000 ))
  KB=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$WORK/time.txt")
}
run "$WORK/o1" "$SPLIT" -q --rows 1000 -o "$WORK/o1" "$WORK/big.ods"
t_ods=$MS; m_ods=$KB; n_ods=$(ls "$WORK/o1" | wc -l)
t_xlsx=0; m_xlsx=0; n_xlsx=0
for f in "$WORK"/x/*.xlsx; do
  run "$WORK/o2" "$SPLIT" -q --rows 1000 -o "$WORK/o2" "$f"
  t_xlsx=$(( t_xlsx + MS )); (( KB > m_xlsx )) && m_xlsx=$KB
  n_xlsx=$(( n_xlsx + $(ls "$WORK/o2" | wc -l) ))
done
run "$WORK/o3" node "$HERE/split_sheetjs_ods.js" 1000 "$WORK/big.ods" "$WORK/o3"
t_sjs=$MS; m_sjs=$KB; n_sjs=$(ls "$WORK/o3" | wc -l)
t_lo=-1; m_lo=0; n_lo=0
if command -v soffice >/dev/null; then
  # Its own profile; a first tiny conversion creates it, so the timed run
  # measures the conversion rather than the profile's first start.
  lo=(soffice -env:UserInstallation=file://"$WORK"/lo-profile --headless --convert-to xlsx)
  "$PY" "$HERE/make_ods_workbook.py" "$WORK/warm.ods" 10
  mkdir -p "$WORK/warm"
  "${lo[@]}" --outdir "$WORK/warm" "$WORK/warm.ods" >/dev/null 2>&1 || true
  run "$WORK/o4" "${lo[@]}" --outdir "$WORK/o4" "$WORK/big.ods"
  t_lo=$MS; m_lo=$KB; n_lo=$(ls "$WORK/o4" | wc -l)
fi
awk -v c="$CELLS" -v a="$t_ods" -v ma="$m_ods" -v na="$n_ods" -v x="$t_xlsx" -v mx="$m_xlsx" -v nx="$n_xlsx" \
    -v s="$t_sjs" -v ms="$m_sjs" -v ns="$n_sjs" -v l="$t_lo" -v ml="$m_lo" -v nl="$n_lo" 'BEGIN {
  if (a < 1) a = 1
  f = "%-44s %7d %10.2f %9.1fx %12.0f %10.0f\n"
  printf "%-44s %7s %10s %10s %12s %10s\n", "", "pieces", "seconds", "ratio", "ns per cell", "peak MiB"
  printf f, "cleavora-split, .ods pieces", na, a/1000, 1, a*1e6/c, ma/1024
  printf f, "cleavora-split, same cells as .xlsx pieces", nx, x/1000, x/a, x*1e6/c, mx/1024
  printf f, "SheetJS (values and number formats only)", ns, s/1000, s/a, s*1e6/c, ms/1024
  if (l >= 0) printf f, "LibreOffice headless, one conversion to xlsx", nl, l/1000, l/a, l*1e6/c, ml/1024
  else printf "%-44s %7s %10s\n", "LibreOffice headless, one conversion to xlsx", "-", "not installed"
  printf "\nRatios are to the first row; ns per cell counts the whole run.\n" }'
