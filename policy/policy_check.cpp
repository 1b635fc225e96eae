// PolicyCheck: the first check handler. The best-fitting policy decides:
// its size and attribute rules for writes that carry data, then its lock.
// The data itself is never looked at.
#include "nvar/variable_attributes.h"
#include "policy/policy_engine.h"
#include "support/little_endian.h"
#include "support/memory.h"

namespace nvar {
namespace {

EFI_STATUS CheckSizeAndAttributes(const UINT8* Entry, UINT32 Attributes, UINTN DataSize) {
  const UINT64 minSize = LoadLe32(Entry + POLICY_MIN_SIZE_AT);
  const UINT64 maxSize = LoadLe32(Entry + POLICY_MAX_SIZE_AT);
  const UINT32 required = LoadLe32(Entry + POLICY_REQUIRED_AT);
  const UINT32 forbidden = LoadLe32(Entry + POLICY_FORBIDDEN_AT);
  if (minSize > 0 && DataSize < minSize) return EFI_INVALID_PARAMETER;
  if (DataSize > maxSize) return EFI_INVALID_PARAMETER;
  if ((Attributes & required) != required) return EFI_INVALID_PARAMETER;
  if ((Attributes & forbidden) != 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// The variable exists when a read with no room reports its size.
EFI_STATUS CheckLockIfExists(DriverState& Driver, const CHAR16* Name,
                             const EFI_GUID* VendorGuid) {
  UINTN size = 0;
  const EFI_STATUS status =
      Driver.Policy->Table.PolicyReader(Driver, Name, VendorGuid, nullptr, &size, nullptr);
  return status == EFI_BUFFER_TOO_SMALL ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
}

// Locked while the state variable holds exactly the one byte StateValue. A
// missing or longer state variable does not lock.
EFI_STATUS CheckLockByState(DriverState& Driver, const UINT8* Entry) {
  EFI_GUID stateGuid;
  CopyMem(&stateGuid, Entry + POLICY_STATE_GUID_AT, sizeof(stateGuid));
  // Table entries all have even sizes and start an even distance into an
  // SMM pool block, so the state name is properly aligned for CHAR16.
  const CHAR16* stateName = reinterpret_cast<const CHAR16*>(Entry + POLICY_STATE_NAME_OFFSET);
  UINT8 value = 0;
  UINTN size = sizeof(value);
  const EFI_STATUS status =
      Driver.Policy->Table.PolicyReader(Driver, stateName, &stateGuid, nullptr, &size, &value);
  if (status == EFI_SUCCESS) {
    return value == Entry[POLICY_STATE_VALUE_AT] ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
  }
  if (status == EFI_NOT_FOUND || status == EFI_BUFFER_TOO_SMALL) return EFI_SUCCESS;
  return EFI_ABORTED;
}

}  // namespace

EFI_STATUS PolicyCheck(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       UINT32 Attributes, UINTN DataSize, const void* /*Data*/) {
  if (Driver.Policy == nullptr || Driver.Policy->Table.PolicyReader == nullptr) {
    return EFI_NOT_READY;
  }
  if (Name == nullptr || VendorGuid == nullptr) return EFI_INVALID_PARAMETER;
  const bool deletion = DataSize == 0 && (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0;
  const UINT8* entry = FindBestPolicy(Driver.Policy->Table, Name, VendorGuid, nullptr);
  if (entry == nullptr) return EFI_SUCCESS;
  if (!deletion) {
    const EFI_STATUS status = CheckSizeAndAttributes(entry, Attributes, DataSize);
    if (EFI_ERROR(status)) return status;
  }
  switch (entry[POLICY_LOCK_TYPE_AT]) {
    case LOCK_ALWAYS:
      return EFI_WRITE_PROTECTED;
    case LOCK_IF_EXISTS:
      return CheckLockIfExists(Driver, Name, VendorGuid);
    case LOCK_BY_STATE:
      return CheckLockByState(Driver, entry);
    default:
      return EFI_SUCCESS;
  }
}

}  // namespace nvar
