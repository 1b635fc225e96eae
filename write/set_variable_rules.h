// The rules every write passes before a store is touched: the argument and
// attribute rules, the content rules of the UEFI global and image
// security variables, the write gate, and the check of a new defaults
// store image.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

// The rules, then the SetVariableHooks until one decides, else
// SetVariableCore; the PostSetVariableHooks are told the outcome.
EFI_STATUS InternalSetVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data);

// The argument, attribute and content rules and the write gate
// (CheckSetVariable). First failure wins.
EFI_STATUS ValidateSetRequest(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void* Data);

// A new value of "StdDefaults" or "MfgDefaults" (a complete store image)
// may only restate the current one: no added variable, no changed
// attributes, only "PlatformLang" may change its size (by exactly the
// image's size change), and variables the gate write-protects keep their
// bytes. EFI_NOT_FOUND without a current value; EFI_OUT_OF_RESOURCES without
// a scratch slice; EFI_ACCESS_DENIED for every refusal. Every read stays
// inside Data + DataSize.
EFI_STATUS ValidateDefaultsImage(DriverState& Driver, const CHAR16* Name, UINTN DataSize,
                                 const void* Data);

}  // namespace nvar
