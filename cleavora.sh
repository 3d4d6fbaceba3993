#!/usr/bin/env bash
# One entry point for newcomers and CI:
#   ./cleavora.sh run    install what is missing, build, start the window
#   ./cleavora.sh test   install what is missing, build, run every test
#   ./cleavora.sh bench  install what is missing, build, run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config git
  libzip-dev libexpat1-dev libpugixml-dev libcli11-dev libdeflate-dev liborcus-dev
  libgsf-1-dev
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-openpyxl python3-xlrd python3-xlwt python3-odf
  fonts-liberation
)
BUILD_DIR="${CLEAVORA_BUILD_DIR:-build}"

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR"
}

case "${1:-}" in
  run)
    shift
    install_missing "${PACKAGES[@]}"
    build
    if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
      echo "No display found: the window needs a desktop session." >&2
      echo "Split from the command line instead, for example:" >&2
      echo "  $BUILD_DIR/bin/cleavora-split --rows 2 -o OUTDIR $BUILD_DIR/bin/Samples/*" >&2
      exec "$BUILD_DIR/bin/cleavora-split" --help
    fi
    exec "$BUILD_DIR/bin/cleavora" "$@"
    ;;
  test)
    install_missing "${PACKAGES[@]}"
    build
    cd "$BUILD_DIR"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600
    ;;
  bench)
    shift
    install_missing "${PACKAGES[@]}" time
    # Node.js may come with its own npm (not Debian's package): look for the commands.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
      install_missing nodejs npm
    fi
    build
    exec bench/run_all.sh "$BUILD_DIR" "$@"
    ;;
  *)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac
