// SetVariableMirrored: a SetVariable of the stores followed by copying the
// changed store images into the non-SMM half's memory.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

EFI_STATUS SetVariableMirrored(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data);

}  // namespace nvar
