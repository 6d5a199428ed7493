#!/usr/bin/env bash
# Runs the engine on a game folder: in a window when a display is there,
# headless otherwise.
set -euo pipefail
build=${1:-build}
game=${2:-games/demo}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: no display found; running $game headless" >&2
  exec "$build/vmengine" --headless "$game"
fi
exec "$build/vmengine" "$game"
