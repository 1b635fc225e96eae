// The variable store format of earlier boot phases and of other firmware: a
// HOB variable store, and the store inside an edk2 (OVMF_VARS*.fd) flash
// file. One definition for the driver's HOB variable store and the tool's
// edk2 reader and writer. All fields are little-endian.
//
//   store header, 28 bytes: Signature GUID (the authenticated or the plain
//     form, nvar/hob_guids.h), Size u32 (from the store header on), Format
//     u8 0x5A, State u8 0xFE, 6 reserved bytes; then the variables:
//   authenticated variable header, 60 bytes: StartId u16 0x55AA, State u8,
//     reserved u8, Attributes u32, MonotonicCount u64, TimeStamp EFI_TIME
//     (16 bytes), PubKeyIndex u32, NameSize u32, DataSize u32, VendorGuid;
//   plain variable header, 32 bytes: StartId, State, reserved, Attributes,
//     NameSize, DataSize, VendorGuid;
//   then the name (UCS-2 with terminator, NameSize bytes) and the data; the
//   next header starts at the following 4-byte boundary. The variables end
//   at the first header whose StartId is not 0x55AA, or at the store's end.
//
// Variable states are cleared bit by bit as a write goes on: 0x7F header
// written (data not valid yet), 0x3F added, 0x3E in deletion transition
// (still the value when no added copy exists), 0x3D and 0x3C deleted.
#pragma once

#include "nvar/efi_types.h"

namespace nvar::variable_store {

// Store header.
inline constexpr UINTN kStoreHeaderSize = 28;
inline constexpr UINTN kStoreSizeOffset = 16;
inline constexpr UINTN kStoreFormatOffset = 20;
inline constexpr UINTN kStoreStateOffset = 21;
inline constexpr UINT8 kStoreFormatted = 0x5A;
inline constexpr UINT8 kStoreHealthy = 0xFE;

// Variable headers.
inline constexpr UINT16 kVariableStartId = 0x55AA;
inline constexpr UINTN kVariableAlignment = 4;
inline constexpr UINTN kStartIdOffset = 0;
inline constexpr UINTN kStateOffset = 2;
inline constexpr UINTN kAttributesOffset = 4;

struct HeaderLayout {
  UINTN Size;
  UINTN NameSizeOffset;
  UINTN DataSizeOffset;
  UINTN VendorGuidOffset;
};
inline constexpr HeaderLayout kPlainHeader = {32, 8, 12, 16};
inline constexpr HeaderLayout kAuthenticatedHeader = {60, 36, 40, 44};
// Authenticated header only.
inline constexpr UINTN kMonotonicCountOffset = 8;
inline constexpr UINTN kTimeStampOffset = 16;
inline constexpr UINTN kTimeStampSize = 16;
inline constexpr UINTN kPubKeyIndexOffset = 32;

// Variable states.
inline constexpr UINT8 kStateHeaderValidOnly = 0x7F;
inline constexpr UINT8 kStateAdded = 0x3F;
inline constexpr UINT8 kStateInDeletedTransition = 0x3E;
inline constexpr UINT8 kStateDeleted = 0x3D;
inline constexpr UINT8 kStateDeletedFromTransition = 0x3C;
inline constexpr UINT8 kStateErased = 0xFF;

}  // namespace nvar::variable_store
