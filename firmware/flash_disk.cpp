#include "firmware/flash_disk.h"

#include "firmware/console.h"
#include "smm/smm_pages.h"
#include "support/little_endian.h"
#include "write/firmware_volume_layout.h"

namespace nvar::firmware {
namespace {

constexpr UINT64 kLargestDisk = 256ull << 20;

bool Candidate(const EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL** Out) {
  void* interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &interface)) ||
      interface == nullptr) {
    return false;
  }
  auto* disk = static_cast<EFI_BLOCK_IO_PROTOCOL*>(interface);
  const EFI_BLOCK_IO_MEDIA* media = disk->Media;
  if (media == nullptr || !media->MediaPresent || media->LogicalPartition || media->BlockSize == 0 ||
      media->LastBlock >= kLargestDisk / media->BlockSize) {
    return false;
  }
  void* fileSystem = nullptr;
  if (!EFI_ERROR(Bs->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fileSystem))) {
    return false;
  }
  *Out = disk;
  return true;
}

void Release(const EFI_BOOT_SERVICES* Bs, BlockFlash& Flash) {
  Bs->FreePages(reinterpret_cast<UINTN>(Flash.Image), PagesFor(Flash.Size));
  Flash.Image = nullptr;
}

}  // namespace

EFI_STATUS FindFlashDisk(FirmwarePlatform& Platform) {
  const EFI_BOOT_SERVICES* bs = Platform.FirmwareBs;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &count,
                                       &handles))) {
    count = 0;
  }
  EFI_STATUS result = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count && result == EFI_NOT_FOUND; ++i) {
    EFI_BLOCK_IO_PROTOCOL* disk = nullptr;
    if (!Candidate(bs, handles[i], &disk)) continue;
    if (EFI_ERROR(BlockFlashLoad(Platform.Flash, bs, disk))) continue;
    ScanFlashImage(Platform.Flash.Image, Platform.Flash.Size, &Platform.Scan);
    const FlashImageScan& scan = Platform.Scan;
    if (scan.Damage == FLASH_SCAN_LENGTH_UNKNOWN || scan.Damage == FLASH_SCAN_AREA_UNREADABLE) {
      // Serving what can be read would let the next reclaim write over an
      // area that may hold the current copy.
      ConsoleLine(Platform.Firmware, u"the store volume header at 0x%lx is damaged and the store areas "
                  u"cannot be told apart; the disk is left alone", scan.DamagedOffset);
      Release(bs, Platform.Flash);
      result = EFI_VOLUME_CORRUPTED;
      break;
    }
    if (scan.Damage == FLASH_SCAN_LENGTH_RECOVERED) {
      // The driver is handed the areas as the other header tells them, and
      // the damaged length reads so in the image too, so that loading the
      // area never formats it for a length that disagrees.
      const UINTN i = scan.AreaOffset[0] == scan.DamagedOffset ? 0 : 1;
      StoreLe64(Platform.Flash.Image + scan.DamagedOffset + kFvLengthOffset, scan.AreaLength[i]);
      ConsoleLine(Platform.Firmware, u"the store volume at 0x%lx claims FvLength 0x%lx; taken as 0x%lx "
                  u"from the other area's header", scan.DamagedOffset, scan.ClaimedLength, scan.AreaLength[i]);
    }
    if (scan.StoreVolumes == 0) {
      Release(bs, Platform.Flash);
      continue;
    }
    if (scan.StoreVolumes > kFlashScanMaxAreas ||
        (scan.StoreVolumes == 2 && scan.AreaLength[0] != scan.AreaLength[1])) {
      ConsoleLine(Platform.Firmware, u"the disk holds %d store volumes of %ld and %ld bytes; "
                  u"expected a main and at most one backup area of one length",
                  static_cast<UINT32>(scan.StoreVolumes), scan.AreaLength[0], scan.AreaLength[1]);
      Release(bs, Platform.Flash);
      result = EFI_VOLUME_CORRUPTED;
      break;
    }
    Platform.Flash.EraseBlockSize = FlashScanBlockSize(scan, Platform.Flash.Size);
    result = EFI_SUCCESS;
  }
  if (handles != nullptr) bs->FreePool(handles);
  if (result == EFI_NOT_FOUND) ConsoleLine(Platform.Firmware, u"no disk holds a store volume");
  return result;
}

}  // namespace nvar::firmware
