#!/usr/bin/env bash
# Splits the samples, the test workbooks (and any extra files given) under all thirteen options with
# one cleavora-split and writes every piece, unpacked part by part, below OUT.
# Two such trees from two builds compare with `diff -r`.
#   tools/pieces_snapshot.sh BUILD/bin/cleavora-split OUT [FILE...]
set -euo pipefail
prog=$1; out=$2; shift 2
here=${CLEAVORA_SRC:-$(cd "$(dirname "$0")/.." && pwd)}
files=("$here"/samples/*.xlsx "$here"/samples/*.csv "$here"/tests/engine/fixtures/*.xlsx "$here"/tests/split/data/*.xlsx "$@")
rm -rf "$out"; mkdir -p "$out"
for k in $(seq 0 12); do
  d="$out/option-$k"; mkdir -p "$d/raw"
  args=(--option "$k" -q)
  case $k in 3|7) args+=(--count 3);; 12) args+=(--blocks 3,2);; esac
  "$prog" "${args[@]}" -o "$d/raw" "${files[@]}" >"$d/stdout" 2>"$d/stderr" || echo "exit $?" >>"$d/stderr"
  shopt -s nullglob; for f in "$d"/raw/*; do
    name=$(basename "$f")
    case $name in
      *.csv|*.tsv|*.txt) cp "$f" "$d/$name" ;;
      *) mkdir -p "$d/$name.parts"; (cd "$d/$name.parts" && unzip -qo "$f") ;;
    esac
  done
  rm -rf "$d/raw"
done
echo "pieces in $out: $(find "$out" -type f | wc -l) files"
