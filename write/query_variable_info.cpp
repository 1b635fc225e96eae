/*
 * Answers a storage query from what the chosen store would hold after a reclaim, not from its
 * present free space. The attributes are checked, they pick the non-volatile or the volatile
 * store, and the reclaimed copy is measured before any result is written. On an error return the
 * three outputs are therefore left as they were.
 */
#include "write/query_variable_info.h"

#include "nvar/variable_attributes.h"
#include "support/checked_math.h"
#include "write/measured_stores.h"
#include "write/reclaimed_size.h"
#include "write/record_writer.h"

namespace nvar {
namespace {

constexpr UINT32 kQueryableBits = 0x6F;

EFI_STATUS CheckAttributes(UINT32 Attributes) {
  // Tested before the mask, which lacks this bit (0x10 against 0x6F), so the caller gets
  // EFI_UNSUPPORTED and not EFI_INVALID_PARAMETER.
  if (Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) return EFI_UNSUPPORTED;
  if (Attributes & ~kQueryableBits) return EFI_INVALID_PARAMETER;
  if (Attributes == EFI_VARIABLE_NON_VOLATILE) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
      !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS QueryVariableInfo(DriverState& Driver, UINT32 Attributes,
                             UINT64* MaximumVariableStorageSize,
                             UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize) {
  if (Attributes == 0 || MaximumVariableStorageSize == nullptr ||
      RemainingVariableStorageSize == nullptr || MaximumVariableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status = CheckAttributes(Attributes);
  if (EFI_ERROR(status)) return status;
  if (Driver.Stores == nullptr) return EFI_NOT_READY;
  NvarStore* store = (Attributes & EFI_VARIABLE_NON_VOLATILE) ? Driver.Stores->Nv
                                                               : Driver.Stores->Volatile;
  if (store == nullptr) return EFI_NOT_READY;
  // The figures of a reclaimed copy of the store, measured without
  // writing the copy (or kept from the last query while the store has not
  // changed).
  ReclaimedSize copy{};
  status = MeasureReclaimedCopyKept(Driver, store, &copy);
  if (EFI_ERROR(status)) return status;
  const UINTN end = store->Size;
  // The extra entry leaves room for one new GUID: 3 GUIDs give 16 * 4 = 64 bytes.
  const UINTN reserve = kGuidSize * (copy.GuidCount + 1);
  // With a Size of 65536, a Free of 1000 and a reserve of 64, remaining is 64472. The comparison
  // keeps the unsigned subtraction from wrapping and gives 0 for an overfull copy.
  const UINT64 remaining = end >= copy.Free + reserve ? end - copy.Free - reserve : 0;

  *MaximumVariableStorageSize = store->Size;
  *RemainingVariableStorageSize = remaining;
  const UINT64 largest = remaining < kMaxRecordSpace ? remaining : kMaxRecordSpace;
  *MaximumVariableSize = largest > kQueryHeaderAllowance ? largest - kQueryHeaderAllowance : 0;
  return EFI_SUCCESS;
}

}  // namespace nvar
