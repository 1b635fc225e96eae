// The variable policy engine: one table of registered PolicyEntry blocks,
// the best-fitting entry for a variable, and PolicyCheck, the first check
// handler. Entries are never removed or changed once registered.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "policy/policy_module_state.h"

namespace nvar {

// Sets the reader, clears the table. Needs Driver.Policy.
EFI_STATUS InitPolicyEngine(DriverState& Driver, PolicyReaderFn Reader);
// Releases the table and any dump snapshot.
void ReleasePolicyTable(DriverState& Driver);

// While the engine is not initialised (no state or no reader) RegisterPolicy,
// DumpPolicies, LockPolicies (policy_module.h), DisablePolicy and
// PolicyCheck answer EFI_NOT_READY, and IsPolicyEnabled reports FALSE.

// Copies a valid entry into the table. EFI_WRITE_PROTECTED once locked,
// EFI_INVALID_PARAMETER for an invalid entry, EFI_ALREADY_STARTED for an
// exact duplicate (same name and vendor), EFI_ABORTED when the table would
// pass 32-bit sizes, EFI_OUT_OF_RESOURCES without pool. A failure leaves the
// table as it was. The caller keeps its entry.
EFI_STATUS RegisterPolicy(DriverState& Driver, const void* Entry);
// Copies the table. *Size in: room; out: bytes in use. EFI_BUFFER_TOO_SMALL
// when the room is short; EFI_INVALID_PARAMETER for a null Size, or room
// without a buffer.
EFI_STATUS DumpPolicies(DriverState& Driver, UINT8* Buffer, UINT32* Size);
// Enforcement cannot be switched off: EFI_WRITE_PROTECTED once initialised.
EFI_STATUS DisablePolicy(DriverState& Driver);
EFI_STATUS IsPolicyEnabled(DriverState& Driver, BOOLEAN* State);

// The check handler. EFI_INVALID_PARAMETER for a size or attribute rule
// (not applied to deletions), EFI_WRITE_PROTECTED for a lock, EFI_ABORTED
// for an unexpected error reading a state variable.
EFI_STATUS PolicyCheck(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       UINT32 Attributes, UINTN DataSize, const void* Data);

// Internal: validity of an entry of unknown alignment, and the
// best-fitting registered entry for a name (bytes of a null-terminated UCS-2
// string of any alignment). FindBestPolicy returns null when none fits;
// *Priority receives the fit (0 exact .. 255).
bool PolicyIsValid(const void* Entry);
const UINT8* FindBestPolicy(const PolicyTable& Table, const void* Name, const EFI_GUID* VendorGuid,
                            UINT32* Priority);

}  // namespace nvar
