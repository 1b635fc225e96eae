// The Secure Boot mode machine: whether a platform key is enrolled, whether
// the key-management override is in force, and the state variables
// ("DeploymentModeNv", "SetupMode", "SecureBoot", "VendorKeys") it keeps
// up to date after a change of the keys.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// "PK" exists with the time-based authenticated-write attribute.
bool IsPlatformKeyEnrolled(DriverState& Driver);
// The pre-boot phase lasts until ready-to-boot (and never past the end of
// boot services): the platform's own code runs, not yet a boot loader.
bool InPreBootPhase(const DriverState& Driver);
// Keys may be changed without a valid signature: only during the pre-boot
// phase; only when a platform access predicate grants it, and then when
// "SecureBootSetup" grants it or its byte 1 asks for it.
bool IsKeyOverrideActive(DriverState& Driver);

// Reads "SecureBootSetup" (7 bytes) into the cache; the cache keeps its
// content when the variable cannot be read.
void RefreshSecureBootSetupCache(DriverState& Driver);

// A one-byte global variable: overwritten in place when it exists with one
// byte in a memory-only store, otherwise written through SetVariableCore
// with BOOTSERVICE_ACCESS | RUNTIME_ACCESS.
EFI_STATUS SetOneByteGlobalVariable(DriverState& Driver, const CHAR16* Name, const UINT8* Value);

// Writes "DeploymentModeNv" first; on failure the mode stays as it was.
EFI_STATUS SetSecureBootMode(DriverState& Driver, UINT32 NewMode);

// After every successful write of "PK": moves between Setup and User and,
// during the pre-boot phase, recomputes "SecureBoot".
EFI_STATUS UpdateSecureBootState(DriverState& Driver);

// The "SetupMode" value of a mode: 1 for Setup and Audit, else 0.
UINT8 SetupModeValue(UINT32 Mode);

}  // namespace nvar
