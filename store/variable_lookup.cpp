/*
 * Resolves a variable name and vendor GUID to records in the ordered store list and hands out the
 * data in place. FindVariable asks the cache first; its hit fills the visible fields, and only a
 * search for a writable copy then goes on, through SearchStores, behind the hit. Without a usable
 * cache answer SearchStores walks the list from index 0. FindVariableData builds on the visible
 * result, so its pointer leads into the store itself.
 */
#include "store/variable_lookup.h"

#include "store/name_cache.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "support/memory.h"

namespace nvar {
namespace {

// Clamped to the capacity, so an oversized Count cannot carry a loop past the Stores array.
UINT32 StoreCount(const DriverState& Driver) {
  if (Driver.Stores == nullptr) return 0;
  const UINT32 count = Driver.Stores->Count;
  return count < kStoreListCapacity ? count : kStoreListCapacity;
}

void SetVisible(VariableLocation& Out, NvarStore* Store, NvarRecord* First, NvarRecord* Newest,
                UINTN NameSize) {
  Out.Store = Store;
  Out.First = First;
  Out.Newest = Newest;
  Out.NameSize = NameSize;
}

void SetWritable(VariableLocation& Out, NvarStore* Store, NvarRecord* First, NvarRecord* Newest) {
  Out.WritableStore = Store;
  Out.WritableFirst = First;
  Out.WritableNewest = Newest;
}

// Walks the stores from Start. Found says whether the visible copy is
// already known (from the cache or an earlier store).
bool SearchStores(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                  VariableLocation& Out, bool WantWritable, UINT32 Start, bool Found) {
  const UINT32 count = StoreCount(Driver);
  for (UINT32 i = Start; i < count; ++i) {
    NvarStore* store = &Driver.Stores->Stores[i];
    // Once the visible copy is known only a writable one is missing, which a defaults store cannot
    // supply.
    if (Found && (store->Flags & STORE_DEFAULTS)) continue;
    UINTN nameSize = 0;
    NvarRecord* first = NvarFindInStore(Name, VendorGuid, store, &nameSize);
    if (first == nullptr) continue;
    NvarRecord* newest = NvarNewest(first, store);
    if (Found) {
      SetWritable(Out, store, first, newest);
      return true;
    }
    Found = true;
    SetVisible(Out, store, first, newest, nameSize);
    if (!WantWritable) return true;
    // The first hit serves as both copies unless it is in a defaults store. With defaults at index
    // 0 and a normal store at 1 both holding the name, 0 becomes visible and 1 writable.
    if ((store->Flags & STORE_DEFAULTS) == 0) {
      SetWritable(Out, store, first, newest);
      return true;
    }
  }
  // Reached with Found true when only defaults stores hold the variable: success, with the
  // writable fields still null.
  return Found;
}

}  // namespace

UINT32 StoreIndexOf(const DriverState& Driver, const NvarStore* Store) {
  const UINT32 count = StoreCount(Driver);
  for (UINT32 i = 0; i < count; ++i) {
    if (&Driver.Stores->Stores[i] == Store) return i;
  }
  return count;
}

// Out borrows the host record's data without copying, so it is usable only while that record stays
// in place. Out is untouched on failure.
NvarStore* OpenEmbeddedStore(const CHAR16* Name, const NvarStore* Host, NvarStore* Out) {
  if (Name == nullptr || Host == nullptr || Out == nullptr) return nullptr;
  UINTN nameSize = 0;
  NvarRecord* record = NvarFindInStore(Name, &DefaultsVendorGuid, Host, &nameSize);
  if (record == nullptr) return nullptr;
  UINTN size = 0;
  UINT8* data = NvarDataOf(record, nameSize, Host, &size);
  if (data == nullptr || size == 0) return nullptr;
  ZeroMem(Out, sizeof(*Out));
  Out->Begin = data;
  Out->Size = size;
  Out->RecordsOffset = 0;
  Out->Backend = nullptr;
  Out->Flags = STORE_DEFAULTS_FLAGS;
  // Runs last because it derives First, Free and GuidTop from the fields set above.
  NvarStoreOpen(Out);
  return Out;
}

bool FindVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                  VariableLocation* Location, bool WantWritable) {
  if (Name == nullptr || VendorGuid == nullptr) return false;
  VariableLocation scratch;
  VariableLocation& out = Location != nullptr ? *Location : scratch;
  // Cleared first, so a null WritableStore reliably means that no writable copy was found.
  ZeroMem(&out, sizeof(out));

  // Starts true, so a miss ends the search only if the lookup itself clears it.
  bool unsure = true;
  CacheHit hit{};
  if (CacheLookup(Driver, Name, VendorGuid, &hit, &unsure)) {
    NvarStore* store = &Driver.Stores->Stores[hit.Store];
    SetVisible(out, store, hit.First, hit.Newest, hit.NameSize);
    if (!WantWritable) return true;
    if ((store->Flags & STORE_DEFAULTS) == 0) {
      SetWritable(out, store, hit.First, hit.Newest);
      return true;
    }
    // Resumes one past the cached store, which relies on the hit being the first holder in list
    // order.
    return SearchStores(Driver, Name, VendorGuid, out, true, hit.Store + 1, true);
  }
  if (!unsure) return false;
  return SearchStores(Driver, Name, VendorGuid, out, WantWritable, 0, false);
}

EFI_STATUS FindVariableData(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32* Attributes, const UINT8** Data, UINTN* DataSize) {
  VariableLocation where;
  // Existence is tested before the output pointers, so an absent variable gives EFI_NOT_FOUND even
  // when Data is null.
  if (!FindVariable(Driver, Name, VendorGuid, &where, false)) return EFI_NOT_FOUND;
  if (Data == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Attributes != nullptr) {
    const EFI_STATUS status = NvarAttributes(where.First, where.Store, Attributes);
    if (EFI_ERROR(status)) return status;
  }
  // The newest record is the start of a one-record chain here, so its own
  // data is found; a data-only record needs no name size.
  UINT8* data = NvarDataOf(where.Newest, where.NameSize, where.Store, DataSize);
  if (data == nullptr) return EFI_ABORTED;
  *Data = data;
  return EFI_SUCCESS;
}

}  // namespace nvar
