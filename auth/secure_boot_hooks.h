// The Secure Boot SetVariable hooks, positions 2 to 4 of SetVariableHooks:
// the "SecureBootSetup" guard, the key variable hook that performs every
// write of "PK", "KEK", the image security databases and the OS recovery
// variables and keeps the mode up to date, and the guard that keeps the
// published Secure Boot state variables read-only.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// "SecureBootSetup" and the factory's "DremFtmSecureBootSetup", and the
// platform's "SystemAccess" grant once the pre-boot phase has ended.
EFI_STATUS SecureBootSetupGuard(DriverState& Driver, const CHAR16* Name,
                                const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                const void* Data);
EFI_STATUS SecureBootKeyHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data);
EFI_STATUS SecureBootReadOnlyGuard(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                   const void* Data);

// The state variables the read-only guard protects: the twelve Secure Boot
// globals ("SetupMode", "SecureBoot", ..., "KEKDefault") and
// "DeploymentModeNv" and "VendorKeysNv" under their own GUIDs.
bool IsReadOnlySecureBootVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);

// Bit 2 of CMOS byte 0x78: the platform lets "SecureBootSetup" writes pass
// unchecked. Read through the SMM CPU I/O ports 0x70/0x71; false without
// them.
bool CmosSecureBootSetupBypass(DriverState& Driver);

}  // namespace nvar
