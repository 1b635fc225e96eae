// CheckSetVariable: the last gate of every write, after the attribute and
// content rules. It lets everything pass until the checks are locked.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/request_source.h"

namespace nvar {

// Size and Data are the payload (for a time-based authenticated write, the
// bytes behind the authentication descriptor). Source is REQUEST_TRUSTED or
// REQUEST_UNTRUSTED.
EFI_STATUS CheckSetVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN Size, const void* Data, UINT32 Source);

}  // namespace nvar
