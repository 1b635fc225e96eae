// The edk2 variable store format, as OVMF's OVMF_VARS*.fd files hold it:
// the one definition of its layout for every part of this tool that reads
// or writes such stores. All fields are little-endian.
//
//   firmware volume: EFI_FIRMWARE_VOLUME_HEADER (FileSystemGuid
//     EFI_SYSTEM_NV_DATA_FV_GUID, FvLength, "_FVH", HeaderLength, a UINT16
//     Checksum making the header's UINT16 sum 0), then at HeaderLength:
//   variable store header, 28 bytes: Signature GUID (authenticated or
//     plain form), Size u32 (from the store header on), Format u8 0x5A,
//     State u8 0xFE, 6 reserved bytes; then the variables:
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

#include <cstddef>
#include <cstdint>

#include "nvar/efi_guid.h"
#include "nvar/hob_guids.h"

namespace nvar::tool::edk2 {

// The store header's signature: authenticated or plain variable headers.
inline constexpr const EFI_GUID& kAuthenticatedStoreGuid = HOB_VARIABLE_STORE_AUTH_GUID;
inline constexpr const EFI_GUID& kPlainStoreGuid = HOB_VARIABLE_STORE_PLAIN_GUID;

// Variable store header.
inline constexpr size_t kStoreHeaderSize = 28;
inline constexpr size_t kStoreSizeOffset = 16;
inline constexpr size_t kStoreFormatOffset = 20;
inline constexpr size_t kStoreStateOffset = 21;
inline constexpr uint8_t kStoreFormatted = 0x5A;
inline constexpr uint8_t kStoreHealthy = 0xFE;

// Variable headers.
inline constexpr uint16_t kVariableStartId = 0x55AA;
inline constexpr size_t kVariableAlignment = 4;
inline constexpr size_t kStartIdOffset = 0;
inline constexpr size_t kStateOffset = 2;
inline constexpr size_t kAttributesOffset = 4;

struct HeaderLayout {
  size_t Size;
  size_t NameSizeOffset;
  size_t DataSizeOffset;
  size_t VendorGuidOffset;
};
inline constexpr HeaderLayout kPlainHeader = {32, 8, 12, 16};
inline constexpr HeaderLayout kAuthenticatedHeader = {60, 36, 40, 44};
// Authenticated header only.
inline constexpr size_t kMonotonicCountOffset = 8;
inline constexpr size_t kTimeStampOffset = 16;
inline constexpr size_t kTimeStampSize = 16;
inline constexpr size_t kPubKeyIndexOffset = 32;

// Variable states.
inline constexpr uint8_t kStateHeaderValidOnly = 0x7F;
inline constexpr uint8_t kStateAdded = 0x3F;
inline constexpr uint8_t kStateInDeletedTransition = 0x3E;
inline constexpr uint8_t kStateDeleted = 0x3D;
inline constexpr uint8_t kStateDeletedFromTransition = 0x3C;
inline constexpr uint8_t kStateErased = 0xFF;

}  // namespace nvar::tool::edk2
