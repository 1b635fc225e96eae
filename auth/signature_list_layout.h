// EFI_SIGNATURE_LIST as the key databases hold it (little-endian, read
// unaligned): a 28-byte header, SignatureHeaderSize bytes of header, then
// entries of SignatureSize bytes, each a 16-byte owner GUID and its data.
#pragma once

#include "nvar/efi_guid.h"
#include "support/little_endian.h"

namespace nvar {

inline constexpr UINTN kSignatureListHeaderSize = 28;
inline constexpr UINTN kSignatureListSizeOffset = 16;
inline constexpr UINTN kSignatureHeaderSizeOffset = 20;
inline constexpr UINTN kSignatureSizeOffset = 24;
inline constexpr UINTN kSignatureOwnerSize = 16;
// A payload of lists, and one list: at most 0x30000 bytes; one list at
// least a header, an owner and one data byte.
inline constexpr UINTN kSignaturePayloadMaxSize = 0x30000;
inline constexpr UINTN kSignatureListMinSize = kSignatureListHeaderSize + kSignatureOwnerSize + 1;

// The header fields of the list at P (at least 28 readable bytes).
struct SignatureListHeader {
  const UINT8* Type;  // 16-byte GUID
  UINT32 ListSize;
  UINT32 HeaderSize;
  UINT32 SignatureSize;
};

inline SignatureListHeader ReadSignatureListHeader(const UINT8* P) {
  return {P, LoadLe32(P + kSignatureListSizeOffset), LoadLe32(P + kSignatureHeaderSizeOffset),
          LoadLe32(P + kSignatureSizeOffset)};
}

// Entries the list holds; 0 for a SignatureSize of 0 or a signature header
// that does not fit in the list.
inline UINTN SignatureEntryCount(const SignatureListHeader& L) {
  const UINT64 fixed = kSignatureListHeaderSize + static_cast<UINT64>(L.HeaderSize);
  if (L.SignatureSize == 0 || L.ListSize < fixed) return 0;
  return (L.ListSize - fixed) / L.SignatureSize;
}

// Bytes of SignatureData in one entry; 0 when an entry is not longer than
// its owner GUID.
inline UINTN SignatureDataSize(const SignatureListHeader& L) {
  return L.SignatureSize > kSignatureOwnerSize ? L.SignatureSize - kSignatureOwnerSize : 0;
}

}  // namespace nvar
