#!/usr/bin/env bash
# Fetches Debian's Microsoft-signed shim (package shim-signed) without
# installing it or its boot-loader dependencies: `apt-get download` and
# `dpkg-deb -x` into CACHE, once; later calls reuse it. Prints the path of
# shimx64.efi.signed. Needs a Debian package registry that apt reaches.
#   scripts/fetch_shim.sh CACHE
set -euo pipefail
cache=${1:?usage: fetch_shim.sh CACHE}
shim=$cache/root/usr/lib/shim/shimx64.efi.signed
if [[ ! -s $shim ]]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download shim-signed >/dev/null 2>&1) ||
    { echo "fetch_shim.sh: apt-get download shim-signed failed (no Debian registry reachable?)" >&2; exit 1; }
  deb=$(ls "$work"/shim-signed_*.deb)
  dpkg-deb -x "$deb" "$work/root"
  [[ -s $work/root/usr/lib/shim/shimx64.efi.signed ]] ||
    { echo "fetch_shim.sh: $deb holds no shimx64.efi.signed" >&2; exit 1; }
  rm -rf "$cache/root"
  mv "$work/root" "$cache/root"
fi
echo "$shim"
