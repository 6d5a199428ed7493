#!/usr/bin/env bash
# Fails when a source file includes a library outside the subsystem that owns it.
set -u
src=${1:-src}
status=0
check() {  # pattern, allowed folder, library name
  local hits
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($1)" "$src" --include='*.cc' --include='*.h' --include='*.inc' \
    | grep -v "^$src/$2/" || true)
  if [ -n "$hits" ]; then
    echo "$3 may only be included under src/$2:"
    echo "$hits"
    status=1
  fi
}
check 'SDL' 'platform/sdl' 'SDL'
check 'ft2build|freetype/|fontconfig/' 'text' 'FreeType and fontconfig'
check 'libav|libsw' 'movie' 'FFmpeg'
exit $status
