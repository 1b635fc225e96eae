// The firmware volumes that `nvar create` writes, byte by byte:
//
//   store area (main and backup alike), Size bytes:
//     0   EFI_FIRMWARE_VOLUME_HEADER, 72 bytes: ZeroVector 0, FileSystemGuid
//         EFI_FIRMWARE_FILE_SYSTEM2_GUID (the body is FFS files, so that
//         firmware-image viewers show the store file), FvLength = Size,
//         "_FVH", Attributes,
//         HeaderLength 72, Checksum, ExtHeaderOffset 0, Revision 2, and a
//         block map of Size / 4096 blocks of 4096 bytes
//     72  EFI_FFS_FILE_HEADER of the store file: Name
//         CEF5B9A3-476D-497F-9FDC-E98143E0422C, Type 0x01 (raw),
//         Size = Size - 72, State (stored inverted: 0xF0 "in use" for the
//         main area, 0xFF "none" for the backup area)
//     96  the store records (none yet), erased space, GuidTable at the end
//
//   defaults volume (only with built-in defaults):
//     0   EFI_FIRMWARE_VOLUME_HEADER (FileSystemGuid EFI_FIRMWARE_FILE_SYSTEM2_GUID)
//     72  EFI_FFS_FILE_HEADER: Name 9221315B-30BB-46B5-813E-1B1BF4712BD3,
//         Type 0x02 (freeform), State 0xF8 (stored: header and data valid)
//     96  EFI_SECTION_RAW (0x19) section header (3-byte size, type), then
//         the defaults store image holding "StdDefaults"
//     padded with 0xFF to a multiple of 4096 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/firmware_volume.h"
#include "smm/store_update_protocol.h"
#include "write/firmware_volume_layout.h"
#include "write/flash_image_scan.h"

namespace nvar::tool {

// The driver's definitions, under the names this tool uses: the store file
// (CEF5B9A3-476D-497F-9FDC-E98143E0422C), the volume and file header sizes,
// the raw file and section types.
inline constexpr const EFI_GUID& kStoreFileGuid = STORE_FILE_NAME_GUID;
// EFI_SYSTEM_NV_DATA_FV_GUID: what earlier versions of this tool wrote
// into store areas; still read.
inline constexpr const EFI_GUID& kSystemNvDataFvGuid = EFI_SYSTEM_NV_DATA_FV_GUID;
// 8C8CE578-8A3D-4F1C-9935-896185C32DD3
inline constexpr EFI_GUID kFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

inline constexpr size_t kVolumeBlockSize = 4096;
inline constexpr size_t kVolumeHeaderSize = kFvHeaderLength;
inline constexpr size_t kFileHeaderSize = kFfsFileHeaderSize;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr uint8_t kFileTypeRaw = EFI_FV_FILETYPE_RAW;
inline constexpr uint8_t kFileTypeFreeform = 0x02;
inline constexpr uint8_t kSectionTypeRaw = EFI_SECTION_RAW;

// Stored (inverted) file states: 0xF0 "in use", 0xFF "none", 0xF8 header
// and data valid.
inline constexpr uint8_t kStoredStateInUse = StoredFileState(AREA_STATE_IN_USE);
inline constexpr uint8_t kStoredStateNone = StoredFileState(AREA_STATE_NONE);
inline constexpr uint8_t kStoredStateDataValid = StoredFileState(
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
static_assert(kStoredStateInUse == 0xF0 && kStoredStateNone == 0xFF &&
              kStoredStateDataValid == 0xF8);

// Store area sizes `create` accepts: a multiple of 4096 from 8 KiB up to
// 8 MiB (the file's 24-bit size field and the driver's 16-bit record sizes
// make larger areas pointless).
inline constexpr size_t kMinAreaSize = 0x2000;
inline constexpr size_t kMaxAreaSize = 0x800000;
inline constexpr size_t kDefaultAreaSize = 0x10000;

// An empty store area of Size bytes (a multiple of 4096), as laid out above;
// FileSystem is the volume header's file-system GUID.
std::vector<uint8_t> BuildStoreArea(size_t Size, uint8_t StoredState,
                                    const EFI_GUID& FileSystem = kFirmwareFileSystem2Guid);
// A defaults volume whose raw section holds DefaultsImage.
std::vector<uint8_t> BuildDefaultsVolume(const std::vector<uint8_t>& DefaultsImage);

}  // namespace nvar::tool
