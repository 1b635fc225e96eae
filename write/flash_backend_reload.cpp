// Checking and loading the flash store: Verify compares the image's file
// state with both areas; Reload chooses the area to load by the states of
// their heads and repairs what it finds (claims a copy written by another
// agent, formats when no copy is usable).
#include "support/little_endian.h"
#include "support/memory.h"
#include "write/firmware_volume_layout.h"
#include "write/flash_backend_ops.h"
#include "write/store_changes.h"

namespace nvar {
namespace {

// What Reload learns from the head of one area.
struct AreaHead {
  AreaState State;    // none unless the area holds a usable volume of the store's length
  UINTN StateOffset;  // where its State byte lies (valid when State is not none)
  UINT8 Stored;       // the stored State byte
};

// A copy only counts when its volume has the store's length: loading one of
// another length would end in formatting, while the other area might hold a
// usable copy.
AreaHead ParseHead(const UINT8* Head, UINTN Length) {
  AreaHead result{AREA_STATE_NONE, 0, 0xFF};
  const UINTN d = FvDataOffset(Head, kAreaHeadSize);
  if (d == 0 || LoadLe64(Head + kFvLengthOffset) != Length) return result;
  result.StateOffset = d + kFfsStateOffset;
  result.Stored = Head[result.StateOffset];
  result.State = FileStateOf(result.Stored);
  return result;
}

// Reads the heads of both areas (the image serves as buffer).
EFI_STATUS ReadHeads(FlashBackend* Flash, UINT8* Image, UINTN Length, AreaHead* Main,
                     AreaHead* Backup) {
  EFI_STATUS status = FlashRead(Flash, Flash->MainArea, kAreaHeadSize, Image);
  if (EFI_ERROR(status)) return status;
  *Main = ParseHead(Image, Length);
  *Backup = AreaHead{AREA_STATE_NONE, 0, 0xFF};
  if (Flash->BackupArea == 0) return EFI_SUCCESS;
  status = FlashRead(Flash, Flash->BackupArea, kAreaHeadSize, Image + kAreaHeadSize);
  if (EFI_ERROR(status)) return status;
  *Backup = ParseHead(Image + kAreaHeadSize, Length);
  return EFI_SUCCESS;
}

// Marks the copy in BackupArea deleted when it is valid and not deleted yet.
// Needed before a claim: two copies in use would let the area order decide
// at the next boot, and the claimed copy could lose.
BOOLEAN RetireOtherCopy(FlashBackend* Flash, const AreaHead& Other) {
  if (!AreaStateValid(Other.State) || (Other.State & EFI_FILE_DELETED) != 0) return true;
  const UINT8 value = StoredWithStateBits(Other.Stored, EFI_FILE_DELETED);
  if (!FlashOpen(Flash)) return false;
  const BOOLEAN written = FlashProgram(Flash, Flash->BackupArea + Other.StateOffset, 1, &value);
  FlashClose(Flash);
  return written;
}

// A complete copy written by another agent (0x07) becomes the copy in use.
EFI_STATUS ClaimIfUnclaimed(FlashBackend* Flash, UINT8* Image, UINTN Length,
                            const AreaHead& Other) {
  const UINTN d = StoreFvDataOffset(Image, Length);
  UINT8* state = Image + d + kFfsStateOffset;
  if (d == 0 || FileStateOf(*state) != AREA_STATE_UNCLAIMED) return EFI_SUCCESS;
  if (!RetireOtherCopy(Flash, Other)) return EFI_DEVICE_ERROR;
  const UINT8 inUse = StoredWithStateBits(*state, EFI_FILE_MARKED_FOR_UPDATE);
  return FlashUpdateByte(&Flash->Ops, state, inUse) ? STORE_CLAIMED : EFI_DEVICE_ERROR;
}

// No usable copy: an empty store with a fresh header replaces whatever the
// areas hold. The old header is not reused, so a state that made the copy
// unusable cannot survive into the new one.
EFI_STATUS FormatAfresh(FlashBackend* Flash, UINT8* Image, UINTN Length) {
  SetMem(Image, Length, 0xFF);
  // A failed BeginRewrite has already given the areas their roles back.
  if (EFI_ERROR(FlashBeginRewrite(&Flash->Ops, Image, Length))) return EFI_DEVICE_ERROR;
  if (EFI_ERROR(FlashEndRewrite(&Flash->Ops, false, Image, Length, false))) {
    FlashEndRewrite(&Flash->Ops, true, Image, Length, false);
    return EFI_DEVICE_ERROR;
  }
  return STORE_FORMATTED;
}

}  // namespace

EFI_STATUS FlashVerify(StoreBackend* Backend, UINT8* Image) {
  FlashBackend* flash = AsFlashBackend(Backend);
  if (flash == nullptr || Image == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN d = FvDataOffset(Image, kAreaHeadSize);
  if (d == 0) return EFI_INVALID_PARAMETER;
  const UINTN stateOffset = d + kFfsStateOffset;
  const AreaState image = FileStateOf(Image[stateOffset]);
  if ((image & EFI_FILE_DATA_VALID) == 0) return EFI_INVALID_PARAMETER;

  const BOOLEAN twoAreas = flash->BackupArea != 0;
  const AreaState main = ReadAreaState(flash->Flash, flash->MainArea, stateOffset);
  const AreaState backup =
      twoAreas ? ReadAreaState(flash->Flash, flash->BackupArea, stateOffset) : AREA_STATE_NONE;
  if (main == image && (backup == AREA_STATE_NONE || PreferArea(main, backup))) {
    return EFI_SUCCESS;
  }
  if (main == AREA_STATE_UNCLAIMED || (twoAreas && backup == AREA_STATE_UNCLAIMED)) {
    return EFI_MEDIA_CHANGED;
  }
  return EFI_VOLUME_CORRUPTED;
}

EFI_STATUS FlashReload(StoreBackend* Backend, UINT8* Image, UINTN Length, BOOLEAN ReadOnly,
                       UINT32* RecordsOffset) {
  NoteStoreChange(Backend, Image, Length);
  FlashBackend* flash = AsFlashBackend(Backend);
  if (flash == nullptr || Image == nullptr) return EFI_INVALID_PARAMETER;
  if (Length < kAreaHeadSize) return EFI_OUT_OF_RESOURCES;
  if (flash->BackupArea != 0 && Length < 2 * kAreaHeadSize) return EFI_OUT_OF_RESOURCES;

  AreaHead main;
  AreaHead backup;
  EFI_STATUS status = ReadHeads(flash, Image, Length, &main, &backup);
  if (EFI_ERROR(status)) return status;

  BOOLEAN backupValid = false;
  BOOLEAN ok = PreferArea(main.State, backup.State, &backupValid);
  const AreaHead* other = &backup;
  if (!ok && backupValid) {
    ExchangeAreas(flash, Image);
    other = &main;
    ok = true;
  } else {
    AttachImage(flash, Image);
  }

  status = FlashRead(flash, flash->MainArea, Length, Image);
  if (EFI_ERROR(status)) return status;

  EFI_STATUS result;
  if (ok && LoadLe64(Image + kFvLengthOffset) == Length) {
    result = ReadOnly ? EFI_SUCCESS : ClaimIfUnclaimed(flash, Image, Length, *other);
  } else if (ReadOnly) {
    result = EFI_VOLUME_CORRUPTED;
  } else {
    result = FormatAfresh(flash, Image, Length);
  }
  if (RecordsOffset != nullptr) *RecordsOffset = StoreRecordsOffset(Image, Length);
  return result;
}

}  // namespace nvar
