#!/usr/bin/env bash
# Proves that the driver core links into firmware: the static library may
# leave no symbol undefined except memcpy, memset, memmove and memcmp. The
# platform reaches the core only through tables of function pointers, so it
# adds no link-time symbols.
set -euo pipefail
lib="${1:?usage: check_freestanding.sh path/to/libnvar_core.a}"
allowed='^(memcpy|memset|memmove|memcmp)$'
# Symbols every linker defines itself (position-independent code refers to
# the GOT through this one); they are not dependencies.
linker_defined='^(_GLOBAL_OFFSET_TABLE_)$'

undefined=$(nm -u --format=just-symbols "$lib" | sort -u)
defined=$(nm --defined-only --format=just-symbols "$lib" | sort -u)
missing=$(comm -23 <(echo "$undefined") <(echo "$defined") | grep -Ev "$allowed" |
          grep -Ev "$linker_defined" || true)

if [[ -n "$missing" ]]; then
  echo "driver core is not freestanding; unresolved symbols:" >&2
  echo "$missing" | c++filt >&2
  exit 1
fi
# No exception or RTTI machinery may be present either.
if nm --format=just-symbols "$lib" | grep -Eq '__cxa_|__gxx_personality|_ZTI|_ZTS'; then
  echo "driver core carries exception or RTTI symbols" >&2
  exit 1
fi
echo "freestanding check passed: $(basename "$lib") needs only $(echo "$undefined" | grep -E "$allowed" | tr '\n' ' ')"
