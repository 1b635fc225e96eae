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

namespace {

// The offset of the first zero unit (of Unit bytes) among the eight bytes
// of Word (loaded little-endian), or 8 when there is none. A borrow only
// runs from a zero unit towards the higher ones, so the lowest flagged
// unit is exactly the first zero one.
UINTN FirstZeroUnit(UINT64 Word, UINTN Unit) {
  const UINT64 low = Unit == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
  const UINT64 high = Unit == 1 ? 0x8080808080808080ull : 0x8000800080008000ull;
  const UINT64 zero = (Word - low) & ~Word & high;
  if (zero == 0) return 8;
  return (static_cast<UINTN>(__builtin_ctzll(zero)) / (8 * Unit)) * Unit;
}

bool Measured(UINTN Used, UINTN Unit, UINTN* Characters, UINTN* NameSize) {
  if (Characters != nullptr) *Characters = Used / Unit;
  if (NameSize != nullptr) *NameSize = Used + Unit;
  return true;
}

}  // namespace

bool NvarMeasureName(const NvarRecord* Record, UINTN* Characters, UINTN* NameSize) {
  const UINT8* name = NvarNameBytes(Record);
  const UINTN room = NvarNameRoom(Record);
  const UINTN unit = NvarNameIsAscii(Record) ? 1 : 2;
  UINTN used = 0;
  // Eight bytes at a time while they lie inside the record, then unit by
  // unit up to its end.
  for (; used + 8 <= room; used += 8) {
    const UINTN zero = FirstZeroUnit(LoadLe64(name + used), unit);
    if (zero < 8) return Measured(used + zero, unit, Characters, NameSize);
  }
  for (; used + unit <= room; used += unit) {
    const UINT16 c = unit == 1 ? name[used] : LoadLe16(name + used);
    if (c == 0) return Measured(used, unit, Characters, NameSize);
  }
  return false;
}

}  // namespace nvar
