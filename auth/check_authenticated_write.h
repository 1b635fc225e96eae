// CheckAuthenticatedWrite: rules on every write that involves an
// authenticated-write attribute before anything is written.
#pragma once

#include "nvar/auth_info.h"
#include "nvar/driver_state.h"

namespace nvar {

// Data and DataSize may be replaced (the authentication descriptor is
// stripped); Auth carries TimeValue and KeyDigest in and out.
// EFI_ALREADY_STARTED: an append that adds nothing; the caller writes
// nothing and reports success.
EFI_STATUS CheckAuthenticatedWrite(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   const void** Data, UINTN* DataSize, const void* ExistingData,
                                   UINTN ExistingDataSize, AuthInfo* Auth);

}  // namespace nvar
