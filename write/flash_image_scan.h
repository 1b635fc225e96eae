// Finding the store areas and the built-in defaults file in a flash image
// by walking it for firmware volumes. The tool reads image files with it
// and the firmware layer reads whole disks with it, so both find the same
// areas in the same bytes.
//
// A store volume is a firmware volume whose file header names the store
// file (STORE_FILE_NAME_GUID), or one whose file header is still erased and
// whose file-system GUID is EFI_SYSTEM_NV_DATA_FV_GUID or erased (the form
// the driver itself formats). The defaults file (FirmwareDefaultsFileGuid)
// is looked up in every other volume; its first EFI_SECTION_RAW section is
// the defaults image. Volumes are looked for at every multiple of 8.
//
// A store volume's FvLength is not taken on trust: one flipped bit in it
// would hide the other area (the scan would step over its header) or make
// an area reach past the image. Two areas are of one length and back to
// back; a length that cannot be right by itself (past the image, too short,
// over the start of the next area or of another volume) is recovered from
// the other area's header when that one explains it, and reported as
// damage either way (FlashScanDamage).
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar {

// FFF12B8D-7696-4C8B-A985-2747075B4F50
inline constexpr EFI_GUID EFI_SYSTEM_NV_DATA_FV_GUID = {
    0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};

inline constexpr UINTN kFlashScanMaxAreas = 2;

enum FlashScanDamage : UINT8 {
  FLASH_SCAN_INTACT = 0,
  // DamagedOffset's area claims ClaimedLength; its AreaLength was taken
  // from the area at OtherOffset. Writing the recovered length over the
  // claimed one repairs the header.
  FLASH_SCAN_LENGTH_RECOVERED = 1,
  // Beside the one area found, the AreaLength[0] bytes at DamagedOffset
  // look like a store area whose header lost a field: the other area,
  // which may hold the current copy, cannot be read.
  FLASH_SCAN_AREA_UNREADABLE = 2,
  // DamagedOffset's area claims ClaimedLength, which cannot be right, and
  // no other header tells its length (OtherOffset, when not 0, is a store
  // header inside its claim). No area was recorded from it on.
  FLASH_SCAN_LENGTH_UNKNOWN = 3,
};

struct FlashImageScan {
  // Every store volume found, in image order; the first two are recorded.
  UINTN StoreVolumes;
  UINTN AreaOffset[kFlashScanMaxAreas];
  UINTN AreaLength[kFlashScanMaxAreas];
  // The first defaults section found: its data's offset and size.
  BOOLEAN HasDefaults;
  UINTN DefaultsVolumeOffset;
  UINTN DefaultsVolumeLength;
  UINTN DefaultsOffset;
  UINTN DefaultsSize;
  // A damaged store volume header (FLASH_SCAN_INTACT when none).
  UINT8 Damage;
  BOOLEAN ClaimFits;       // ClaimedLength lies inside the image (it overlaps OtherOffset's volume)
  UINTN DamagedOffset;     // the area whose header is damaged
  UINT64 ClaimedLength;    // the FvLength it holds
  UINTN OtherOffset;       // the area (or volume) its length was judged by
};

// Walks the Size bytes at Image; reads nothing outside them.
void ScanFlashImage(const UINT8* Image, UINTN Size, FlashImageScan* Out);

// The flash block size the image's areas allow: the largest power of two up
// to 4096 that divides the image size, the area length and the offsets of
// the recorded areas.
UINTN FlashScanBlockSize(const FlashImageScan& Scan, UINTN ImageSize);

}  // namespace nvar
