// BlockFlash: the flash part of the store, played by the whole-disk Block
// I/O device that holds the flash image. The disk's bytes are read once
// into memory; flash addresses are disk offsets from a base no memory uses.
// Programming behaves as on NOR flash: a write only clears bits (each byte
// becomes old AND new), an erase sets whole erase blocks to 0xFF, and both
// are refused outside an EnableWrites/DisableWrites window. Every change is
// written through to the disk (the disk blocks it touches, then
// FlushBlocks) before the call returns, so the power-fail rules of the
// store hold on the disk; a failed disk write re-reads its blocks, so that
// Read answers what the disk holds.
#pragma once

#include "firmware/uefi_protocols.h"
#include "nvar/efi_status.h"
#include "nvar/uefi_boot_services.h"
#include "write/flash_access.h"

namespace nvar::firmware {

// Flash address of disk offset 0.
inline constexpr UINT64 kFlashWindowBase = 0x100000000000ULL;

struct BlockFlash {
  EFI_BLOCK_IO_PROTOCOL* Disk;
  UINT32 MediaId;
  UINT32 DiskBlockSize;
  UINT8* Image;  // the disk's bytes, page-aligned
  UINTN Size;
  UINTN EraseBlockSize;
  BOOLEAN WritesEnabled;
};

// The FlashAccess table over the active platform's BlockFlash.
const FlashAccess* BlockFlashAccess();

// Reads the whole disk into Image (pages from Bs).
EFI_STATUS BlockFlashLoad(BlockFlash& Flash, const EFI_BOOT_SERVICES* Bs,
                          EFI_BLOCK_IO_PROTOCOL* Disk);

EFI_STATUS BlockFlashRead(BlockFlash& Flash, UINT64 Address, UINTN Length, void* Buffer);
EFI_STATUS BlockFlashWrite(BlockFlash& Flash, UINT64 Address, UINTN Length, const void* Buffer);
EFI_STATUS BlockFlashErase(BlockFlash& Flash, UINT64 Address, UINTN Length);

}  // namespace nvar::firmware
