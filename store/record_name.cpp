#include "store/record_name.h"

#include "store/guid_table.h"
#include "store/nvar_record.h"
#include "support/little_endian.h"

namespace nvar {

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

}  // namespace nvar
