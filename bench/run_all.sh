#!/usr/bin/env bash
# Every benchmark: the engine's own (engine_bench, when built), then the
# whole-run comparison of cleavora-split with its peers.
#   bench/run_all.sh BUILD_DIR [--quick]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD_DIR="${1:-build}"
shift || true
if [[ -x "$BUILD_DIR/bin/engine_bench" ]]; then
  echo "== engine_bench"
  "$BUILD_DIR/bin/engine_bench"
fi
echo "== cleavora-split against openpyxl and SheetJS"
"$HERE/peers/run_peers.sh" "$BUILD_DIR" "$@"
