// Registration at start-up: the Secure Boot state and its notifications,
// "HwErrRecSupport", the start-up locks, the variable SMI handler, the
// ready-to-lock notification and the five protocols.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// EFI_STATUS of SmiHandlerRegister when it fails; otherwise the status of
// the last protocol installation (VariablePolicyProtocol). Failures of the
// other steps are not reported.
EFI_STATUS RegisterDriverServices(DriverState& Driver);

}  // namespace nvar
