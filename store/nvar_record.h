// Record-level operations on one NvarRecord inside a store image.
//
// Header fields are read only after the caller (or NvarIsValid) has made
// sure the 10 header bytes lie inside the image; every body read is bounded
// by the record's own Size.
#pragma once

#include "nvar/auth_info.h"
#include "nvar/efi_status.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/nvar_store.h"
#include "support/checked_math.h"
#include "support/little_endian.h"

namespace nvar {

inline const UINT8* NvarBytes(const NvarRecord* r) { return reinterpret_cast<const UINT8*>(r); }
inline UINT8* NvarBytes(NvarRecord* r) { return reinterpret_cast<UINT8*>(r); }

// Header fields; inline because every walk step reads them.
inline UINT32 NvarSignature(const NvarRecord* Record) { return LoadLe32(NvarBytes(Record)); }
inline UINT16 NvarSize(const NvarRecord* Record) { return LoadLe16(NvarBytes(Record) + 4); }
inline UINT32 NvarNext(const NvarRecord* Record) { return LoadLe24(NvarBytes(Record) + 6); }
inline UINT8 NvarFlags(const NvarRecord* Record) { return NvarBytes(Record)[9]; }

// True when the 10 header bytes at Record lie inside the store's image.
inline bool NvarHeaderInImage(const NvarRecord* Record, const NvarStore* Store) {
  if (Record == nullptr || Store == nullptr || Store->Begin == nullptr) return false;
  return RangeInside(AddrOf(Store->Begin), Store->Size, AddrOf(Record), kNvarHeaderSize);
}

// Extension size of a record whose Size bytes are readable: the trailing
// size word when NVAR_HAS_EXTENSION is set, else 0. Sizes that cannot hold
// a trailer (below 3) or that reach into the header give 0 as well; see
// NvarExtensionWellFormed.
UINTN NvarExtensionSize(const NvarRecord* Record);
// With NVAR_HAS_EXTENSION: the stored extension size lies in 3..Size-10, so
// the trailer starts behind the header and ends with the record.
inline bool NvarExtensionWellFormed(const NvarRecord* Record) {
  if ((NvarFlags(Record) & NVAR_HAS_EXTENSION) == 0) return true;
  const UINTN size = NvarSize(Record);
  const UINTN ext = LoadLe16(NvarBytes(Record) + size - 2);
  return ext >= kNvarExtMinSize && ext <= size - kNvarHeaderSize;
}

// Two's complement of the covered byte sum; 0 when the record is correct or
// carries no checksum. Requires the record's Size bytes to be readable.
UINT8 NvarChecksum(const NvarRecord* Record);

// The validity rule with the store's Free as the bound. A record with a
// malformed extension size is invalid too, so no reader leaves the record
// while looking for its trailer. Inline: every walk step tests it.
inline bool NvarIsValid(const NvarRecord* Record, const NvarStore* Store) {
  if (!NvarHeaderInImage(Record, Store)) return false;
  if (NvarSignature(Record) != NVAR_SIGNATURE) return false;
  const UINT8 flags = NvarFlags(Record);
  if (flags == 0xFF) return false;
  const UINTN size = NvarSize(Record);
  if (static_cast<UINT16>(size - kNvarMinSize) > 0xFFF3) return false;
  // Free never lies below a record that walking hands out, but a record
  // pointer kept from an older walk may; it is then outside the records.
  const UINTN here = AddrOf(Record);
  const UINTN end = AddrOf(Store->Free);
  if (end < here) return false;
  const UINTN room = end - here;
  if (size > room) return false;
  // A newer record never starts inside this one. A link that points past
  // the records area is not a reason to drop the record: it is what a link
  // whose programming was cut short looks like (its high byte, programmed
  // last, is still 0xFF), and the record then still holds the variable's
  // newest complete data. The chain ends at such a record.
  const UINTN next = NvarNext(Record);
  if (next != NVAR_NEXT_NONE && next < size) return false;
  if (!NvarExtensionWellFormed(Record)) return false;
  // Only a record with an extension can carry a checksum.
  if ((flags & NVAR_LIVE) != 0 && (flags & NVAR_HAS_EXTENSION) != 0 && NvarChecksum(Record) != 0) {
    return false;
  }
  return true;
}

// Data of the newest valid record of the chain starting at Record, or null
// when Record is not valid or its data cannot be located inside the record.
// NameSize is the byte size of the variable's stored name (terminator
// included), from the match of the first record.
UINT8* NvarDataOf(NvarRecord* Record, UINTN NameSize, const NvarStore* Store, UINTN* DataSize);
// The data of Newest, the newest record of a chain (as NvarNewest gives
// it), whose first record's stored name size is NameSize: what NvarDataOf
// answers for the chain. Null when the data cannot be located.
UINT8* NvarNewestData(NvarRecord* Newest, UINTN NameSize, UINTN* DataSize);

// UEFI attribute bits of a first record.
EFI_STATUS NvarAttributes(const NvarRecord* Record, const NvarStore* Store, UINT32* Attributes);

// Fills Info from the first record (flags, KeyDigest) and the newest record
// of its chain (TimeValue). The caller zeroes Info first; fields whose bytes
// the records do not hold stay as the caller left them.
void NvarReadAuthInfo(NvarRecord* First, const NvarStore* Store, AuthInfo* Info);

}  // namespace nvar
