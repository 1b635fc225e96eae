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
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar {

// FFF12B8D-7696-4C8B-A985-2747075B4F50
inline constexpr EFI_GUID EFI_SYSTEM_NV_DATA_FV_GUID = {
    0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};

inline constexpr UINTN kFlashScanMaxAreas = 2;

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
};

// Walks the Size bytes at Image; reads nothing outside them.
void ScanFlashImage(const UINT8* Image, UINTN Size, FlashImageScan* Out);

// The flash block size the image's areas allow: the largest power of two up
// to 4096 that divides the image size, the area length and the offsets of
// the recorded areas.
UINTN FlashScanBlockSize(const FlashImageScan& Scan, UINTN ImageSize);

}  // namespace nvar
