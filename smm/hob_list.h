// Walking the PI HOB list for GUID HOBs. The list is read header by header:
// the walk stops at the end-of-list HOB, at a HOB whose length is below a
// generic header or not a multiple of 8, and, when the list starts with a
// hand-off HOB, at the end of the list that HOB states. A GUID HOB is only
// handed out when its length covers the 24-byte GUID header.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/pi_hob.h"

namespace nvar {

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
// Offset of EfiEndOfHobList in the hand-off HOB.
inline constexpr UINTN kHandoffEndOfHobListOffset = 48;

// Position of a walk over one HOB list.
struct HobCursor {
  const UINT8* Next;  // the HOB to look at next; null once the walk ended
  UINTN End;          // address the walk may not pass; 0 when unknown
};

HobCursor HobWalkStart(const void* HobList);
// The next GUID HOB named Name; false when the walk has ended.
bool NextGuidHob(HobCursor* Cursor, const EFI_GUID& Name, GuidHobView* Out);
// The first GUID HOB named Name in the list.
bool FindFirstGuidHob(const void* HobList, const EFI_GUID& Name, GuidHobView* Out);

}  // namespace nvar
