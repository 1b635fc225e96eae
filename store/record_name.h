// Reading the vendor GUID and the stored name of a full record. Names are
// scanned only inside the record: a code unit is read only when all of its
// bytes lie before the record's end.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/nvar_store.h"
#include "store/guid_table.h"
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
// null when they cannot be read inside the record or the image. Inline,
// as the name measurement below: every walk that reads names calls them
// once a record.
inline const UINT8* NvarRecordGuid(const NvarRecord* Record, const NvarStore* Store) {
  const UINT8 flags = NvarFlags(Record);
  if (flags & NVAR_DATA_ONLY) return nullptr;
  if (flags & NVAR_INLINE_GUID) {
    if (NvarSize(Record) < kNvarHeaderSize + kGuidSize) return nullptr;
    return NvarBytes(Record) + kNvarHeaderSize;
  }
  return GuidTableEntry(Store, NvarBytes(Record)[kNvarHeaderSize]);
}

namespace record_name_detail {

// The offset of the first zero unit (of Unit bytes) among the eight bytes
// of Word (loaded little-endian), or 8 when there is none. A borrow only
// runs from a zero unit towards the higher ones, so the lowest flagged
// unit is exactly the first zero one.
inline UINTN FirstZeroUnit(UINT64 Word, UINTN Unit) {
  const UINT64 low = Unit == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
  const UINT64 high = Unit == 1 ? 0x8080808080808080ull : 0x8000800080008000ull;
  const UINT64 zero = (Word - low) & ~Word & high;
  if (zero == 0) return 8;
  const UINTN bit = static_cast<UINTN>(__builtin_ctzll(zero));
  return Unit == 1 ? bit / 8 : (bit / 16) * 2;
}

inline bool Measured(UINTN Used, UINTN Unit, UINTN* Characters, UINTN* NameSize) {
  if (Characters != nullptr) *Characters = Unit == 1 ? Used : Used / 2;
  if (NameSize != nullptr) *NameSize = Used + Unit;
  return true;
}

}  // namespace record_name_detail

namespace record_name_detail {

// The name of Unit-byte units at Name, inside Room bytes: eight bytes at a
// time while they lie inside the record, then unit by unit up to its end.
template <UINTN Unit>
inline bool MeasureUnits(const UINT8* Name, UINTN Room, UINTN* Characters, UINTN* NameSize) {
  UINTN used = 0;
  for (; used + 8 <= Room; used += 8) {
    const UINTN zero = FirstZeroUnit(LoadLe64(Name + used), Unit);
    if (zero < 8) return Measured(used + zero, Unit, Characters, NameSize);
  }
  for (; used + Unit <= Room; used += Unit) {
    const UINT16 c = Unit == 1 ? Name[used] : LoadLe16(Name + used);
    if (c == 0) return Measured(used, Unit, Characters, NameSize);
  }
  return false;
}

}  // namespace record_name_detail

// Measures the stored name: character count and stored size (terminator
// included). False when the terminator does not lie inside the record.
inline bool NvarMeasureName(const NvarRecord* Record, UINTN* Characters, UINTN* NameSize) {
  const UINT8* name = NvarNameBytes(Record);
  const UINTN room = NvarNameRoom(Record);
  return NvarNameIsAscii(Record)
             ? record_name_detail::MeasureUnits<1>(name, room, Characters, NameSize)
             : record_name_detail::MeasureUnits<2>(name, room, Characters, NameSize);
}

// Character I of the stored name widened to a UCS-2 unit (no bounds check:
// I must be below the measured character count + 1).
inline CHAR16 NvarNameUnit(const NvarRecord* Record, UINTN I) {
  const UINT8* name = NvarNameBytes(Record);
  return NvarNameIsAscii(Record) ? static_cast<CHAR16>(name[I])
                                 : static_cast<CHAR16>(LoadLe16(name + 2 * I));
}

// Copies the measured name (Characters units and the terminator) as UCS-2
// into Name. The name form is tested once, so that each loop is a plain
// widening (or little-endian load) the compiler can run many units at a
// time.
inline void NvarCopyName(const NvarRecord* Record, UINTN Characters, CHAR16* Name) {
  const UINT8* name = NvarNameBytes(Record);
  if (NvarNameIsAscii(Record)) {
    for (UINTN k = 0; k <= Characters; ++k) Name[k] = name[k];
  } else {
    for (UINTN k = 0; k <= Characters; ++k) Name[k] = LoadLe16(name + 2 * k);
  }
}

// Does every unit of the measured name (Characters units) fit a byte? A
// record writer stores such a name in ASCII form.
inline bool NvarNameFitsAscii(const NvarRecord* Record, UINTN Characters) {
  if (NvarNameIsAscii(Record)) return true;
  for (UINTN i = 0; i < Characters; ++i) {
    if (NvarNameUnit(Record, i) > 0xFF) return false;
  }
  return true;
}

}  // namespace nvar
