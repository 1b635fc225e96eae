// Placeholder of the policy subsystem's seam until the policy engine,
// the property table and the check handlers exist: nothing is registered,
// nothing is locked by LockVariable, and property requests are unsupported.
#include "policy/policy_module.h"

namespace nvar {

EFI_STATUS PolicyModuleSetup(DriverState& /*Driver*/) { return EFI_SUCCESS; }

EFI_STATUS LockVariable(DriverState& /*Driver*/, const CHAR16* /*Name*/,
                        const EFI_GUID* /*VendorGuid*/) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS LockPolicies(DriverState& Driver) {
  Driver.Flags.PoliciesLocked = true;
  return EFI_SUCCESS;
}

EFI_STATUS LockChecks(DriverState& Driver) {
  Driver.Flags.ChecksLocked = true;
  return EFI_SUCCESS;
}

void* VariablePolicyProtocolInterface(DriverState& /*Driver*/) { return nullptr; }
void* VariablePropertyProtocolInterface(DriverState& /*Driver*/) { return nullptr; }

EFI_STATUS SetProperty(DriverState& /*Driver*/, const CHAR16* /*Name*/,
                       const EFI_GUID* /*VendorGuid*/, const void* /*Property*/) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS GetProperty(DriverState& /*Driver*/, const CHAR16* /*Name*/,
                       const EFI_GUID* /*VendorGuid*/, void* /*Property*/) {
  return EFI_UNSUPPORTED;
}

}  // namespace nvar
