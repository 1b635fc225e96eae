#include "store/next_variable_name.h"

#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "support/memory.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

// An enumeration never lists a variable with an empty name: the caller
// could not pass it back to continue, and would start over at the first
// variable for ever. Store copies still carry such a variable over.
// A name measures zero characters exactly when its first unit lies inside
// the record and is 0, so only that unit is read.
bool HasEmptyName(const NvarRecord* Record) {
  const UINTN unit = NvarNameIsAscii(Record) ? 1 : 2;
  if (NvarNameRoom(Record) < unit) return false;
  const UINT8* name = NvarNameBytes(Record);
  return (unit == 1 ? name[0] : LoadLe16(name)) == 0;
}

bool IsRuntime(const NvarRecord* Record) { return (NvarFlags(Record) & NVAR_RUNTIME) != 0; }

// Next variable after Record (a record a walk of Store returned), skipping
// non-runtime ones when RuntimeOnly.
NvarRecord* NextFiltered(NvarRecord* Record, const NvarStore* Store, bool RuntimeOnly) {
  NvarRecord* r = NvarNextVariableOfValid(Record, Store);
  while (r != nullptr && RuntimeOnly && !IsRuntime(r)) r = NvarNextVariableOfValid(r, Store);
  return r;
}

// Does an earlier store of the list hold the same variable?
bool ShadowedByEarlier(const NvarRecord* Record, UINT32 Index, NvarStore* Stores) {
  for (UINT32 j = 0; j < Index; ++j) {
    const NvarStore* earlier = &Stores[j];
    for (NvarRecord* r = NvarFirstVariable(earlier); r; r = NvarNextVariable(r, earlier)) {
      if (NvarSameVariable(r, earlier, Record, &Stores[Index])) return true;
    }
  }
  return false;
}

}  // namespace

EFI_STATUS GetNextVariableName(DriverState& Driver, UINTN* VariableNameSize,
                               CHAR16* VariableName, EFI_GUID* VendorGuid) {
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN units = *VariableNameSize / sizeof(CHAR16);
  if (StrnLenS(VariableName, units) >= units) return EFI_INVALID_PARAMETER;
  const EFI_STATUS hooks =
      RunGetNextVariableNameHooks(Driver, VariableNameSize, VariableName, VendorGuid);
  if (hooks != EFI_UNSUPPORTED) return hooks;
  if (Driver.Stores == nullptr) return EFI_INVALID_PARAMETER;
  StoreList* list = Driver.Stores;
  const UINT32 count = list->Count < kStoreListCapacity ? list->Count : kStoreListCapacity;
  return NextNameAcrossStores(VariableNameSize, VariableName, VendorGuid, count, list->Stores,
                              &list->EnumState, Driver.Flags.AtRuntime);
}

EFI_STATUS RunGetNextVariableNameHooks(DriverState& Driver, UINTN* VariableNameSize,
                                       CHAR16* VariableName, EFI_GUID* VendorGuid) {
  const CHAR16 firstUnit = VariableName[0];
  EFI_STATUS status = EFI_UNSUPPORTED;
  for (const GetNextVariableNameHook* hook = Driver.GetNextVariableNameHooks;
       hook && *hook && status == EFI_UNSUPPORTED; ++hook) {
    status = (*hook)(Driver, VariableNameSize, VariableName, VendorGuid);
    if (status == EFI_NOT_FOUND) {
      // This provider is exhausted: the next one starts from its beginning.
      VariableName[0] = 0;
      status = EFI_UNSUPPORTED;
    }
  }
  if (EFI_ERROR(status) && status != EFI_UNSUPPORTED) VariableName[0] = firstUnit;
  return status;
}

EFI_STATUS NextNameAcrossStores(UINTN* VariableNameSize, CHAR16* VariableName,
                                EFI_GUID* VendorGuid, UINT32 StoreCount, NvarStore* Stores,
                                UINT64* State, bool RuntimeOnly) {
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr ||
      State == nullptr || (Stores == nullptr && StoreCount != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 firstUnit = VariableName[0];
  UINT32 i = 0;
  if (VariableName[0] == 0) {
    *State = 0;
  } else {
    i = static_cast<UINT32>(*State);
  }
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  while (i < StoreCount) {
    NvarStore* store = &Stores[i];
    NvarRecord* r = nullptr;
    status = NextVariableInStore(VariableName, VendorGuid, store, RuntimeOnly, &r);
    if (status == EFI_NOT_FOUND) {
      VariableName[0] = 0;
      ++i;
      continue;
    }
    if (EFI_ERROR(status)) {
      // The name is not in this store: the remembered position was stale.
      if (i != 0 && i == static_cast<UINT32>(*State)) {
        *State = 0;
        i = 0;
      } else {
        ++i;
      }
      continue;
    }
    {
      const bool hideShadowed = (store->Flags & STORE_HIDE_SHADOWED) != 0;
      while (r != nullptr &&
             (HasEmptyName(r) || (hideShadowed && ShadowedByEarlier(r, i, Stores)))) {
        r = NextFiltered(r, store, RuntimeOnly);
      }
      if (r == nullptr) {
        // Store i is exhausted: if it is the last one, the enumeration ends.
        status = EFI_NOT_FOUND;
        store->LastReturned = nullptr;
        VariableName[0] = 0;
        ++i;
        continue;
      }
    }
    status = CopyVariableName(r, VariableName, VariableNameSize, VendorGuid, store, RuntimeOnly);
    if (status == EFI_NOT_FOUND) {
      store->LastReturned = nullptr;
      VariableName[0] = 0;
      ++i;
      continue;
    }
    if (EFI_ERROR(status)) VariableName[0] = firstUnit;
    *State = i;
    return status;
  }
  *State = 0;
  return status;
}

EFI_STATUS NextVariableInStore(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                               NvarStore* Store, bool RuntimeOnly, NvarRecord** Record) {
  if (VariableName == nullptr || VendorGuid == nullptr || Store == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  NvarRecord* r;
  if (VariableName[0] == 0) {
    r = NvarFirstVariable(Store);
  } else {
    NvarRecord* current = Store->LastReturned;
    if (current == nullptr || !NvarIsValid(current, Store) ||
        !NvarMatchName(current, VariableName, VendorGuid, Store, nullptr)) {
      current = NvarFindInStore(VariableName, VendorGuid, Store, nullptr);
    }
    if (current == nullptr) return EFI_INVALID_PARAMETER;
    if (RuntimeOnly && !IsRuntime(current)) return EFI_INVALID_PARAMETER;
    // current is valid: tested above, or found by a walk.
    r = NvarNextVariableOfValid(current, Store);
  }
  while (r != nullptr && RuntimeOnly && !IsRuntime(r)) r = NvarNextVariableOfValid(r, Store);
  if (r == nullptr) {
    Store->LastReturned = nullptr;
    return EFI_NOT_FOUND;
  }
  *Record = r;
  return EFI_SUCCESS;
}

NvarRecord* ListedVariable(NvarRecord* Record, const NvarStore* Store, bool RuntimeOnly,
                           UINTN* Characters, const UINT8** Guid) {
  // A damaged name (no terminator inside the record) or an unreadable GUID
  // hands the turn to the next variable.
  while (Record != nullptr && (!NvarMeasureName(Record, Characters, nullptr) ||
                               (*Guid = NvarRecordGuid(Record, Store)) == nullptr)) {
    Record = NextFiltered(Record, Store, RuntimeOnly);
  }
  return Record;
}

EFI_STATUS CopyVariableName(NvarRecord* Record, CHAR16* VariableName, UINTN* VariableNameSize,
                            EFI_GUID* VendorGuid, NvarStore* Store, bool RuntimeOnly) {
  if (Record == nullptr || VariableName == nullptr || VariableNameSize == nullptr ||
      VendorGuid == nullptr || Store == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN characters = 0;
  const UINT8* guid = nullptr;
  Record = ListedVariable(Record, Store, RuntimeOnly, &characters, &guid);
  if (Record == nullptr) return EFI_NOT_FOUND;
  const UINTN needed = (characters + 1) * sizeof(CHAR16);
  const UINTN room = *VariableNameSize;
  *VariableNameSize = needed;
  if (room < needed) return EFI_BUFFER_TOO_SMALL;
  NvarCopyName(Record, characters, VariableName);
  CopyMem(VendorGuid, guid, sizeof(EFI_GUID));
  Store->LastReturned = Record;
  return EFI_SUCCESS;
}

EFI_STATUS NextNameInStore(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid,
                           NvarStore* Store) {
  if (VariableNameSize == nullptr) return EFI_INVALID_PARAMETER;
  NvarRecord* r = nullptr;
  const EFI_STATUS status = NextVariableInStore(VariableName, VendorGuid, Store, false, &r);
  if (EFI_ERROR(status)) return status;
  while (r != nullptr && HasEmptyName(r)) r = NextFiltered(r, Store, false);
  if (r == nullptr) return EFI_NOT_FOUND;
  return CopyVariableName(r, VariableName, VariableNameSize, VendorGuid, Store, false);
}

}  // namespace nvar
