// CopyGuidList: the GuidTable a store copy builds (the GUIDs in the order
// the copy enters them), with a shortcut from each source GuidTable entry
// to its position in the list, so a measurement of the copy finds a
// record's GUID without comparing it against the whole list.
//
// Invariant: Guids[0..Count) are distinct and only grow at the end; when
// Position[i] is not kUnplaced, Guids[Position[i]] equals the source's
// GuidTable entry i. CopyGuidIndex answers exactly what a search of
// Guids by value answers.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/nvar_store.h"
#include "store/nvar_record.h"

namespace nvar {

inline constexpr UINT16 kUnplaced = 0xFFFF;

struct CopyGuidList {
  EFI_GUID* Guids;  // room for kGuidTableMaxEntries entries
  UINTN Count;
  UINT16 Position[kGuidTableMaxEntries];
};

void CopyGuidListOpen(CopyGuidList* List, EFI_GUID* Guids);

// CopyGuidIndex for a GUID whose source entry the list has not placed:
// the list is searched by value.
UINTN CopyGuidSearch(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid);

// The position in the list of Guid (16 bytes), the GUID of Record (a full
// record of the source); Count when the list does not hold it. Inline for
// the placed entry that nearly every record has.
inline UINTN CopyGuidIndex(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid) {
  if ((NvarFlags(Record) & (NVAR_INLINE_GUID | NVAR_DATA_ONLY)) == 0) {
    const UINT16 at = List->Position[NvarBytes(Record)[kNvarHeaderSize]];
    if (at != kUnplaced) return at;
  }
  return CopyGuidSearch(List, Record, Guid);
}

// The GUID of Record (a full record of the source) when the list has
// placed its source GuidTable entry: the list's equal copy of it, found
// without reading the source's table. Null otherwise.
inline const UINT8* CopyGuidPlaced(const CopyGuidList* List, const NvarRecord* Record) {
  if (NvarFlags(Record) & (NVAR_INLINE_GUID | NVAR_DATA_ONLY)) return nullptr;
  const UINT16 at = List->Position[NvarBytes(Record)[kNvarHeaderSize]];
  return at == kUnplaced ? nullptr : reinterpret_cast<const UINT8*>(&List->Guids[at]);
}

// Enters Guid, the GUID of Record, at the end of the list (which must not
// hold it and must have room).
void CopyGuidAppend(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid);

}  // namespace nvar
