#!/usr/bin/env bash
# Starts the window program on a virtual X display and saves a picture of its
# window, so anyone can look at the window without a desktop session.
#   tools/screenshot.sh OUT.png
# Builds into $CLEAVORA_BUILD_DIR (default "build") first. Starts with an
# empty settings store of its own (a throw-away home folder), so the picture
# shows a first start.
set -euo pipefail
out="${1:?usage: $0 OUT.png}"
out="$(realpath -m "$out")"
cd "$(dirname "$0")/.."
BUILD_DIR="${CLEAVORA_BUILD_DIR:-build}"

need=()
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
command -v xwininfo >/dev/null || need+=(x11-utils)
command -v import >/dev/null || need+=(imagemagick)
if ((${#need[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing tools. Run as root: apt-get install -y ${need[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target cleavora cleavora_samples

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Desktop"

HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    "$1" &
    pid=$!
    win=""
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || { echo "The program ended before its window appeared." >&2; exit 1; }
      for w in $(xwininfo -root -tree 2>/dev/null | awk "/\"Cleavora\"/ {print \$1}"); do
        if xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable"; then
          win=$w
          break
        fi
      done
      [[ -n "$win" ]] && break
      sleep 0.1
    done
    if [[ -z "$win" ]]; then
      echo "The window did not appear." >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 1   # let it paint
    import -window "$win" "$2"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' _ "$PWD/$BUILD_DIR/bin/cleavora" "$out"
echo "Saved $out"
