#include "firmware/block_flash.h"

#include "firmware/firmware_platform.h"
#include "smm/smm_pages.h"
#include "support/memory.h"

namespace nvar::firmware {
namespace {

bool InRange(const BlockFlash& Flash, UINT64 Address, UINTN Length, UINTN* Offset) {
  if (Address < kFlashWindowBase) return false;
  const UINT64 offset = Address - kFlashWindowBase;
  if (offset > Flash.Size || Length > Flash.Size - offset) return false;
  *Offset = static_cast<UINTN>(offset);
  return true;
}

// Writes the disk blocks that hold bytes [Offset, Offset + Length) from
// the image and flushes them; on failure the blocks are read back.
EFI_STATUS WriteThrough(BlockFlash& Flash, UINTN Offset, UINTN Length) {
  if (Length == 0) return EFI_SUCCESS;
  const UINTN bs = Flash.DiskBlockSize;
  const UINTN first = Offset / bs;
  const UINTN last = (Offset + Length - 1) / bs;
  const UINTN bytes = (last - first + 1) * bs;
  UINT8* at = Flash.Image + first * bs;
  EFI_STATUS status = Flash.Disk->WriteBlocks(Flash.Disk, Flash.MediaId, first, bytes, at);
  if (!EFI_ERROR(status)) status = Flash.Disk->FlushBlocks(Flash.Disk);
  if (EFI_ERROR(status)) {
    Flash.Disk->ReadBlocks(Flash.Disk, Flash.MediaId, first, bytes, at);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ActiveRead(UINTN Address, UINTN Length, void* Buffer) {
  FirmwarePlatform* p = ActivePlatform();
  return p == nullptr ? EFI_DEVICE_ERROR : BlockFlashRead(p->Flash, Address, Length, Buffer);
}
EFI_STATUS ActiveErase(UINTN Address, UINTN Length) {
  FirmwarePlatform* p = ActivePlatform();
  return p == nullptr ? EFI_DEVICE_ERROR : BlockFlashErase(p->Flash, Address, Length);
}
EFI_STATUS ActiveWrite(UINTN Address, UINTN Length, const void* Buffer) {
  FirmwarePlatform* p = ActivePlatform();
  return p == nullptr ? EFI_DEVICE_ERROR : BlockFlashWrite(p->Flash, Address, Length, Buffer);
}
EFI_STATUS ActiveEnable() {
  FirmwarePlatform* p = ActivePlatform();
  if (p == nullptr) return EFI_DEVICE_ERROR;
  p->Flash.WritesEnabled = true;
  return EFI_SUCCESS;
}
EFI_STATUS ActiveDisable() {
  FirmwarePlatform* p = ActivePlatform();
  if (p == nullptr) return EFI_DEVICE_ERROR;
  p->Flash.WritesEnabled = false;
  return EFI_SUCCESS;
}

constinit const FlashAccess kBlockFlashAccess = {&ActiveRead,   &ActiveErase,  &ActiveWrite,
                                                 nullptr,       &ActiveEnable, &ActiveDisable};

}  // namespace

const FlashAccess* BlockFlashAccess() { return &kBlockFlashAccess; }

EFI_STATUS BlockFlashLoad(BlockFlash& Flash, const EFI_BOOT_SERVICES* Bs,
                          EFI_BLOCK_IO_PROTOCOL* Disk) {
  const EFI_BLOCK_IO_MEDIA* media = Disk->Media;
  const UINTN size = (media->LastBlock + 1) * media->BlockSize;
  EFI_PHYSICAL_ADDRESS pages = 0;
  EFI_STATUS status = Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                        PagesFor(size), &pages);
  if (EFI_ERROR(status)) return status;
  auto* image = reinterpret_cast<UINT8*>(pages);
  status = Disk->ReadBlocks(Disk, media->MediaId, 0, size, image);
  if (EFI_ERROR(status)) {
    Bs->FreePages(pages, PagesFor(size));
    return status;
  }
  Flash.Disk = Disk;
  Flash.MediaId = media->MediaId;
  Flash.DiskBlockSize = media->BlockSize;
  Flash.Image = image;
  Flash.Size = size;
  Flash.WritesEnabled = false;
  return EFI_SUCCESS;
}

EFI_STATUS BlockFlashRead(BlockFlash& Flash, UINT64 Address, UINTN Length, void* Buffer) {
  UINTN offset = 0;
  if (!InRange(Flash, Address, Length, &offset) || (Buffer == nullptr && Length != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Buffer, Flash.Image + offset, Length);
  return EFI_SUCCESS;
}

EFI_STATUS BlockFlashWrite(BlockFlash& Flash, UINT64 Address, UINTN Length, const void* Buffer) {
  UINTN offset = 0;
  if (!InRange(Flash, Address, Length, &offset) || (Buffer == nullptr && Length != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Flash.WritesEnabled) return EFI_ACCESS_DENIED;
  const auto* bytes = static_cast<const UINT8*>(Buffer);
  for (UINTN i = 0; i < Length; ++i) Flash.Image[offset + i] &= bytes[i];
  return WriteThrough(Flash, offset, Length);
}

EFI_STATUS BlockFlashErase(BlockFlash& Flash, UINT64 Address, UINTN Length) {
  UINTN offset = 0;
  if (!InRange(Flash, Address, Length, &offset) || offset % Flash.EraseBlockSize != 0 ||
      Length % Flash.EraseBlockSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Flash.WritesEnabled) return EFI_ACCESS_DENIED;
  SetMem(Flash.Image + offset, Length, 0xFF);
  return WriteThrough(Flash, offset, Length);
}

}  // namespace nvar::firmware
