// EFI_SIGNATURE_LIST header fields, read from unaligned bytes.
#pragma once

#include "nvar/efi_types.h"
#include "support/little_endian.h"

namespace nvar {

inline constexpr UINTN kSignatureListHeaderSize = 28;
inline constexpr UINTN kSignatureOwnerSize = 16;

inline constexpr UINTN kSignatureListTypeOffset = 0;
inline constexpr UINTN kSignatureListSizeOffset = 16;
inline constexpr UINTN kSignatureHeaderSizeOffset = 20;
inline constexpr UINTN kSignatureSizeOffset = 24;

inline UINT32 SignatureListSize(const UINT8* List) {
  return LoadLe32(List + kSignatureListSizeOffset);
}
inline UINT32 SignatureHeaderSize(const UINT8* List) {
  return LoadLe32(List + kSignatureHeaderSizeOffset);
}
inline UINT32 SignatureEntrySize(const UINT8* List) {
  return LoadLe32(List + kSignatureSizeOffset);
}

}  // namespace nvar
