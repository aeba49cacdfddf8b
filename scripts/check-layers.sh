#!/usr/bin/env bash
# Fails, naming each offending line, when a folder of the code includes a
# folder above it. The stack, from the bottom up:
#   engine/base → engine/core → engine/storage → engine/sql → engine/client
#   → app/ and tools/ (beside each other, never including one another).
# A folder includes itself and the folders below it; the engine never
# includes Qt.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(base core storage sql client)
status=0

# rank of an engine folder; empty when the name is not one
rank_of() {
  local i
  for i in "${!layers[@]}"; do
    if [[ ${layers[$i]} == "$1" ]]; then echo "$i"; fi
  done
  return 0
}

report() {
  echo "$1: includes $2 ($3)" >&2
  status=1
}

check_file() {
  local file=$1 own=$2 line target trank lineno
  while IFS=: read -r lineno line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([A-Za-z0-9_]+)/ ]]; then
      target=${BASH_REMATCH[1]}
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]+) ]]; then
      target=${BASH_REMATCH[1]}
    else
      continue
    fi
    if [[ $own != app && $own != tools ]]; then
      # engine folder: only itself and the folders below it, never Qt
      if [[ $target == Q* ]]; then
        report "$file:$lineno" "$target" "the engine never includes Qt"
        continue
      fi
      trank=$(rank_of "$target")
      if [[ -n $trank && $trank -gt $(rank_of "$own") ]]; then
        report "$file:$lineno" "$target/" "engine/$own must not include a folder above it"
      fi
    else
      # app and tools stand beside each other on top of the engine
      if [[ ($own == app && $target == tools) || ($own == tools && $target == app) ]]; then
        report "$file:$lineno" "$target/" "$own must not include $target"
      fi
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
}

for layer in "${layers[@]}"; do
  [[ -d engine/$layer ]] || continue
  while IFS= read -r -d '' f; do check_file "$f" "$layer"; done \
    < <(find "engine/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
for top in app tools; do
  [[ -d $top ]] || continue
  while IFS= read -r -d '' f; do check_file "$f" "$top"; done \
    < <(find "$top" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# a source file directly under engine/ belongs to no layer
while IFS= read -r -d '' f; do
  echo "$f: outside every layer of the engine" >&2
  status=1
done < <(find engine -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if [[ $status -eq 0 ]]; then echo "Layers: no include goes up."; fi
exit $status
