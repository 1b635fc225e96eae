// What start-up and the lifecycle notifications call of the Secure Boot
// subsystem: the state set-up at start-up, the end of the pre-boot phase at
// ready-to-boot, and the late location of the signature service.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// Sets up the Secure Boot mode state and its variables. Start-up registers
// the signature-service and ready-to-boot notifications only on success.
EFI_STATUS InitSecureBootState(DriverState& Driver);
// Ready-to-boot: the pre-boot phase ends.
EFI_STATUS EndPreBootPhase(DriverState& Driver);
// Locates the signature service (start-up, and again when it is installed
// after start-up). EFI_NOT_FOUND while it is not installed.
EFI_STATUS LocateSignatureService(DriverState& Driver);

}  // namespace nvar
