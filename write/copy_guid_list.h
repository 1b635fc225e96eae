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

// The source GuidTable entry Record (a full record of the source) names
// its GUID by; kUnplaced for a record that carries its GUID inline.
inline UINTN CopyGuidSourceEntry(const NvarRecord* Record) {
  if (NvarFlags(Record) & (NVAR_INLINE_GUID | NVAR_DATA_ONLY)) return kUnplaced;
  return NvarBytes(Record)[kNvarHeaderSize];
}

// The list's position of Record's GUID when the list has placed its source
// entry; kUnplaced otherwise.
inline UINTN CopyGuidPosition(const CopyGuidList* List, const NvarRecord* Record) {
  const UINTN entry = CopyGuidSourceEntry(Record);
  return entry == kUnplaced ? kUnplaced : List->Position[entry];
}

// CopyGuidIndex for a GUID whose source entry the list has not placed:
// the list is searched by value.
UINTN CopyGuidSearch(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid);

// The position in the list of Guid (16 bytes), the GUID of Record (a full
// record of the source); Count when the list does not hold it. Inline for
// the placed entry that nearly every record has.
inline UINTN CopyGuidIndex(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid) {
  const UINTN at = CopyGuidPosition(List, Record);
  return at != kUnplaced ? at : CopyGuidSearch(List, Record, Guid);
}

// The GUID of Record (a full record of the source) when the list has
// placed its source GuidTable entry: the list's equal copy of it, found
// without reading the source's table. Null otherwise.
inline const UINT8* CopyGuidPlaced(const CopyGuidList* List, const NvarRecord* Record) {
  const UINTN at = CopyGuidPosition(List, Record);
  return at == kUnplaced ? nullptr : reinterpret_cast<const UINT8*>(&List->Guids[at]);
}

// Enters Guid, the GUID of Record, at the end of the list (which must not
// hold it and must have room).
void CopyGuidAppend(CopyGuidList* List, const NvarRecord* Record, const UINT8* Guid);

}  // namespace nvar
