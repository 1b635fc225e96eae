#include "store/store_ops.h"
#include "support/memory.h"
#include "write/copy_filters.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"
#include "write/store_maintenance.h"

namespace nvar {

EFI_STATUS ResyncStore(DriverState& Driver, NvarStore* Store) {
  if (Store == nullptr || Store->Backend == nullptr) return EFI_UNSUPPORTED;
  StoreBackend* backend = Store->Backend;
  const EFI_STATUS verified = backend->Verify(backend, Store->Begin);
  if (!EFI_ERROR(verified)) return EFI_SUCCESS;
  const bool mediaChanged = verified == EFI_MEDIA_CHANGED;

  // Keep what memory holds before the medium's content replaces it.
  NvarStore copy{};
  EFI_STATUS status =
      ScratchStoreCreate(Driver, &copy, Store->Size, Store->RecordsOffset, Store->Flags);
  if (EFI_ERROR(status)) return status;
  CopyMem(copy.Begin, Store->Begin, Store->Size);
  NvarStoreOpen(&copy);
  NvarStoreScan(&copy);

  status = backend->Reload(backend, Store->Begin, Store->Size, false, &Store->RecordsOffset);
  if (EFI_ERROR(status)) {
    // Reload may have overwritten the image (heads read into it, a failed
    // format erased it): put back what memory held, so no variable is lost
    // and the next re-synchronisation can still bring it to the medium.
    CopyMem(Store->Begin, copy.Begin, Store->Size);
    Store->RecordsOffset = copy.RecordsOffset;
    NvarStoreOpen(Store);
    NvarStoreScan(Store);
    ScratchRelease(Driver, copy.Begin);
    AfterImageReplaced(Driver, Store);
    return status;
  }
  const bool merge = mediaChanged && status != STORE_FORMATTED;
  NvarStoreOpen(Store);
  NvarStoreScan(Store);
  status = CopyStore(Driver, &copy, Store, merge ? &AnyPredicate : nullptr,
                     merge ? PreserveFilter : nullptr, merge ? BootOptionCopier : nullptr);
  if (EFI_ERROR(status)) status = CommitImage(Driver, Store, &copy, false);
  ScratchRelease(Driver, copy.Begin);
  AfterImageReplaced(Driver, Store);
  if (EFI_ERROR(status)) return status;
  return merge ? STORE_CLAIMED : STORE_FORMATTED;
}

}  // namespace nvar
