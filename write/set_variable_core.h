// SetVariableCore: turns an accepted SetVariable request into changes of a
// store image (delete, update, create, or reclaim-and-write).
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

EFI_STATUS SetVariableCore(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                           UINT32 Attributes, UINTN DataSize, const void* Data);

}  // namespace nvar
