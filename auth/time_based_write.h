// The time-based form: an EFI_VARIABLE_AUTHENTICATION_2 descriptor with a
// PKCS#7 SignedData, the time rules, the signer of the variable's class and
// the signature-list rules of the key variables.
#pragma once

#include "auth/authenticated_write.h"
#include "nvar/auth_info.h"
#include "nvar/driver_state.h"

namespace nvar {

// On success Write.Data/DataSize are the payload and Auth holds the new
// TimeValue and KeyDigest. EFI_ALREADY_STARTED: an append that adds
// nothing and keeps the time.
EFI_STATUS CheckTimeBasedWrite(DriverState& Driver, AuthenticatedWrite& Write, AuthInfo* Auth);

}  // namespace nvar
