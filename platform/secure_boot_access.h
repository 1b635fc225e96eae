// The access predicates the Secure Boot configuration checks ask: whether
// the platform grants key management ("KovSecureBootAccess", then
// "SystemAccess") and whether "SecureBootSetup" itself requests the
// override. Each reads one variable through the store read (no hooks); a
// variable that cannot be read says no.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

using AccessPredicate = bool (*)(DriverState& Driver);

// Only while the pre-boot phase lasts: "KovSecureBootAccess" exists with
// attributes exactly BOOTSERVICE_ACCESS (its value is not examined).
bool KovSecureBootAccessGranted(DriverState& Driver);
// "SystemAccess" is one byte 0 with attributes exactly BOOTSERVICE_ACCESS.
bool SystemAccessGranted(DriverState& Driver);
// "SecureBootSetup" (up to 7 bytes) has attributes exactly
// BOOTSERVICE_ACCESS and byte 1 set to 1.
bool SecureBootSetupGranted(DriverState& Driver);

// Null-terminated lists, asked in order until one says yes.
extern const AccessPredicate SecureBootAccessPredicates[];       // Kov, then System
extern const AccessPredicate SecureBootSetupAccessPredicates[];  // SecureBootSetup

bool AnyPredicateGrants(DriverState& Driver, const AccessPredicate* List);

}  // namespace nvar
