#include "write/flash_backend.h"

#include "support/checked_math.h"
#include "support/memory.h"
#include "write/backend_status_codes.h"
#include "write/flash_backend_ops.h"
#include "write/store_changes.h"

namespace nvar {

static_assert(offsetof(FlashBackend, Ops) == 0, "a FlashBackend is reached through its table");

namespace {

// With Delta 0 the image is the flash itself: flash changes need no mirror,
// and copying into it would bypass the part's programming rules.
BOOLEAN ImageIsFlash(const FlashBackend* Flash) { return Flash->Delta == 0; }

}  // namespace

// A backend without a flash table also yields null, so the operations that test this result can go
// on to use the table without checking it again.
FlashBackend* AsFlashBackend(StoreBackend* Backend) {
  FlashBackend* flash = reinterpret_cast<FlashBackend*>(Backend);
  return flash != nullptr && flash->Flash != nullptr ? flash : nullptr;
}

UINTN FlashAddressOf(const FlashBackend* Flash, const UINT8* Address) {
  // Delta is negative when the image lies above the area, and the unsigned addition wraps to the
  // right result. With the area at 0x1000 and the image at 0x5000, Delta is -0x4000 and 0x5010
  // maps to 0x1010.
  return AddrOf(Address) + static_cast<UINTN>(Flash->Delta);
}

void AttachImage(FlashBackend* Flash, const UINT8* Image) {
  Flash->Delta = static_cast<INT64>(Flash->MainArea - AddrOf(Image));
}

void ExchangeAreas(FlashBackend* Flash, const UINT8* Image) {
  const UINTN main = Flash->MainArea;
  Flash->MainArea = Flash->BackupArea;
  Flash->BackupArea = main;
  // Delta was computed from the old MainArea; without this step, later writes through the image
  // would still land in the area just retired.
  AttachImage(Flash, Image);
}

BOOLEAN FlashOpen(FlashBackend* Flash) {
  const FlashAccess* access = Flash->Flash;
  if (access->EnableWrites == nullptr || EFI_ERROR(access->EnableWrites())) {
    ReportFlashFailure(Flash->Ops.Driver, false);
    return false;
  }
  return true;
}

void FlashClose(FlashBackend* Flash) {
  // The status is dropped here, and a missing DisableWrites is tolerated; FlashEndUpdate treats
  // both cases as failure.
  if (Flash->Flash->DisableWrites != nullptr) Flash->Flash->DisableWrites();
}

BOOLEAN FlashEraseRange(FlashBackend* Flash, UINTN Address, UINTN Length) {
  const FlashAccess* access = Flash->Flash;
  if (access->Erase == nullptr || EFI_ERROR(access->Erase(Address, Length))) {
    // The second argument is true for an erase failure and false for a failure to enable writes or
    // to program.
    ReportFlashFailure(Flash->Ops.Driver, true);
    return false;
  }
  return true;
}

BOOLEAN FlashProgram(FlashBackend* Flash, UINTN Address, UINTN Length, const UINT8* Source) {
  const FlashAccess* access = Flash->Flash;
  if (access->Write == nullptr || EFI_ERROR(access->Write(Address, Length, Source))) {
    ReportFlashFailure(Flash->Ops.Driver, false);
    return false;
  }
  return true;
}

// Unlike erase and program, a failed read is only returned to the caller, not passed to
// ReportFlashFailure.
EFI_STATUS FlashRead(FlashBackend* Flash, UINTN Address, UINTN Length, UINT8* Buffer) {
  const FlashAccess* access = Flash->Flash;
  return access->Read != nullptr ? access->Read(Address, Length, Buffer) : EFI_UNSUPPORTED;
}

BOOLEAN FlashBeginUpdate(StoreBackend* Backend, UINT8*, UINTN) {
  // Called before any check, so attempts that fail are noted too.
  NoteStoreChange(Backend);
  FlashBackend* flash = AsFlashBackend(Backend);
  return flash != nullptr && FlashOpen(flash);
}

BOOLEAN FlashEndUpdate(StoreBackend* Backend, UINT8*, UINTN) {
  NoteStoreChange(Backend);
  FlashBackend* flash = AsFlashBackend(Backend);
  return flash != nullptr && flash->Flash->DisableWrites != nullptr &&
         !EFI_ERROR(flash->Flash->DisableWrites());
}

// Skips ranges the image shows erased. After a failed erase the range is
// re-read, so the image shows what the part really holds.
BOOLEAN FlashErase(StoreBackend* Backend, UINT8* Address, UINTN Length) {
  NoteStoreChange(Backend, Address, Length);
  if (Length == 0) return true;
  FlashBackend* flash = AsFlashBackend(Backend);
  if (flash == nullptr || Address == nullptr) return false;
  if (IsErasedMem(Address, Length)) return true;
  const UINTN target = FlashAddressOf(flash, Address);
  const BOOLEAN erased = FlashEraseRange(flash, target, Length);
  if (ImageIsFlash(flash)) return erased;
  if (erased) {
    SetMem(Address, Length, 0xFF);
    return true;
  }
  FlashRead(flash, target, Length, Address);
  return false;
}

// After a failed write the range is re-read, partly programmed bytes
// included, so the image never claims bytes flash does not hold.
BOOLEAN FlashWrite(StoreBackend* Backend, UINT8* Destination, UINTN Length,
                   const UINT8* Source) {
  NoteStoreChange(Backend, Destination, Length);
  if (Length == 0) return true;
  FlashBackend* flash = AsFlashBackend(Backend);
  if (flash == nullptr || Destination == nullptr || Source == nullptr) return false;
  const UINTN target = FlashAddressOf(flash, Destination);
  if (!FlashProgram(flash, target, Length, Source)) {
    if (!ImageIsFlash(flash)) FlashRead(flash, target, Length, Destination);
    return false;
  }
  if (!ImageIsFlash(flash)) CopyMem(Destination, Source, Length);
  return true;
}

BOOLEAN FlashUpdateByte(StoreBackend* Backend, UINT8* Address, UINT8 Value) {
  if (!FlashBeginUpdate(Backend, Address, 1)) return false;
  const BOOLEAN written = FlashWrite(Backend, Address, 1, &Value);
  // Runs after a failed write as well, so that path also asks for writes to be disabled again.
  FlashEndUpdate(Backend, Address, 1);
  return written;
}

// SMM code and SMRAM are never relocated and flash addresses do not change,
// so moving to a new image only re-points Delta. Nothing in the driver
// calls it today.
EFI_STATUS FlashRebase(StoreBackend* Backend, UINT8* NewImage) {
  NoteStoreChange(Backend);
  NoteImagesMoved(Backend);
  FlashBackend* flash = AsFlashBackend(Backend);
  if (flash == nullptr || NewImage == nullptr) return EFI_INVALID_PARAMETER;
  AttachImage(flash, NewImage);
  return EFI_SUCCESS;
}

void FlashBackendInit(FlashBackend* Backend, DriverState* Driver, FlashAccess* Flash,
                      UINTN MainArea, UINTN BackupArea) {
  if (Backend == nullptr) return;
  StoreBackend& ops = Backend->Ops;
  ops.BeginUpdate = FlashBeginUpdate;
  ops.EndUpdate = FlashEndUpdate;
  ops.Erase = FlashErase;
  ops.Write = FlashWrite;
  ops.BeginRewrite = FlashBeginRewrite;
  ops.EndRewrite = FlashEndRewrite;
  ops.Rebase = FlashRebase;
  ops.Verify = FlashVerify;
  ops.Reload = FlashReload;
  ops.Driver = Driver;
  Backend->BackupArea = BackupArea;
  // Delta 0 makes ImageIsFlash true, so until an image is attached, addresses are taken as flash
  // addresses and nothing is mirrored.
  Backend->Delta = 0;
  Backend->MainArea = MainArea;
  Backend->Flash = Flash;
}

}  // namespace nvar
