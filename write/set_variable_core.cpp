#include "write/set_variable_core.h"

#include "nvar/variable_attributes.h"
#include "store/name_cache.h"
#include "store/nvar_record.h"
#include "store/variable_lookup.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "support/ucs2_string.h"
#include "write/copy_filters.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/set_variable_rules.h"
#include "write/store_copy.h"
#include "write/store_maintenance.h"

namespace nvar {
namespace {

// Everything the request learned about the variable before writing.
struct SetRequest {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINT32 Attributes;
  UINTN DataSize;  // effective size after the authentication check
  const void* Data;
  VariableLocation Where;
  bool Found;          // some store holds it
  bool InWritable;     // a writable store holds it
  NvarStore* Chosen;   // the store the request changes
  const UINT8* Current;
  UINTN CurrentSize;
  AuthInfo Auth;
  bool TailClean;
  bool Defaults;       // "StdDefaults"/"MfgDefaults"
};

bool Has(UINT32 Attributes, UINT32 Bit) { return (Attributes & Bit) != 0; }

NvarStore* SelectedStore(DriverState& Driver, UINT32 Attributes) {
  if (Driver.Stores == nullptr) return nullptr;
  return Has(Attributes, EFI_VARIABLE_NON_VOLATILE) ? Driver.Stores->Nv : Driver.Stores->Volatile;
}

bool Writable(const NvarStore* Store) {
  return Store != nullptr && Store->Backend != nullptr && (Store->Flags & STORE_DEFAULTS) == 0;
}

// Finds the variable and decides the store; one pass of the locate loop.
EFI_STATUS Locate(DriverState& Driver, SetRequest& R) {
  R.Found = FindVariable(Driver, R.Name, R.Guid, &R.Where, true);
  R.InWritable = R.Found && R.Where.WritableFirst != nullptr && Writable(R.Where.WritableStore);
  R.Current = nullptr;
  R.CurrentSize = 0;
  ZeroMem(&R.Auth, sizeof(R.Auth));
  if (R.InWritable) {
    if (Driver.Flags.AtRuntime && (NvarFlags(R.Where.WritableFirst) & NVAR_RUNTIME) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // A variable never moves between the volatile and the non-volatile store.
    if (Has(R.Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS) &&
        R.Where.WritableStore != SelectedStore(Driver, R.Attributes)) {
      return EFI_INVALID_PARAMETER;
    }
    NvarReadAuthInfo(R.Where.WritableFirst, R.Where.WritableStore, &R.Auth);
    // The lookup knows the chain's newest record: its data is the
    // variable's, so reading starts there instead of at the first record.
    R.Current = NvarDataOf(R.Where.WritableNewest, R.Where.NameSize, R.Where.WritableStore,
                           &R.CurrentSize);
    R.Chosen = R.Where.WritableStore;
    return EFI_SUCCESS;
  }
  if (R.Found && Has(R.Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS) &&
      !Has(R.Attributes, EFI_VARIABLE_NON_VOLATILE)) {
    return EFI_INVALID_PARAMETER;
  }
  if (R.Found) {
    NvarReadAuthInfo(R.Where.First, R.Where.Store, &R.Auth);
    R.Current = NvarDataOf(R.Where.Newest, R.Where.NameSize, R.Where.Store, &R.CurrentSize);
  }
  R.Chosen = SelectedStore(Driver, R.Attributes);
  return R.Chosen == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Locates, then makes sure the chosen store matches its medium; a store
// reloaded from the medium is looked at again, at most once.
EFI_STATUS LocateAndResync(DriverState& Driver, SetRequest& R) {
  for (int reloads = 0;; ++reloads) {
    EFI_STATUS status = Locate(Driver, R);
    if (EFI_ERROR(status)) return status;
    status = ResyncStore(Driver, R.Chosen);
    if (EFI_ERROR(status)) return status;
    if (status != STORE_FORMATTED && status != STORE_CLAIMED) return EFI_SUCCESS;
    if (reloads == 1) return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS Delete(DriverState& Driver, SetRequest& R) {
  if (!R.InWritable) return EFI_NOT_FOUND;
  NvarStore* store = R.Where.WritableStore;
  if (Driver.Flags.AtRuntime && (store->Flags & STORE_NON_VOLATILE) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (R.Defaults) return EFI_WRITE_PROTECTED;
  StoreBackend* backend = store->Backend;
  if (backend == nullptr) return EFI_UNSUPPORTED;
  UINT8* flags = NvarBytes(R.Where.WritableFirst) + offsetof(NvarHeader, Flags);
  const UINT8 cleared = static_cast<UINT8>(*flags & ~NVAR_LIVE);
  if (!backend->BeginUpdate(backend, flags, 1)) return EFI_DEVICE_ERROR;
  const bool ok = backend->Write(backend, flags, 1, &cleared);
  backend->EndUpdate(backend, flags, 1);
  if (!ok) return EFI_DEVICE_ERROR;
  if (R.Where.Store == store) CacheForget(Driver, R.Name, R.Guid, StoreIndexOf(Driver, store));
  return EFI_SUCCESS;
}

void AfterDefaultsWrite(DriverState& Driver) {
  RebindDefaultStores(Driver);
  CacheRebuild(Driver);
}

// The copy filter of a reclaim: every variable the base filter accepts
// except the one being written, whose old version must stay behind.
struct ReclaimFilter {
  CopyFilter Base;
  const void* BaseParameter;
  const SetRequest* Request;
};

bool ReclaimAccepts(DriverState& Driver, const void* Parameter, const CHAR16* Name,
                    const EFI_GUID* VendorGuid) {
  const ReclaimFilter* f = static_cast<const ReclaimFilter*>(Parameter);
  const SetRequest& r = *f->Request;
  if (r.InWritable && r.Where.WritableStore == r.Chosen && GuidEqual(VendorGuid, r.Guid) &&
      StrCmp(Name, r.Name) == 0) {
    return false;
  }
  return f->Base == nullptr || f->Base(Driver, f->BaseParameter, Name, VendorGuid);
}

const void* Prefix(const SetRequest& R) {
  return Has(R.Attributes, EFI_VARIABLE_APPEND_WRITE) ? R.Current : nullptr;
}
UINTN PrefixSize(const SetRequest& R) {
  return Has(R.Attributes, EFI_VARIABLE_APPEND_WRITE) ? R.CurrentSize : 0;
}

bool SecondPassAllowed(const SetRequest& R) {
  return R.DataSize - R.CurrentSize < 0x200 || R.DataSize < 0x400 ||
         MatchesVariableList(PreservedVariables, R.Name, R.Guid) ||
         MatchesVariableList(RetainOnOverflow, R.Name, R.Guid);
}

// Writes the variable into a compacted copy of the chosen store and commits
// the copy. LastFailure is the failure of the direct append, if any.
EFI_STATUS ReclaimAndWrite(DriverState& Driver, SetRequest& R, EFI_STATUS LastFailure) {
  EFI_STATUS copyFailure = EFI_SUCCESS;
  for (int pass = 1; pass <= 2; ++pass) {
    ReclaimFilter filter{pass == 1 ? nullptr : &AnyPredicate,
                         pass == 1 ? nullptr : static_cast<const void*>(OverflowFilter), &R};
    NvarStore scratch{};
    // The name cache follows the compaction instead of being rebuilt after
    // the commit (when that can be exact).
    CacheMoveBegin(Driver, R.Chosen, &scratch);
    // A filter that keeps every variable is no filter: without one the copy
    // need not copy each name to ask it.
    const bool keepsAll =
        filter.Base == nullptr && !(R.InWritable && R.Where.WritableStore == R.Chosen);
    EFI_STATUS status =
        CopyStoreToScratch(Driver, R.Chosen, keepsAll ? nullptr : &ReclaimAccepts, &filter,
                           &scratch, pass == 1 ? nullptr : OverflowCopiers);
    if (EFI_ERROR(status)) {
      copyFailure = status;
      break;
    }
    status = AppendFullRecord(R.Name, R.Guid, R.Attributes, R.DataSize, R.Data, &scratch, nullptr,
                              &R.Auth, Prefix(R), PrefixSize(R));
    if (status == EFI_OUT_OF_RESOURCES && pass == 1 && SecondPassAllowed(R)) {
      LastFailure = status;
      ScratchRelease(Driver, scratch.Begin);
      continue;
    }
    if (!EFI_ERROR(status)) status = CommitImage(Driver, R.Chosen, &scratch, false);
    ScratchRelease(Driver, scratch.Begin);
    if (!EFI_ERROR(status)) return EFI_SUCCESS;
    LastFailure = status;
    break;
  }
  CacheMoveAbandon(Driver);
  ResyncStore(Driver, R.Chosen);
  return EFI_ERROR(LastFailure) ? LastFailure : copyFailure;
}

bool NeedsReclaim(const SetRequest& R, EFI_STATUS Status) {
  return !R.TailClean || Status == EFI_OUT_OF_RESOURCES ||
         (Status == EFI_DEVICE_ERROR && !TailIsClean(R.Chosen));
}

EFI_STATUS UpdateExisting(DriverState& Driver, SetRequest& R) {
  if (R.Defaults) {
    const EFI_STATUS valid = ValidateDefaultsImage(Driver, R.Name, R.DataSize, R.Data);
    if (EFI_ERROR(valid)) return valid;
  }
  // The rewrite of a reclaim must not let through what the data-only
  // record would refuse: the stored attributes stay as they are.
  if (!UpdateAttributesMatch(R.Where.WritableFirst, R.Attributes, R.Chosen)) {
    return EFI_INVALID_PARAMETER;
  }
  // The new value must fit one valid full record, the form a reclaim gives
  // it; a data-only record that does not could never be carried over.
  UINTN total = R.DataSize;
  if (Has(R.Attributes, EFI_VARIABLE_APPEND_WRITE) && !CheckedAdd(total, R.CurrentSize, &total)) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = CheckFullRecordSize(R.Name, R.Attributes, total, R.Where.WritableFirst);
  if (EFI_ERROR(status)) return status;
  if (R.TailClean) {
    status = AppendUpdateRecord(R.Where.WritableFirst, R.Where.NameSize, R.Attributes, R.DataSize,
                                R.Data, R.Where.WritableNewest, &R.Auth, R.Chosen);
    if (!EFI_ERROR(status)) {
      if (R.Defaults) AfterDefaultsWrite(Driver);
      return status;
    }
  }
  if (!NeedsReclaim(R, status)) return status;
  return ReclaimAndWrite(Driver, R, status);
}

bool NothingToWrite(const SetRequest& R) {
  const bool append = Has(R.Attributes, EFI_VARIABLE_APPEND_WRITE);
  if (append) return R.DataSize == 0;
  return R.Found && R.Current != nullptr && R.DataSize == R.CurrentSize &&
         (R.DataSize == 0 || CompareMem(R.Current, R.Data, R.DataSize) == 0);
}

EFI_STATUS CreateNew(DriverState& Driver, SetRequest& R) {
  if (NothingToWrite(R)) return EFI_SUCCESS;
  EFI_STATUS status = EFI_SUCCESS;
  if (R.TailClean) {
    NvarRecord* record = reinterpret_cast<NvarRecord*>(R.Chosen->Free);
    status = AppendFullRecord(R.Name, R.Guid, R.Attributes, R.DataSize, R.Data, R.Chosen, nullptr,
                              &R.Auth, Prefix(R), PrefixSize(R));
    if (!EFI_ERROR(status)) {
      const UINT32 index = StoreIndexOf(Driver, R.Chosen);
      if (R.Defaults) {
        AfterDefaultsWrite(Driver);
      } else if (!R.Found) {
        CacheInsert(Driver, record, index);
      } else if (index < StoreIndexOf(Driver, R.Where.Store)) {
        // The new record becomes the visible copy only when its store is
        // searched before the read-only store that held the variable; a
        // defaults store searched earlier stays visible, and a lookup then
        // finds the new record as the writable copy behind it. Which of the
        // two holds depends on the store order, not on the layout bits.
        CacheUpdate(Driver, record, index);
      }
      return status;
    }
  }
  if (!NeedsReclaim(R, status)) return status;
  return ReclaimAndWrite(Driver, R, status);
}

// The name's byte length must fit the store it goes into.
bool NameFits(const CHAR16* Name, const NvarStore* Store) {
  const UINTN units = Store->Size / sizeof(CHAR16);
  return StrnLenS(Name, units) < units;
}

}  // namespace

EFI_STATUS SetVariableCore(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                           UINT32 Attributes, UINTN DataSize, const void* Data) {
  if (DataSize > kMaxDataSize) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = ValidateSetRequest(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  if (EFI_ERROR(status)) return status;
  if (Driver.Stores == nullptr) return EFI_NOT_READY;

  SetRequest R{};
  R.Name = Name;
  R.Guid = VendorGuid;
  R.Attributes = Attributes;
  status = LocateAndResync(Driver, R);
  if (EFI_ERROR(status)) return status;
  R.TailClean = TailIsClean(R.Chosen);
  if (!NameFits(Name, R.Chosen)) return EFI_OUT_OF_RESOURCES;

  UINT32 checked = Attributes;
  const void* data = Data;
  UINTN size = DataSize;
  if (Driver.WriteServices == nullptr || Driver.WriteServices->Authenticated == nullptr) {
    return EFI_NOT_STARTED;
  }
  status = Driver.WriteServices->Authenticated(Driver, Name, VendorGuid, &checked, &data, &size,
                                               R.Current, R.CurrentSize, &R.Auth);
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  R.Data = data;
  R.DataSize = Attributes != 0 ? size : 0;
  R.Defaults = IsDefaultsVariable(Driver, Name, VendorGuid);

  const bool deletion =
      (!Has(Attributes, EFI_VARIABLE_APPEND_WRITE) && R.DataSize == 0) ||
      !Has(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  if (deletion) return Delete(Driver, R);
  return R.InWritable ? UpdateExisting(Driver, R) : CreateNew(Driver, R);
}

}  // namespace nvar
