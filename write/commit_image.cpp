#include "store/name_cache.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "write/record_writer.h"
#include "write/store_copy.h"
#include "write/store_maintenance.h"

namespace nvar {
namespace {

UINTN GuidBytes(const NvarStore* Store) {
  return kGuidSize * (Store->GuidCount > 0 ? static_cast<UINTN>(Store->GuidCount) : 0);
}

// The rebuilt records and GuidTable fit the store at its records offset.
bool BulkFits(const NvarStore* Store, const NvarStore* Rebuilt) {
  const UINTN records = AddrOf(Rebuilt->Free) - AddrOf(Rebuilt->First);
  const UINTN used = Store->RecordsOffset + records + GuidBytes(Rebuilt);
  return AddrOf(Rebuilt->Free) >= AddrOf(Rebuilt->First) && used <= Store->Size &&
         Store->RecordsOffset <= Store->Size;
}

// Writes all records in one piece and then the whole GuidTable.
EFI_STATUS WriteInOnePiece(NvarStore* Store, const NvarStore* Rebuilt) {
  StoreBackend* backend = Store->Backend;
  const UINTN n = AddrOf(Rebuilt->Free) - AddrOf(Rebuilt->First);
  bool ok = backend->BeginUpdate(backend, Store->Begin, Store->Size);
  UINT8* first = reinterpret_cast<UINT8*>(Store->First);
  if (ok) ok = backend->Write(backend, first, n, reinterpret_cast<const UINT8*>(Rebuilt->First));
  if (ok) {
    Store->Free = first + n;
    Store->GuidCount = Rebuilt->GuidCount;
    const UINTN bytes = GuidBytes(Rebuilt);
    ok = backend->Write(backend, Store->Begin + Store->Size - bytes, bytes,
                        Rebuilt->Begin + Rebuilt->Size - bytes);
  }
  backend->EndUpdate(backend, Store->Begin, Store->Size);
  return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Record pointers into the replaced image are stale: the enumeration
// position and the embedded defaults stores are set up afresh.
void ForgetPositions(DriverState& Driver, NvarStore* Store) {
  if (Driver.Stores != nullptr) {
    Driver.Stores->EnumState = 0;
    if (Store == Driver.Stores->Nv) RebindDefaultStores(Driver);
  }
}

// AfterImageReplaced for an image that now holds Rebuilt's records at
// their offsets in Rebuilt: the name cache's nodes move with the records
// when the copy marked them.
void AfterRecordsMoved(DriverState& Driver, NvarStore* Store, const NvarStore* Rebuilt) {
  ForgetPositions(Driver, Store);
  if (!CacheMoveFinish(Driver, Store, Rebuilt)) CacheRebuild(Driver);
}

}  // namespace

void AfterImageReplaced(DriverState& Driver, NvarStore* Store) {
  ForgetPositions(Driver, Store);
  CacheMoveAbandon(Driver);
  CacheRebuild(Driver);
}

EFI_STATUS CommitImage(DriverState& Driver, NvarStore* Store, NvarStore* Rebuilt,
                       BOOLEAN EraseSuperseded) {
  if (Store == nullptr || Store->Backend == nullptr) return EFI_UNSUPPORTED;
  if (Rebuilt == nullptr) return EFI_INVALID_PARAMETER;
  StoreBackend* backend = Store->Backend;
  EFI_STATUS status = backend->BeginRewrite(backend, Store->Begin, Store->Size);
  if (EFI_ERROR(status)) {
    AfterImageReplaced(Driver, Store);
    return status;
  }
  NvarStoreOpen(Store);
  const bool inOnePiece = status != REWRITE_BY_COPY;
  if (status == REWRITE_BY_COPY) {
    status = CopyStore(Driver, Rebuilt, Store, nullptr, nullptr, nullptr);
  } else if (!BulkFits(Store, Rebuilt)) {
    status = EFI_OUT_OF_RESOURCES;
  } else {
    status = WriteInOnePiece(Store, Rebuilt);
  }
  const EFI_STATUS r =
      backend->EndRewrite(backend, EFI_ERROR(status), Store->Begin, Store->Size, EraseSuperseded);
  if (!EFI_ERROR(status) && EFI_ERROR(r)) {
    backend->EndRewrite(backend, true, Store->Begin, Store->Size, EraseSuperseded);
  }
  if (EFI_ERROR(status) || EFI_ERROR(r)) {
    // The undone rewrite put the medium's content back into the image; the
    // descriptor, opened on the erased image above, must describe it again.
    NvarStoreOpen(Store);
    NvarStoreScan(Store);
  }
  if (EFI_ERROR(status) || EFI_ERROR(r) || !inOnePiece) {
    AfterImageReplaced(Driver, Store);
  } else {
    AfterRecordsMoved(Driver, Store, Rebuilt);
  }
  return EFI_ERROR(status) ? status : r;
}

}  // namespace nvar
