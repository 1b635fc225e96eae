/*
 * Builds the list in caller-supplied storage and fills the source-entry shortcut as it goes: a
 * successful search by value and an append both record the entry's position, so the next
 * CopyGuidIndex call for that entry skips the search.
 */
#include "write/copy_guid_list.h"

#include "nvar/nvar_record_layout.h"
#include "store/nvar_record.h"
#include "support/memory.h"

namespace nvar {

void CopyGuidListOpen(CopyGuidList* List, EFI_GUID* Guids) {
  List->Guids = Guids;
  List->Count = 0;
  // Filling with 0xFF bytes makes each UINT16 equal kUnplaced.
  SetMem(List->Position, sizeof(List->Position), 0xFF);
}

UINTN CopyGuidSearch(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid) {
  const UINTN entry = CopyGuidSourceEntry(Record);
  for (UINTN i = 0; i < List->Count; ++i) {
    if (!GuidEqual(&List->Guids[i], Guid)) continue;
    if (entry != kUnplaced) List->Position[entry] = static_cast<UINT16>(i);
    return i;
  }
  return List->Count;
}

void CopyGuidAppend(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid) {
  const UINTN entry = CopyGuidSourceEntry(Record);
  if (entry != kUnplaced) List->Position[entry] = static_cast<UINT16>(List->Count);
  CopyMem(&List->Guids[List->Count++], Guid, sizeof(EFI_GUID));
}

}  // namespace nvar
