#!/usr/bin/env bash
# Fails when a source file includes a folder above its own layer, or a
# library outside the subsystem that owns it.
set -u
src=${1:-src}
status=0

# The layers, lowest first: each folder of src with the folders it builds on
# directly (it may include those and everything they build on). A folder
# that does not exist yet has its place here already. README.md
# ("Architecture") draws the same order.
LAYERS='
platform          :
core              : platform
res               : core
config            : res
save              : config
render            : res
text              : render config
sound             : config
movie             : render sound
script            : text save
scene             : script sound movie
slots             : scene
commands          : slots
platform/headless : core
platform/sdl      : core
app               : commands platform/headless platform/sdl
tools             : commands
'

declare -A below=()
order=()
while IFS=: read -r layer deps; do
  layer=${layer// /}
  [ -n "$layer" ] || continue
  order+=("$layer")
  below[$layer]=$deps
done <<<"$LAYERS"

# Everything a layer may include, by walking down its table entries.
declare -A reach=()
walk() {
  local dep
  for dep in ${below[$1]}; do
    case " ${reach[$2]} " in *" $dep "*) continue ;; esac
    reach[$2]+=" $dep"
    walk "$dep" "$2"
  done
}
for layer in "${order[@]}"; do
  reach[$layer]=""
  walk "$layer" "$layer"
done

# The layer of a path under src: its first folder, or the backend folder.
layer_of() {
  case $1 in
    platform/sdl/*) echo platform/sdl ;;
    platform/headless/*) echo platform/headless ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  lineno=${rest%%:*}
  target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${rest#*:}")
  from=$(layer_of "${file#"$src"/}")
  to=$(layer_of "$target")
  [ -n "$to" ] && [ "$to" != "$from" ] || continue
  if [ -z "${below[$from]+set}" ]; then
    echo "$file:$lineno: src/$from has no place in the layer order of scripts/check-includes.sh"
    status=1
  elif [ -z "${below[$to]+set}" ]; then
    echo "$file:$lineno: includes $target: src/$to has no place in the layer order"
    status=1
  else
    case " ${reach[$from]} " in
      *" $to "*) ;;
      *) echo "$file:$lineno: $from includes $target: $to is not below $from"; status=1 ;;
    esac
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" --include='*.cc' --include='*.h' --include='*.inc')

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
