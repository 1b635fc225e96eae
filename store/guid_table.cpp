/*
 * Locates GUID entries by counting back from the end of the store image.
 */
#include "store/guid_table.h"

#include "support/checked_math.h"

namespace nvar {

UINT8* GuidTableEntry(const NvarStore* Store, UINTN Index) {
  if (Store == nullptr || Store->Begin == nullptr || Index >= kGuidTableMaxEntries) return nullptr;
  // In an image of 0x1000 bytes, entry 0 starts at 0xFF0 and entry 1 at 0xFE0.
  const UINTN below = (Index + 1) * kGuidSize;  // bytes from the entry start to the image end
  if (Store->Size < below) return nullptr;
  return Store->Begin + (Store->Size - below);
}

UINTN GuidTableFind(const NvarStore* Store, const EFI_GUID* Guid) {
  if (Store == nullptr) return 0;
  // A negative GuidCount is treated as an empty table.
  const UINTN count = Store->GuidCount > 0 ? static_cast<UINTN>(Store->GuidCount) : 0;
  for (UINTN i = 0; i < count; ++i) {
    const UINT8* entry = GuidTableEntry(Store, i);
    if (entry == nullptr) break;
    if (GuidEqual(entry, Guid)) return i;
  }
  return count;
}

}  // namespace nvar
