#include "write/memory_backend.h"

#include "support/memory.h"
#include "write/backend_status_codes.h"
#include "write/firmware_volume_layout.h"
#include "write/store_changes.h"

namespace nvar {
namespace {

BOOLEAN MemoryBeginUpdate(StoreBackend* Backend, UINT8*, UINTN) {
  NoteStoreChange(Backend);
  return true;
}

BOOLEAN MemoryEndUpdate(StoreBackend* Backend, UINT8*, UINTN) {
  NoteStoreChange(Backend);
  return true;
}

BOOLEAN MemoryErase(StoreBackend* Backend, UINT8* Address, UINTN Length) {
  NoteStoreChange(Backend, Address, Length);
  if (Length == 0) return true;
  if (Address == nullptr) return false;
  SetMem(Address, Length, 0xFF);
  return true;
}

BOOLEAN MemoryWrite(StoreBackend* Backend, UINT8* Destination, UINTN Length,
                    const UINT8* Source) {
  NoteStoreChange(Backend, Destination, Length);
  if (Length == 0 || Destination == Source) return true;
  if (Destination == nullptr || Source == nullptr) return false;
  CopyMem(Destination, Source, Length);
  return true;
}

// Keeps the image's head (its volume and file headers, when it has them)
// and erases everything behind it.
EFI_STATUS MemoryBeginRewrite(StoreBackend* Backend, UINT8* Image, UINTN Length) {
  ReportStoreRewrite(Backend != nullptr ? Backend->Driver : nullptr);
  if (Image == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN head = StoreRecordsOffset(Image, Length);
  BOOLEAN ok = MemoryBeginUpdate(Backend, Image, Length);
  // Needs head to be no larger than Length, or the subtraction wraps. With Length 0x1000 and head
  // 0x60, 0xFA0 bytes become 0xFF.
  ok = ok && MemoryErase(Backend, Image + head, Length - head);
  // MemoryEndUpdate stands first so that it runs even after a failed erase; with ok in front, the
  // short circuit would skip it.
  ok = MemoryEndUpdate(Backend, Image, Length) && ok;
  return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// There is no second copy to return to, so the failure flag is ignored and the image stays as the
// rewrite left it.
EFI_STATUS MemoryEndRewrite(StoreBackend* Backend, BOOLEAN, UINT8*, UINTN, BOOLEAN) {
  NoteStoreChange(Backend);
  return EFI_SUCCESS;
}

EFI_STATUS MemoryRebase(StoreBackend* Backend, UINT8*) {
  NoteStoreChange(Backend);
  NoteImagesMoved(Backend);
  return EFI_SUCCESS;
}

// The image is its own medium: it always matches, and there is nothing to
// reload it from.
EFI_STATUS MemoryVerify(StoreBackend*, UINT8*) { return EFI_SUCCESS; }

// The records offset is not written, so the caller's variable keeps its value.
EFI_STATUS MemoryReload(StoreBackend* Backend, UINT8*, UINTN, BOOLEAN, UINT32*) {
  NoteStoreChange(Backend);
  return EFI_SUCCESS;
}

}  // namespace

void MemoryBackendInit(StoreBackend* Backend, DriverState* Driver) {
  if (Backend == nullptr) return;
  Backend->BeginUpdate = MemoryBeginUpdate;
  Backend->EndUpdate = MemoryEndUpdate;
  Backend->Erase = MemoryErase;
  Backend->Write = MemoryWrite;
  Backend->BeginRewrite = MemoryBeginRewrite;
  Backend->EndRewrite = MemoryEndRewrite;
  Backend->Rebase = MemoryRebase;
  Backend->Verify = MemoryVerify;
  Backend->Reload = MemoryReload;
  // ChangesCounted compares this pointer with its own driver before it lets a measurement be kept.
  Backend->Driver = Driver;
}

}  // namespace nvar
