// LockVariable: registers a LOCK_ALWAYS entry for one variable. Refused
// from ready-to-lock on; an existing exact entry is accepted only when it
// already locks the variable now.
#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "support/memory.h"
#include "support/smm_memory.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

constexpr UINTN kMaxEntrySize = 0xFFFF;

// Builds the entry in a fresh SMM pool block; the caller releases it.
EFI_STATUS BuildLockEntry(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                          UINT8** Entry) {
  // Characters are counted no further than the largest entry could hold.
  const UINTN nameUnits = StrnLenS(Name, kMaxEntrySize / 2) + 1;
  const UINTN size = sizeof(PolicyEntry) + 2 * nameUnits;
  if (size > kMaxEntrySize) return EFI_BUFFER_TOO_SMALL;
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(Driver, size, &block)) || block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PolicyEntry header{};
  header.Version = POLICY_ENTRY_REVISION;
  header.Size = static_cast<UINT16>(size);
  header.NameOffset = sizeof(PolicyEntry);
  header.VendorGuid = *VendorGuid;
  header.MinSize = 0;
  header.MaxSize = POLICY_NO_MAX_SIZE;
  header.LockType = LOCK_ALWAYS;
  UINT8* entry = static_cast<UINT8*>(block);
  CopyMem(entry, &header, sizeof(header));
  CopyMem(entry + sizeof(header), Name, 2 * nameUnits);
  *Entry = entry;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LockVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (Driver.Flags.ReadyToLockSeen) return EFI_ACCESS_DENIED;
  if (Name == nullptr || VendorGuid == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  UINT8* entry = nullptr;
  EFI_STATUS status = BuildLockEntry(Driver, Name, VendorGuid, &entry);
  if (EFI_ERROR(status)) return status;
  status = RegisterPolicy(Driver, entry);
  if (status == EFI_ALREADY_STARTED) {
    status = PolicyCheck(Driver, Name, VendorGuid, 0, 0, nullptr) == EFI_WRITE_PROTECTED
                 ? EFI_SUCCESS
                 : EFI_ACCESS_DENIED;
  }
  SmmFreePool(Driver, entry);
  return status;
}

}  // namespace nvar
