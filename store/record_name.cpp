#include "store/record_name.h"

#include "store/guid_table.h"
#include "store/nvar_record.h"
#include "support/little_endian.h"

namespace nvar {

UINTN NvarNameOffset(const NvarRecord* Record) {
  return (NvarFlags(Record) & NVAR_INLINE_GUID) ? kNvarInlineNameOffset : kNvarIndexNameOffset;
}

UINTN NvarNameRoom(const NvarRecord* Record) {
  const UINTN size = NvarSize(Record);
  const UINTN offset = NvarNameOffset(Record);
  return size > offset ? size - offset : 0;
}

bool NvarNameIsAscii(const NvarRecord* Record) {
  return (NvarFlags(Record) & NVAR_ASCII_NAME) != 0;
}

const UINT8* NvarNameBytes(const NvarRecord* Record) {
  return NvarBytes(Record) + NvarNameOffset(Record);
}

const UINT8* NvarRecordGuid(const NvarRecord* Record, const NvarStore* Store) {
  const UINT8 flags = NvarFlags(Record);
  if (flags & NVAR_DATA_ONLY) return nullptr;
  if (flags & NVAR_INLINE_GUID) {
    if (NvarSize(Record) < kNvarHeaderSize + kGuidSize) return nullptr;
    return NvarBytes(Record) + kNvarHeaderSize;
  }
  return GuidTableEntry(Store, NvarBytes(Record)[kNvarHeaderSize]);
}

bool NvarMeasureName(const NvarRecord* Record, UINTN* Characters, UINTN* NameSize) {
  const UINT8* name = NvarNameBytes(Record);
  const UINTN room = NvarNameRoom(Record);
  const UINTN unit = NvarNameIsAscii(Record) ? 1 : 2;
  for (UINTN used = 0, count = 0; used + unit <= room; used += unit, ++count) {
    const UINT16 c = unit == 1 ? name[used] : LoadLe16(name + used);
    if (c == 0) {
      if (Characters != nullptr) *Characters = count;
      if (NameSize != nullptr) *NameSize = used + unit;
      return true;
    }
  }
  return false;
}

CHAR16 NvarNameUnit(const NvarRecord* Record, UINTN I) {
  const UINT8* name = NvarNameBytes(Record);
  return NvarNameIsAscii(Record) ? static_cast<CHAR16>(name[I])
                                 : static_cast<CHAR16>(LoadLe16(name + 2 * I));
}

}  // namespace nvar
