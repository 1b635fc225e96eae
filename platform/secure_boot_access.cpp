/*
 * Answers whether Secure Boot changes are granted by walking a list of predicates and stopping at
 * the first that agrees. Each predicate compares attributes for equality, so a non-volatile or
 * runtime-visible variable never grants anything. No answer is cached: each call reads the store
 * again.
 */
#include "platform/secure_boot_access.h"

#include "nvar/secure_boot_guids.h"
#include "nvar/secure_boot_state.h"
#include "nvar/variable_attributes.h"
#include "store/read_variable.h"

namespace nvar {

bool KovSecureBootAccessGranted(DriverState& Driver) {
  if (!Driver.Flags.PreBootPhase) return false;
  UINT8 value = 0;
  UINTN size = sizeof(value);
  UINT32 attributes = 0;
  return ReadVariable(Driver, u"KovSecureBootAccess", &KOV_SECURE_BOOT_ACCESS_GUID, &attributes,
                      &size, &value) == EFI_SUCCESS &&
         attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS;
}

bool SystemAccessGranted(DriverState& Driver) {
  // Starts at 1, the denying value, so only a zero byte actually read can grant access.
  UINT8 value = 1;
  UINTN size = sizeof(value);
  UINT32 attributes = 0;
  return ReadVariable(Driver, u"SystemAccess", &SYSTEM_ACCESS_GUID, &attributes, &size, &value) ==
             EFI_SUCCESS &&
         attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS && value == 0;
}

bool SecureBootSetupGranted(DriverState& Driver) {
  UINT8 setup[kSecureBootSetupSize] = {};
  UINTN size = sizeof(setup);
  UINT32 attributes = 0;
  // Byte 1 counts only if it was really stored: 00 01 grants, a single byte does not.
  return ReadVariable(Driver, u"SecureBootSetup", &SECURE_BOOT_SETUP_GUID, &attributes, &size,
                      setup) == EFI_SUCCESS &&
         attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS && size >= 2 && setup[1] == 1;
}

const AccessPredicate SecureBootAccessPredicates[] = {KovSecureBootAccessGranted,
                                                      SystemAccessGranted, nullptr};
const AccessPredicate SecureBootSetupAccessPredicates[] = {SecureBootSetupGranted, nullptr};

// The list must end in nullptr; an empty one grants nothing.
bool AnyPredicateGrants(DriverState& Driver, const AccessPredicate* List) {
  for (; *List != nullptr; ++List) {
    if ((*List)(Driver)) return true;
  }
  return false;
}

}  // namespace nvar
