/*
 * Locates a record's data, attributes and authentication fields from both ends: header and name
 * from the front, the optional trailer back from Size. The trailer starts with a flag byte and
 * ends with its own length word, so its readers ask for the extension size first. Data and the
 * time value come from a chain's newest record, the key digest from its first. The record's Size
 * bytes must be readable, which NvarIsValid establishes.
 */
#include "store/nvar_record.h"

#include "nvar/variable_attributes.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/little_endian.h"
#include "support/memory.h"

namespace nvar {

UINTN NvarExtensionSize(const NvarRecord* Record) {
  if ((NvarFlags(Record) & NVAR_HAS_EXTENSION) == 0) return 0;
  // A malformed size counts as no trailer, so callers can subtract the result from Size without
  // reaching into the header.
  if (!NvarExtensionWellFormed(Record)) return 0;
  return LoadLe16(NvarBytes(Record) + NvarSize(Record) - 2);
}

UINT8 NvarChecksum(const NvarRecord* Record) {
  const UINTN ext = NvarExtensionSize(Record);
  if (ext == 0) return 0;
  const UINT8* bytes = NvarBytes(Record);
  const UINTN size = NvarSize(Record);
  if ((bytes[size - ext] & NVAR_EXT_CHECKSUM) == 0) return 0;
  // Size and flags are covered, but not the signature or the Next link in bytes 6 to 8, so linking
  // a newer record leaves the sum unchanged. A correct record adds up to 0; a sum of 0xFE returns
  // 2.
  UINT8 sum = static_cast<UINT8>(bytes[4] + bytes[5] + bytes[9]);
  for (UINTN i = kNvarHeaderSize; i < size; ++i) sum = static_cast<UINT8>(sum + bytes[i]);
  return static_cast<UINT8>(0u - sum);
}

UINT8* NvarDataOf(NvarRecord* Record, UINTN NameSize, const NvarStore* Store, UINTN* DataSize) {
  if (!NvarIsValid(Record, Store)) return nullptr;
  NvarRecord* newest = NvarNewest(Record, Store);
  if (newest == nullptr) return nullptr;
  return NvarNewestData(newest, NameSize, DataSize);
}

UINT8* NvarNewestData(NvarRecord* Newest, UINTN NameSize, UINTN* DataSize) {
  const UINT8 flags = NvarFlags(Newest);
  UINTN prefix = kNvarHeaderSize;
  // A data-only record stores no name, so NameSize is ignored: Size 40 with a 5-byte extension
  // leaves 40 - 10 - 5 = 25 data bytes.
  if ((flags & NVAR_DATA_ONLY) == 0) {
    const UINTN base = (flags & NVAR_INLINE_GUID) ? kNvarInlineNameOffset : kNvarIndexNameOffset;
    if (!CheckedAdd(base, NameSize, &prefix)) return nullptr;
  }
  const UINTN size = NvarSize(Newest);
  const UINTN ext = NvarExtensionSize(Newest);
  // Name and extension must both fit in the record; otherwise the data
  // cannot be located and the caller treats the record as unreadable.
  if (prefix > size || ext > size - prefix) return nullptr;
  if (DataSize != nullptr) *DataSize = size - prefix - ext;
  return NvarBytes(Newest) + prefix;
}

EFI_STATUS NvarAttributes(const NvarRecord* Record, const NvarStore* Store, UINT32* Attributes) {
  if (Record == nullptr || Store == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 flags = NvarFlags(Record);
  if (flags & NVAR_DATA_ONLY) return EFI_INVALID_PARAMETER;
  UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if (flags & NVAR_RUNTIME) attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
  if (Store->Flags & STORE_NON_VOLATILE) attributes |= EFI_VARIABLE_NON_VOLATILE;
  if (flags & NVAR_HW_ERROR_RECORD) attributes |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
  if (flags & NVAR_AUTHENTICATED) {
    const UINTN ext = NvarExtensionSize(Record);
    // The masked trailer bits are merged without shifting, so they must sit at the positions of
    // the UEFI attribute bits.
    if (ext != 0) attributes |= NvarBytes(Record)[NvarSize(Record) - ext] & NVAR_EXT_AUTH_MASK;
  }
  *Attributes = attributes;
  return EFI_SUCCESS;
}

namespace {

// Copies Length bytes at Offset of the trailer when the trailer holds them.
void CopyFromTrailer(const NvarRecord* Record, UINTN Offset, UINTN Length, UINT8* Out) {
  // Offset 1 with Length 8 needs an extension of at least 11 bytes; a shorter one leaves Out
  // untouched.
  const UINTN ext = NvarExtensionSize(Record);
  // The size word occupies the last two bytes of the trailer.
  if (ext < Offset + Length + 2) return;
  CopyMem(Out, NvarBytes(Record) + NvarSize(Record) - ext + Offset, Length);
}

}  // namespace

void NvarReadAuthInfo(NvarRecord* First, const NvarStore* Store, AuthInfo* Info) {
  if (First == nullptr || Store == nullptr || Info == nullptr) return;
  // Volatility belongs to the store, so this flag is set even when First turns out invalid or
  // unauthenticated.
  if (Store->Flags & STORE_NON_VOLATILE) Info->Flags |= AUTH_INFO_NON_VOLATILE;
  if (!NvarIsValid(First, Store) || (NvarFlags(First) & NVAR_AUTHENTICATED) == 0) return;
  const UINTN ext = NvarExtensionSize(First);
  if (ext == 0) return;
  Info->Flags |= NvarBytes(First)[NvarSize(First) - ext] & NVAR_EXT_AUTH_MASK;
  CopyFromTrailer(First, kNvarExtDigestOffset, kNvarKeyDigestSize, Info->KeyDigest);
  NvarRecord* newest = NvarNewest(First, Store);
  if (newest != nullptr) {
    CopyFromTrailer(newest, kNvarExtTimeOffset, kNvarTimeValueSize, Info->TimeValue);
  }
}

}  // namespace nvar
