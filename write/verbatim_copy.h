// Moving a variable into a store copy as the record it already is.
//
// A store copy writes each variable as one full record (AppendFullRecord
// with the first record as template). For most variables that record is
// byte for byte the variable's first record: a valid full record without a
// chain, whose name form is the one the copy chooses, whose flags are the
// ones its attributes give, and whose trailer (if any) is the time-based
// one the copy writes. Only the GuidTable index can differ, because the
// copy's table fills in the order the GUIDs are met.
//
// Invariant: when MoveVerbatim answers EFI_SUCCESS, the destination holds
// exactly the bytes (record and GuidTable entry) and the descriptor
// (Free, TailSize, GuidCount) that AppendFullRecord would have left for the
// same variable. When the record is not such a record, or the copy would
// take another form (a GuidTable entry that has to become an inline GUID,
// a record that does not fit), it answers EFI_UNSUPPORTED and writes
// nothing: the caller takes the general path, which decides the outcome.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/nvar_store.h"
#include "store/nvar_record.h"
#include "store/record_name.h"

namespace nvar {

namespace verbatim_detail {

// The flags AppendFullRecord gives the copy of a first record with an
// index GUID are the record's own: live, runtime and hardware-error bits
// come from the attributes the flags give, the name form from the name's
// units, and the extension bits only from a time-based trailer, which the
// copy writes as flags NVAR_EXT_TIME_AUTH, TimeValue, KeyDigest and size.
inline bool CopyKeepsRecord(const NvarRecord* Record, bool CopyIsAscii) {
  constexpr UINT8 kKept = NVAR_LIVE | NVAR_RUNTIME | NVAR_HW_ERROR_RECORD | NVAR_ASCII_NAME |
                          NVAR_HAS_EXTENSION | NVAR_AUTHENTICATED;
  constexpr UINT8 kTimeBased = NVAR_HAS_EXTENSION | NVAR_AUTHENTICATED;
  const UINT8 flags = NvarFlags(Record);
  if ((flags & NVAR_LIVE) == 0 || (flags & ~kKept) != 0) return false;
  // A chain's copy carries the newest data; a link cut short is dropped.
  if (NvarNext(Record) != NVAR_NEXT_NONE) return false;
  if (((flags & NVAR_ASCII_NAME) != 0) != CopyIsAscii) return false;
  const UINT8 extension = flags & kTimeBased;
  if (extension == 0) return true;
  if (extension != kTimeBased || NvarExtensionSize(Record) != kNvarTimeAuthExtSize) return false;
  return NvarBytes(Record)[NvarSize(Record) - kNvarTimeAuthExtSize] == NVAR_EXT_TIME_AUTH;
}

}  // namespace verbatim_detail

// The destination GuidTable index of each source GuidTable index, as
// GuidTableFind on the destination answered it once. A found index stays
// right for the whole copy: the destination's table only grows, and the
// first entry equal to a GUID stays the first. Only entries that can be
// read in the source (GuidTableEntry) are ever known.
struct GuidIndexMap {
  UINT8 Index[256];
  UINT8 Known[256 / 8];
};

void GuidIndexMapClear(GuidIndexMap* Map);

// The size of the record a store copy writes for Record, a full record
// whose name ends inside it after Characters units, when that record is
// Record itself byte for byte but for its GuidTable index (given a copy
// that keeps the GUID in its table and has room for it); 0 when the copy
// may take another form. CopyIsAscii: every unit of the name fits a byte,
// so the copy stores it in ASCII form. Inline: a measurement asks it once
// a record.
inline UINTN VerbatimSize(const NvarRecord* Record, UINTN Characters, bool CopyIsAscii) {
  const UINT8 flags = NvarFlags(Record);
  // An inline GUID's copy counts a GuidTable entry it does not write; the
  // general path keeps that reckoning.
  if ((flags & NVAR_INLINE_GUID) || !verbatim_detail::CopyKeepsRecord(Record, CopyIsAscii)) {
    return 0;
  }
  const UINTN size = NvarSize(Record);
  // The general path refuses a record whose data it cannot locate.
  const UINTN nameSize = (Characters + 1) * ((flags & NVAR_ASCII_NAME) ? 1 : 2);
  const UINTN extension = (flags & NVAR_HAS_EXTENSION) ? NvarExtensionSize(Record) : 0;
  if (kNvarIndexNameOffset + nameSize + extension > size) return 0;
  return size;
}

// The size of the record MoveVerbatim(Record, Characters, Source,
// Destination, Map, true) moves as it is for a record whose GUID the copy
// has met before (Map knows its source entry), as nearly every record of a
// copy is, when the destination has room for it (FitsBelowGuidTable, no
// GuidTable entry added) and takes a GuidTable index; 0 when the record
// takes another turn there. The destination's index for it is
// Map->Index of its source entry. Inline: a copy asks it once a variable.
inline UINTN KnownGuidVerbatimSize(const NvarRecord* Record, UINTN Characters,
                                   const GuidIndexMap* Map) {
  if (NvarFlags(Record) & NVAR_INLINE_GUID) return 0;
  const UINT8 entry = NvarBytes(Record)[kNvarHeaderSize];
  if ((Map->Known[entry >> 3] & (1u << (entry & 7))) == 0) return 0;
  return VerbatimSize(Record, Characters, NvarNameFitsAscii(Record, Characters));
}

// Moves Record (a full record of Source whose name, of Characters units,
// ends inside it) to Destination's Free. ErasedAhead: the caller
// knows Destination reads as erased from Free to its GuidTable (a fresh image on
// the memory backend that only this copy has written), so the erased-space
// check is skipped and the writes are made directly, as that backend makes
// them.
EFI_STATUS MoveVerbatim(const NvarRecord* Record, UINTN Characters, const NvarStore* Source,
                        NvarStore* Destination, GuidIndexMap* Map, bool ErasedAhead);

}  // namespace nvar
