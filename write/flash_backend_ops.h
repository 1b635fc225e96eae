// The FlashBackend operations and the flash helpers they share. Internal to
// the flash backend's sources; everything else reaches the operations
// through the StoreBackend table.
#pragma once

#include "nvar/driver_state.h"
#include "write/flash_access.h"

namespace nvar {

// The backend behind a table pointer; null when Backend is null or has no
// flash interface.
FlashBackend* AsFlashBackend(StoreBackend* Backend);

// Flash address of an image address.
UINTN FlashAddressOf(const FlashBackend* Flash, const UINT8* Address);
// Points Delta at Image: MainArea then mirrors Image.
void AttachImage(FlashBackend* Flash, const UINT8* Image);
// Exchanges MainArea and BackupArea and re-points Delta at Image.
void ExchangeAreas(FlashBackend* Flash, const UINT8* Image);

// FlashAccess calls with the backend's failure reporting. Open reports a
// failed EnableWrites and Program a failed Write (both only before
// runtime); EraseRange reports every failed erase. Close ignores a failed
// DisableWrites: the data is already where it belongs.
BOOLEAN FlashOpen(FlashBackend* Flash);
void FlashClose(FlashBackend* Flash);
BOOLEAN FlashEraseRange(FlashBackend* Flash, UINTN Address, UINTN Length);
BOOLEAN FlashProgram(FlashBackend* Flash, UINTN Address, UINTN Length, const UINT8* Source);
// Reads Length bytes of flash at Address into Buffer.
EFI_STATUS FlashRead(FlashBackend* Flash, UINTN Address, UINTN Length, UINT8* Buffer);

BOOLEAN FlashBeginUpdate(StoreBackend* Backend, UINT8* Address, UINTN Length);
BOOLEAN FlashEndUpdate(StoreBackend* Backend, UINT8* Address, UINTN Length);
BOOLEAN FlashErase(StoreBackend* Backend, UINT8* Address, UINTN Length);
BOOLEAN FlashWrite(StoreBackend* Backend, UINT8* Destination, UINTN Length,
                   const UINT8* Source);
EFI_STATUS FlashBeginRewrite(StoreBackend* Backend, UINT8* Image, UINTN Length);
EFI_STATUS FlashEndRewrite(StoreBackend* Backend, BOOLEAN Failed, UINT8* Image, UINTN Length,
                           BOOLEAN EraseSuperseded);
EFI_STATUS FlashRebase(StoreBackend* Backend, UINT8* NewImage);
EFI_STATUS FlashVerify(StoreBackend* Backend, UINT8* Image);
EFI_STATUS FlashReload(StoreBackend* Backend, UINT8* Image, UINTN Length, BOOLEAN ReadOnly,
                       UINT32* RecordsOffset);

// Writes one byte of the image at Address (and flash behind it) in its own
// write window.
BOOLEAN FlashUpdateByte(StoreBackend* Backend, UINT8* Address, UINT8 Value);

}  // namespace nvar
