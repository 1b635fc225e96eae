#!/usr/bin/env bash
# Proves that the driver core links into firmware.
#
#   scripts/check_freestanding.sh build/libnvar_core.a
#     the host build's static library may leave no symbol undefined except
#     memcpy, memset, memmove and memcmp. The platform reaches the core only
#     through tables of function pointers, so it adds no link-time symbols.
#   scripts/check_freestanding.sh --uefi build/firmware/obj [build/NvarDxe.efi]
#     the firmware build's objects: the core's may need nothing but the four
#     memory functions, the firmware layer's nothing that no object defines;
#     no object carries a static constructor (.CRT$XCU) or uses floating
#     point (_fltused); and the driver is a PE32+ x86-64 boot-service driver.
set -euo pipefail

if [[ ${1:-} == --uefi ]]; then
  dir="${2:?usage: check_freestanding.sh --uefi OBJDIR [NvarDxe.efi]}"
  efi="${3:-}"
  nm=$(command -v llvm-nm-14 || command -v llvm-nm)
  objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump)
  shopt -s nullglob
  core=("$dir"/{support,store,write,smm,policy,auth,platform}_*.obj)
  layer=("$dir"/firmware_*.obj)
  ((${#core[@]})) || { echo "no core objects in $dir" >&2; exit 1; }
  allowed='^(memcpy|memset|memmove|memcmp)$'
  core_undefined=$("$nm" -u --format=just-symbols "${core[@]}" | sort -u)
  core_defined=$("$nm" --defined-only --format=just-symbols "${core[@]}" | sort -u)
  missing=$(comm -23 <(echo "$core_undefined") <(echo "$core_defined") | grep -Ev "$allowed" || true)
  if [[ -n "$missing" ]]; then
    echo "the core's UEFI objects need symbols beyond the memory functions:" >&2
    echo "$missing" >&2
    exit 1
  fi
  all=("${core[@]}" "${layer[@]}")
  undefined=$("$nm" -u --format=just-symbols "${all[@]}" | sort -u)
  defined=$("$nm" --defined-only --format=just-symbols "${all[@]}" | sort -u)
  missing=$(comm -23 <(echo "$undefined") <(echo "$defined") || true)
  if [[ -n "$missing" ]]; then
    echo "the firmware build leaves symbols undefined:" >&2
    echo "$missing" >&2
    exit 1
  fi
  if "$objdump" -h "${all[@]}" | grep -q 'CRT\$XC'; then
    echo "the firmware build carries static constructors (.CRT\$XC*)" >&2
    exit 1
  fi
  if "$nm" --format=just-symbols "${all[@]}" | grep -Eq '^_fltused$'; then
    echo "the firmware build uses floating point (_fltused)" >&2
    exit 1
  fi
  if [[ -n "$efi" ]]; then
    headers=$(llvm-readobj-14 --file-headers "$efi" 2>/dev/null || llvm-readobj --file-headers "$efi")
    grep -q 'IMAGE_FILE_MACHINE_AMD64' <<<"$headers" &&
      grep -q 'Magic: 0x20B' <<<"$headers" &&
      grep -q 'IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER' <<<"$headers" || {
      echo "$efi is not a PE32+ x86-64 boot-service driver" >&2
      exit 1
    }
  fi
  echo "freestanding check passed: ${#core[@]} core and ${#layer[@]} firmware objects need only memcpy memset memmove memcmp, which the firmware layer defines"
  exit 0
fi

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
