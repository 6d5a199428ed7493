#!/usr/bin/env bash
# Runs the engine on a game folder (default: the demo the build assembled in
# BUILD/demo): in a window when a display is there; otherwise headless, driven
# by the demo's autoplay file, with its frames written to BUILD/demo-frames.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
game=${2:-$build/demo}
autoplay=${AUTOPLAY:-$root/games/demo/autoplay.txt}
if [ ! -x "$build/vmengine" ]; then
  echo "run-demo: $build/vmengine is missing; build first (make build)" >&2
  exit 1
fi
if [ ! -f "$game/system/System.ini" ]; then
  echo "run-demo: $game holds no system/System.ini (the demo is assembled by the build)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  frames="$build/demo-frames"
  echo "run-demo: no display found; playing $game headless with $autoplay" >&2
  rm -rf "$frames"
  mkdir -p "$frames"
  # The tour plays from no save data, in folders of its own that go away
  # afterwards, so every run gives the same frames and leaves nothing in the
  # player's folders or in the temporary folder.
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vmengine-run-demo.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/data" "$scratch/runtime"
  status=0
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
    "$build/vmengine" --headless --autoplay "$autoplay" --frames "$frames" "$game" || status=$?
  count=$(find "$frames" -name '*.png' | wc -l)
  echo "run-demo: $count frames in $(cd "$frames" && pwd)"
  exit $status
fi
exec "$build/vmengine" "$game"
