// Placeholder of the Secure Boot start-up pieces until the mode machine and
// the signature service exist: the state set-up reports EFI_UNSUPPORTED, so
// start-up registers no signature-service or ready-to-boot notification;
// ending the pre-boot phase only clears the flag.
#include "auth/secure_boot_startup.h"

namespace nvar {

EFI_STATUS InitSecureBootState(DriverState& /*Driver*/) { return EFI_UNSUPPORTED; }

EFI_STATUS EndPreBootPhase(DriverState& Driver) {
  Driver.Flags.PreBootPhase = false;
  return EFI_SUCCESS;
}

EFI_STATUS LocateSignatureService(DriverState& /*Driver*/) { return EFI_NOT_FOUND; }

}  // namespace nvar
