#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "write/copy_filters.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"
#include "write/store_maintenance.h"

namespace nvar {
namespace {

void ReportProgress(DriverState& Driver, EFI_STATUS_CODE_VALUE Value) {
  ReportStatus(Driver.StatusCodes, EFI_PROGRESS_CODE, Value);
}

// Store points into Image without copying it, so Image has to outlive every use of Store.
void OpenReadOnly(NvarStore* Store, void* Image, UINTN Size) {
  ZeroMem(Store, sizeof(*Store));
  Store->Begin = static_cast<UINT8*>(Image);
  Store->Size = Size;
  Store->Flags = STORE_DEFAULTS_FLAGS;
  NvarStoreOpen(Store);
}

// A source without this variable is no error: the image simply goes without it.
EFI_STATUS CopyDefaultsVariable(DriverState& Driver, const CHAR16* Name, NvarStore* Source,
                                NvarStore* Target) {
  const EFI_STATUS s = CopyVariable(Driver, Name, &DefaultsVendorGuid, Source, Target);
  return s == EFI_NOT_FOUND ? EFI_SUCCESS : s;
}

UINTN UsedLength(const NvarStore* Store) { return AddrOf(Store->Free) - AddrOf(Store->Begin); }

}  // namespace

EFI_STATUS RebuildWithDefaults(DriverState& Driver, NvarStore* Store, BOOLEAN FromFirmware,
                               UINT32 Options) {
  if (Store == nullptr) return EFI_INVALID_PARAMETER;
  ReportProgress(Driver, STATUS_CODE_DEFAULTS_REBUILD);
  // The firmware file is read before the new image is laid out: without a
  // file the rebuild ends here, and erasing a store-sized slice for nothing
  // would be most of start-up's cost on such a platform. Either way the
  // store is untouched when one of the two fails.
  void* firmware = nullptr;
  NvarStore firmwareStore{};
  NvarStore* source = Store;
  if (FromFirmware) {
    UINTN size = 0;
    const EFI_STATUS read = ReadFirmwareDefaults(Driver, &firmware, &size);
    if (EFI_ERROR(read)) return read;
    OpenReadOnly(&firmwareStore, firmware, size);
    source = &firmwareStore;
  }
  NvarStore image{};
  EFI_STATUS status =
      ScratchStoreCreate(Driver, &image, Store->Size, Store->RecordsOffset, Store->Flags);
  if (EFI_ERROR(status)) {
    if (firmware != nullptr && Driver.BootServices != nullptr) {
      Driver.BootServices->FreePool(firmware);
    }
    return status;
  }
  // The bytes ahead of the first record are taken over as they are; the image was created with the
  // same RecordsOffset.
  CopyMem(image.Begin, Store->Begin, Store->RecordsOffset);
  status = CopyDefaultsVariable(Driver, u"StdDefaults", source, &image);
  if (!EFI_ERROR(status)) status = CopyDefaultsVariable(Driver, u"MfgDefaults", source, &image);
  if (!EFI_ERROR(status)) {
    NvarStore defaults{};
    ResetParameters reset{OpenEmbeddedStore(u"StdDefaults", source, &defaults), Options};
    status = CopyStore(Driver, Store, &image, &ResetToDefaultsFilter, &reset,
                       (Options & REBUILD_KEEP_PRESERVED) ? BootOptionCopier : nullptr);
  }
  // source may lie in this buffer, so it is freed after the last copy has read from it.
  if (firmware != nullptr && Driver.BootServices != nullptr) Driver.BootServices->FreePool(firmware);

  const bool hasRecords = AddrOf(image.Free) > AddrOf(image.First);
  // When the store is its own source, an image of equal used length counts as no change and the
  // commit is skipped. An image built from firmware is committed even at equal length, if it has
  // records.
  const bool unchanged = source == Store && UsedLength(&image) == UsedLength(Store);
  if (!EFI_ERROR(status) && hasRecords && !unchanged) {
    status = CommitImage(Driver, Store, &image, (Options & REBUILD_ERASE_SUPERSEDED) != 0);
  }
  ScratchRelease(Driver, image.Begin);
  return status;
}

}  // namespace nvar
