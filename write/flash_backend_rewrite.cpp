// Whole-store rewrites of the flash backend.
//
// With a backup area the new copy is written to the area not in use, under
// the state "being written" (0x03), while the current copy keeps its state.
// EndRewrite then marks the current copy superseded (0x1F, still valid but
// losing to any valid copy that is not deleted) and only after that puts the
// new copy in use (0x0F). At every moment one copy wins at the next Reload:
// the old one until the new one is in use, the new one from then on.
//
// A rewrite that fails before it is complete leaves the backend as it found
// it: the areas keep their roles and the image is re-read from the current
// copy. So a caller that goes on without re-synchronising can never take the
// current copy's area for the target of its next rewrite.
#include "support/little_endian.h"
#include "support/memory.h"
#include "write/backend_status_codes.h"
#include "write/firmware_volume_layout.h"
#include "write/flash_backend_ops.h"
#include "write/store_changes.h"

namespace nvar {
namespace {

// Superseding a copy adds data-valid, marked-for-update and deleted; putting
// one in use adds data-valid and marked-for-update.
constexpr UINT8 kSupersedeBits = EFI_FILE_DATA_VALID | EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DELETED;
constexpr UINT8 kInUseBits = EFI_FILE_DATA_VALID | EFI_FILE_MARKED_FOR_UPDATE;

// Gives the image a fresh volume header when it has no usable volume or one
// of another length. Only the fields this store relies on are set.
BOOLEAN FormatHeaderIfNeeded(UINT8* Image, UINTN Length) {
  if (StoreFvDataOffset(Image, Length) != 0 && LoadLe64(Image + kFvLengthOffset) == Length) {
    return false;
  }
  StoreLe64(Image + kFvLengthOffset, Length);
  StoreLe32(Image + kFvSignatureOffset, kFvSignature);
  StoreLe16(Image + kFvHeaderLengthOffset, kFvHeaderLength);
  StoreLe16(Image + kFvExtHeaderOffsetOffset, 0);
  Image[kFormattedStateOffset] = StoredFileState(AREA_STATE_IN_USE);
  return true;
}

// Longest volume and file header whose landing is checked after a write
// reported as failed (a 72-byte volume header, the largest extended header
// and the 24-byte file header fit).
constexpr UINTN kMaxCheckedHead = 512;

// Erases MainArea over Length and programs the image's first Head bytes
// there. On failure the affected range is re-read into the image.
BOOLEAN ReplaceMainArea(FlashBackend* Flash, UINT8* Image, UINTN Length, UINTN Head) {
  if (!FlashOpen(Flash)) return false;
  if (!FlashEraseRange(Flash, Flash->MainArea, Length)) {
    FlashClose(Flash);
    FlashRead(Flash, Flash->MainArea, Length, Image);
    return false;
  }
  // The head is kept so that a write reported as failed whose bytes all
  // landed counts as done: the area then holds a header over erased space
  // and the image must say so, not keep records flash no longer has.
  UINT8 intended[kMaxCheckedHead];
  const bool checkable = Head <= sizeof(intended);
  if (checkable) CopyMem(intended, Image, Head);
  BOOLEAN written = FlashProgram(Flash, Flash->MainArea, Head, Image);
  FlashClose(Flash);
  if (!written) {
    FlashRead(Flash, Flash->MainArea, Head, Image);
    written = checkable && CompareMem(intended, Image, Head) == 0;
  }
  return written;
}

// Undoes the exchange of a rewrite that could not be prepared: the areas get
// their roles back and the image the current copy's content.
EFI_STATUS AbandonRewrite(FlashBackend* Flash, UINT8* Image, UINTN Length) {
  ExchangeAreas(Flash, Image);
  FlashRead(Flash, Flash->MainArea, Length, Image);
  return EFI_DEVICE_ERROR;
}

// A rewrite is open while the image carries the "being written" state that
// BeginRewrite gave it. An image without a usable volume cannot tell; it is
// taken as open.
BOOLEAN RewriteOpen(const UINT8* Image, UINTN Length) {
  const UINTN d = StoreFvDataOffset(Image, Length);
  return d == 0 || Image[d + kFfsStateOffset] == StoredFileState(AREA_STATE_WRITING);
}

// Adds the superseded bits to the State byte of the copy in BackupArea.
BOOLEAN MarkBackupSuperseded(FlashBackend* Flash, UINTN StateOffset, UINT8 Stored) {
  const UINT8 value = StoredWithStateBits(Stored, kSupersedeBits);
  if (!FlashOpen(Flash)) return false;
  const BOOLEAN written = FlashProgram(Flash, Flash->BackupArea + StateOffset, 1, &value);
  FlashClose(Flash);
  return written;
}

void EraseBackupArea(FlashBackend* Flash, UINTN Length) {
  if (!FlashOpen(Flash)) return;
  FlashEraseRange(Flash, Flash->BackupArea, Length);
  FlashClose(Flash);
}

}  // namespace

EFI_STATUS FlashBeginRewrite(StoreBackend* Backend, UINT8* Image, UINTN Length) {
  NoteStoreChange(Backend, Image, Length);
  FlashBackend* flash = AsFlashBackend(Backend);
  if (flash == nullptr || Image == nullptr) return EFI_INVALID_PARAMETER;
  ReportStoreRewrite(Backend->Driver);
  // An area shorter than the head Reload reads could never be loaded again.
  if (Length < kAreaHeadSize) return EFI_OUT_OF_RESOURCES;

  const BOOLEAN formatted = FormatHeaderIfNeeded(Image, Length);
  const UINTN d = StoreFvDataOffset(Image, Length);
  if (d == 0) return EFI_UNSUPPORTED;
  const UINTN head = d + kFfsFileHeaderSize;

  if (flash->BackupArea == 0) {
    // The only area is erased: the caller refills it record by record.
    if (!ReplaceMainArea(flash, Image, Length, head)) return EFI_DEVICE_ERROR;
    SetMem(Image + head, Length - head, 0xFF);
    return REWRITE_BY_COPY;
  }

  // A header the main area does not have yet goes there first, so that both
  // areas keep their State byte at the same place. The main area held no
  // loadable copy (its image had no usable volume of this length).
  if (formatted && !ReplaceMainArea(flash, Image, Length, head)) return EFI_DEVICE_ERROR;

  ExchangeAreas(flash, Image);
  Image[d + kFfsStateOffset] = StoredFileState(AREA_STATE_WRITING);
  if (!ReplaceMainArea(flash, Image, Length, head)) return AbandonRewrite(flash, Image, Length);
  SetMem(Image + head, Length - head, 0xFF);
  return EFI_SUCCESS;
}

EFI_STATUS FlashEndRewrite(StoreBackend* Backend, BOOLEAN Failed, UINT8* Image, UINTN Length,
                           BOOLEAN EraseSuperseded) {
  NoteStoreChange(Backend, Image, Length);
  FlashBackend* flash = AsFlashBackend(Backend);
  if (flash == nullptr) return EFI_INVALID_PARAMETER;
  if (flash->BackupArea == 0) return EFI_SUCCESS;
  if (Image == nullptr) return EFI_INVALID_PARAMETER;

  if (Failed) {
    // The current copy stays where it was; the target's state 0x03 keeps it
    // from ever being loaded. The image, which holds what landed in the
    // target, is read back from the current copy, so it never shows
    // half-written records as the store's content. Once the new copy is in
    // use there is nothing to undo.
    if (RewriteOpen(Image, Length)) {
      ExchangeAreas(flash, Image);
      FlashRead(flash, flash->MainArea, Length, Image);
    }
    return EFI_SUCCESS;
  }

  const UINTN d = StoreFvDataOffset(Image, Length);
  if (d == 0) return EFI_DEVICE_ERROR;
  const UINTN stateOffset = d + kFfsStateOffset;
  const UINT8 stored = Image[stateOffset];
  if (!MarkBackupSuperseded(flash, stateOffset, stored)) return EFI_DEVICE_ERROR;
  if (!FlashUpdateByte(Backend, Image + stateOffset, StoredWithStateBits(stored, kInUseBits))) {
    return EFI_DEVICE_ERROR;
  }
  if (EraseSuperseded) EraseBackupArea(flash, Length);
  return EFI_SUCCESS;
}

}  // namespace nvar
