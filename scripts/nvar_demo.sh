#!/usr/bin/env bash
# Builds the nvar tool and runs it on the default flash image
# build/nvar-default.img (NVAR_BUILD_DIR overrides build/), which it creates
# on first use with the built-in defaults of tools/defaults/nvar-default.json.
# Without arguments it lists the variables; with arguments it runs
# `nvar ARGS` with the image path substituted for the word IMAGE, e.g.
#   scripts/nvar_demo.sh get IMAGE Timeout --hex
set -euo pipefail
cd "$(dirname "$0")/.."
build="${NVAR_BUILD_DIR:-build}"
image="$build/nvar-default.img"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target nvar
nvar="$build/tools/nvar"

if [[ ! -e "$image" ]]; then
  "$nvar" create "$image" --defaults tools/defaults/nvar-default.json
fi
if (($# == 0)); then
  exec "$nvar" list "$image"
fi
args=()
for a in "$@"; do
  if [[ "$a" == IMAGE ]]; then args+=("$image"); else args+=("$a"); fi
done
exec "$nvar" "${args[@]}"
