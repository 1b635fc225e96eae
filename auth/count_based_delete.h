// The count-based form, accepted only to delete a variable that carries it:
// an EFI_VARIABLE_AUTHENTICATION descriptor (monotonic count, RSA-2048
// public key and SHA-256 signature) whose key matches the stored digest.
#pragma once

#include "auth/authenticated_write.h"
#include "nvar/auth_info.h"
#include "nvar/driver_state.h"

namespace nvar {

inline constexpr UINTN kCountDescriptorSize = 560;

EFI_STATUS CheckCountBasedDelete(DriverState& Driver, AuthenticatedWrite& Write, AuthInfo* Auth);

}  // namespace nvar
