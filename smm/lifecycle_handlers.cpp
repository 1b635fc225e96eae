#include "smm/lifecycle_handlers.h"

#include "auth/secure_boot_startup.h"
#include "nvar/variable_attributes.h"
#include "nvar/variable_guids.h"
#include "policy/policy_module.h"
#include "smm/set_variable_entry.h"
#include "smm/set_variable_mirrored.h"
#include "store/read_variable.h"
#include "support/driver_instance.h"

namespace nvar {

void ReadyToLock(DriverState& Driver) {
  // The phases only move forward: a repeated notification would write the
  // memory-overwrite lock variable back to 0 and so show it unlocked.
  if (Driver.Flags.ReadyToLockSeen) return;
  Driver.Flags.ReadyToLockSeen = true;
  const UINT8 zero = 0;
  SetVariableMirrored(Driver, u"MemoryOverwriteRequestControlLock",
                      &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, kMorAttributes, 1, &zero);
  UINTN size = 0;
  // With a size of 0 and no data buffer this only asks whether the variable exists. Any answer
  // other than EFI_NOT_FOUND, such as EFI_BUFFER_TOO_SMALL for a variable that holds data, leaves
  // the stored value untouched.
  if (GetVariable(Driver, u"MemoryOverwriteRequestControl", &MEMORY_ONLY_RESET_CONTROL_GUID,
                  nullptr, &size, nullptr) == EFI_NOT_FOUND) {
    SetVariableMirrored(Driver, u"MemoryOverwriteRequestControl", &MEMORY_ONLY_RESET_CONTROL_GUID,
                        kMorAttributes, 1, &zero);
  }
  Driver.Flags.MorLockActive = true;
  LockPolicies(Driver);
  LockChecks(Driver);
}

EFI_STATUS ReadyToLockNotify(const EFI_GUID* /*Protocol*/, void* /*Interface*/,
                             EFI_HANDLE /*Handle*/) {
  if (DriverState* driver = ActiveDriver()) ReadyToLock(*driver);
  return EFI_SUCCESS;
}

EFI_STATUS ExitBootServicesNotify(const EFI_GUID* /*Protocol*/, void* /*Interface*/,
                                  EFI_HANDLE /*Handle*/) {
  if (DriverState* driver = ActiveDriver()) driver->Flags.ExitBootServicesSeen = true;
  return EFI_SUCCESS;
}

void ExitBootServicesEvent(EFI_EVENT /*Event*/, void* /*Context*/) {
  // ArmExitBootServices arms either this event or ExitBootServicesNotify, not both, so the two
  // must keep the same effect.
  if (DriverState* driver = ActiveDriver()) driver->Flags.ExitBootServicesSeen = true;
}

EFI_STATUS ReadyToBootNotify(const EFI_GUID* /*Protocol*/, void* /*Interface*/,
                             EFI_HANDLE /*Handle*/) {
  if (DriverState* driver = ActiveDriver()) EndPreBootPhase(*driver);
  return EFI_SUCCESS;
}

EFI_STATUS SignatureServiceNotify(const EFI_GUID* /*Protocol*/, void* /*Interface*/,
                                  EFI_HANDLE /*Handle*/) {
  if (DriverState* driver = ActiveDriver()) LocateSignatureService(*driver);
  return EFI_SUCCESS;
}

}  // namespace nvar
