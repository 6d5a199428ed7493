#!/usr/bin/env bash
# The test of make run without a display: RUN_DEMO BUILD twice, with empty
# data, runtime and temporary folders of the test's own. Both runs must
# name the frames folder and give the same frames, and the folders must be
# as empty afterwards as before.
set -euo pipefail
run_demo=$1
build=$2
home=$(mktemp -d "${TMPDIR:-/tmp}/vmengine-test-run-demo.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/data" "$home/runtime" "$home/tmp"
export XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime TMPDIR=$home/tmp
unset DISPLAY WAYLAND_DISPLAY
sums=()
for run in 1 2; do
  out=$("$run_demo" "$build" 2>&1) || { echo "$out"; exit 1; }
  echo "$out"
  echo "$out" | grep -q 'frames in .*/demo-frames' || { echo "run $run: no frames folder named"; exit 1; }
  sums+=("$(cd "$build/demo-frames" && find . -name '*.png' | sort | xargs sha256sum)")
done
if [ "${sums[0]}" != "${sums[1]}" ]; then
  echo "the second run gave other frames:"
  diff <(echo "${sums[0]}") <(echo "${sums[1]}") || true
  exit 1
fi
left=$(find "$home/data" "$home/runtime" "$home/tmp" -mindepth 1)
if [ -n "$left" ]; then
  echo "left behind:"
  echo "$left"
  exit 1
fi
echo "two runs, the same $(echo "${sums[0]}" | wc -l) frames, nothing left behind"
