#!/usr/bin/env bash
# test-install.sh BUILD: installs BUILD into a temporary prefix and checks
# what a desktop needs from it: the programs (they run from there and find
# their demo), the menu entry (valid for desktop-file-validate), the icon in
# every usual size, the manual pages and the demo game.
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vmengine-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
need() {
  if [ ! -e "$prefix/$1" ]; then
    echo "missing: $1"
    status=1
  fi
}
need bin/vmengine
need bin/vmtool
need share/applications/vmengine.desktop
for size in 16 24 32 48 64 128 256; do need "share/icons/hicolor/${size}x${size}/apps/vmengine.png"; done
need share/man/man1/vmengine.1
need share/man/man1/vmtool.1
need share/vmengine/demo/system/System.ini
need share/vmengine/demo/script/start.txt
need share/vmengine/demo/data.vma
[ $status -eq 0 ] || exit 1
desktop-file-validate "$prefix/share/applications/vmengine.desktop"
grep -q '^Icon=vmengine$' "$prefix/share/applications/vmengine.desktop"
grep -q '^Exec=vmengine --demo$' "$prefix/share/applications/vmengine.desktop"
# The manual pages list the keys and the gamepad buttons.
for page in vmengine vmtool; do man --warnings -l "$prefix/share/man/man1/$page.1" >/dev/null; done
grep -q '^\.SH KEYS' "$prefix/share/man/man1/vmengine.1"
grep -q '^\.SH GAMEPAD' "$prefix/share/man/man1/vmengine.1"
"$prefix/bin/vmtool" --version | grep -q '^vmtool '
"$prefix/bin/vmengine" --version | grep -q '^vmengine '
# The installed tool finds nothing wrong with the installed demo.
"$prefix/bin/vmtool" lint "$prefix/share/vmengine/demo" >/dev/null
# The installed engine plays the installed demo (headless, one settle).
home=$prefix/home
mkdir -p -m 700 "$home/data" "$home/runtime"
printf 'settle\nquit\n' >"$prefix/steps.txt"
XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime \
  "$prefix/bin/vmengine" --headless --autoplay "$prefix/steps.txt" --frames "$prefix/frames" --demo
echo "installed and checked in $prefix"
