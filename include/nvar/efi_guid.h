// EFI_GUID and the vendor GUIDs the store itself names.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// Byte-wise equality over all 16 bytes; safe on unaligned storage; false
// when either is null. Inline: every hook and lookup asks it first.
inline bool GuidEqual(const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return false;
  return __builtin_memcmp(a, b, sizeof(EFI_GUID)) == 0;
}

// 8BE4DF61-93CA-11D2-AA0D-00E098032B8C
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// D719B2CB-3D3A-4596-A3BC-DAD00E67656F
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
// 4599D26F-1A11-49B8-B91F-858745CFF824: vendor of "StdDefaults"/"MfgDefaults".
inline constexpr EFI_GUID DefaultsVendorGuid = {
    0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};
// 45AC8863-E3FA-4A38-A23C-00BCD10CBD50
inline constexpr EFI_GUID SMM_VARIABLE_GUID = {
    0x45AC8863, 0xE3FA, 0x4A38, {0xA2, 0x3C, 0x00, 0xBC, 0xD1, 0x0C, 0xBD, 0x50}};

}  // namespace nvar
