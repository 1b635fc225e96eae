// PI hand-off blocks: the generic header, GUID HOBs and the end of the list.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;  // of the whole HOB, header included; a multiple of 8
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

// A GUID HOB: the header, the name GUID, then HobLength - 24 data bytes.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

// A GUID HOB found in a list, with the data behind its header.
struct GuidHobView {
  const EFI_HOB_GUID_TYPE* Hob;
  const UINT8* Data;  // the bytes behind the GUID header
  UINTN DataSize;
};

// 7739F24C-93D7-11D4-9A3A-0090273FC14D: the HOB list in the system
// configuration table.
inline constexpr EFI_GUID EFI_HOB_LIST_GUID = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

}  // namespace nvar
