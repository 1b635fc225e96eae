// Reading the vendor GUID and the stored name of a full record. Names are
// scanned only inside the record: a code unit is read only when all of its
// bytes lie before the record's end.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/nvar_store.h"
#include "store/nvar_record.h"
#include "support/little_endian.h"

namespace nvar {

// Offset of the name in a full record: 11 (index GUID) or 26 (inline GUID).
inline UINTN NvarNameOffset(const NvarRecord* Record) {
  return (NvarFlags(Record) & NVAR_INLINE_GUID) ? kNvarInlineNameOffset : kNvarIndexNameOffset;
}
// Bytes of the record left from the name start; 0 when the name would start
// at or past the record's end. Requires Size bytes to be readable.
inline UINTN NvarNameRoom(const NvarRecord* Record) {
  const UINTN size = NvarSize(Record);
  const UINTN offset = NvarNameOffset(Record);
  return size > offset ? size - offset : 0;
}
inline bool NvarNameIsAscii(const NvarRecord* Record) {
  return (NvarFlags(Record) & NVAR_ASCII_NAME) != 0;
}
inline const UINT8* NvarNameBytes(const NvarRecord* Record) {
  return NvarBytes(Record) + NvarNameOffset(Record);
}

// The 16 GUID bytes of a full record (inline, or its GuidTable entry), or
// null when they cannot be read inside the record or the image.
const UINT8* NvarRecordGuid(const NvarRecord* Record, const NvarStore* Store);

// Measures the stored name: character count and stored size (terminator
// included). False when the terminator does not lie inside the record.
bool NvarMeasureName(const NvarRecord* Record, UINTN* Characters, UINTN* NameSize);

// Character I of the stored name widened to a UCS-2 unit (no bounds check:
// I must be below the measured character count + 1).
inline CHAR16 NvarNameUnit(const NvarRecord* Record, UINTN I) {
  const UINT8* name = NvarNameBytes(Record);
  return NvarNameIsAscii(Record) ? static_cast<CHAR16>(name[I])
                                 : static_cast<CHAR16>(LoadLe16(name + 2 * I));
}

}  // namespace nvar
