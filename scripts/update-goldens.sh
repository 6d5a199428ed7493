#!/usr/bin/env bash
# Regenerates the acceptance test's golden frames: builds the engine and the
# demo, plays every route of tests/acceptance/routes/ headless and copies its
# shots into tests/acceptance/golden/. Review the pictures before committing.
#   scripts/update-goldens.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
golden=$root/tests/acceptance/golden
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --target vmengine demo -j "${JOBS:-8}"
work=$(mktemp -d "${TMPDIR:-/tmp}/vmengine-goldens-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$golden"
rm -f "$golden"/*.png
for route in "$root"/tests/acceptance/routes/*.txt; do
  name=$(basename "$route" .txt)
  # Each route starts from a fresh player: no save data, its own lock folder.
  mkdir -p "$work/$name/frames" "$work/$name/data" "$work/$name/run"
  # A pinned clock (as the acceptance test's): saved slots show one date.
  XDG_DATA_HOME="$work/$name/data" XDG_RUNTIME_DIR="$work/$name/run" \
    VMENGINE_HEADLESS_CLOCK="2026-04-01 10:30:00" \
    "$build/vmengine" --headless --autoplay "$route" --frames "$work/$name/frames" "$build/demo"
  cp "$work/$name/frames"/*.png "$golden/"
  echo "update-goldens: $name: $(ls "$work/$name/frames" | wc -l) frames"
done
echo "update-goldens: goldens in $golden"
