#include "policy/check_set_variable.h"

namespace nvar {
namespace {

// The variable's registered property (read-only flag, required
// attributes, size range). No property table exists in the driver yet, so
// no variable has a property and every write passes this step.
EFI_STATUS CheckProperty(DriverState& /*Driver*/, const CHAR16* /*Name*/,
                         const EFI_GUID* /*VendorGuid*/, UINT32 /*Attributes*/, UINTN /*Size*/,
                         UINT32 /*Source*/) {
  return EFI_SUCCESS;
}

// The registered check handlers, in registration order. None can be
// registered yet, so the list is empty and every write passes this step.
EFI_STATUS RunCheckHandlers(DriverState& /*Driver*/, const CHAR16* /*Name*/,
                            const EFI_GUID* /*VendorGuid*/, UINT32 /*Attributes*/, UINTN /*Size*/,
                            const void* /*Data*/, UINT32 /*Source*/) {
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CheckSetVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN Size, const void* Data, UINT32 Source) {
  // Before the checks are locked no rule applies.
  if (!Driver.Flags.ChecksLocked) return EFI_SUCCESS;
  const EFI_STATUS property = CheckProperty(Driver, Name, VendorGuid, Attributes, Size, Source);
  if (EFI_ERROR(property)) return property;
  return RunCheckHandlers(Driver, Name, VendorGuid, Attributes, Size, Data, Source);
}

}  // namespace nvar
