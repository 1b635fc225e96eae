// The SetVariable entry points of the SMM services and the
// memory-overwrite-request (MOR) rules they apply before the store write.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/variable_attributes.h"

namespace nvar {

// SetVariable of the VariableServices instance under SMM_VARIABLE_GUID, of
// the SMM runtime-services table and of the communication handler: the MOR
// rules, then SetVariableMirrored.
EFI_STATUS SetVariableUntrusted(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                                UINT32 Attributes, UINTN DataSize, const void* Data);
// SetVariable of the instance under TRUSTED_SMM_VARIABLE_GUID: the same,
// with the trusted mark set for the duration of the call. The mark is set on
// entry and cleared on return whatever it was before, so a nested trusted
// call clears it for the rest of the outer one.
EFI_STATUS SetVariableTrusted(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void* Data);

// The attributes of "MemoryOverwriteRequestControl" and its lock.
inline constexpr UINT32 kMorAttributes = kAttributesNvBsRt;

// The MOR rules, active once MorLockActive is set. EFI_UNSUPPORTED leaves the
// request to the rest of the path; any other status decides it. The 8-byte
// lock key is kept in SMRAM only and never written to a store.
EFI_STATUS MorRules(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                    UINT32 Attributes, UINTN DataSize, const void* Data);

}  // namespace nvar
