// The steps of the SetVariable rules that both a request and each variable
// of a new defaults image pass.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

// No attribute bit at or above 0x80; no RUNTIME_ACCESS without
// BOOTSERVICE_ACCESS; once at runtime, non-zero attributes hold both
// NON_VOLATILE and RUNTIME_ACCESS. A refusal is EFI_UNSUPPORTED when the
// attributes ask for count-based authenticated writes, else
// EFI_INVALID_PARAMETER (bits at or above 0x80 are always the latter).
EFI_STATUS CheckAttributeRules(const DriverState& Driver, UINT32 Attributes);

// The content rules, for a request that carries data (EFI_VARIABLE_APPEND_WRITE
// or a non-zero DataSize) with BOOTSERVICE_ACCESS: global variables must
// match GlobalVariableTable or GlobalVariablePatterns and pass their value
// checks, image security variables must match ImageSecurityTable, and
// hardware-error records need the hardware-error vendor and an
// "HwErrRec####" name. *GateAttributes receives the attributes for the
// write gate: without EFI_VARIABLE_APPEND_WRITE when the rules applied,
// else Attributes unchanged.
EFI_STATUS ApplyContentRules(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data,
                             UINT32* GateAttributes);

// REQUEST_UNTRUSTED once ready-to-lock has been seen, unless the request
// carries the trusted mark; REQUEST_TRUSTED otherwise.
UINT32 RequestSource(const DriverState& Driver);

// The policy gate (WriteChecks::Gate, CheckSetVariable in a started driver)
// with the request's payload and source; its status as is, and
// EFI_NOT_STARTED when the driver has no gate.
EFI_STATUS RunWriteGate(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        UINT32 GateAttributes, UINTN DataSize, const void* Data);

}  // namespace nvar
