// Check handlers: functions that may refuse any write once the checks are
// locked. EFI_SUCCESS lets the write go on; an error refuses it.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

// A handler registered through VariablePropertyProtocol. It receives no
// driver context.
using VAR_CHECK_HANDLER = EFI_STATUS (*)(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                         UINT32 Attributes, UINTN DataSize, const void* Data);
// One of this driver's own handlers (PolicyCheck, SetupVariableGuard).
using DriverCheckHandler = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                          const EFI_GUID* VendorGuid, UINT32 Attributes,
                                          UINTN DataSize, const void* Data);

// One CheckHandlers entry: exactly one of the two is set.
struct CheckHandlerEntry {
  DriverCheckHandler Internal;
  VAR_CHECK_HANDLER External;
};

// Appends to CheckHandlers: EFI_INVALID_PARAMETER for a null handler,
// EFI_ACCESS_DENIED once the checks are locked, EFI_OUT_OF_RESOURCES when the
// list cannot grow (unchanged then), EFI_NOT_READY before module set-up.
EFI_STATUS AddCheckHandler(DriverState& Driver, VAR_CHECK_HANDLER Handler);
EFI_STATUS AddDriverCheckHandler(DriverState& Driver, DriverCheckHandler Handler);

// The second built-in handler: once boot services have ended, the six
// setup variables of its table are write-protected.
EFI_STATUS SetupVariableGuard(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void* Data);

}  // namespace nvar
