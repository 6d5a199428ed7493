#!/usr/bin/env bash
# with-xvfb.sh "SCREEN" COMMAND...: runs COMMAND against a virtual X server
# of its own. The server picks a free display itself (-displayfd), so runs
# side by side never meet on one display, and it does not reset when its
# last client leaves (-noreset): a program that closes its display and opens
# it again would otherwise meet a server that refuses it while it resets.
set -euo pipefail
screen=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/vmengine-xvfb.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 $screen 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
if ! read -r -t 20 number <"$dir/display"; then
  echo "with-xvfb: the X server did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit $status
