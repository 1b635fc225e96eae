// What the platform's Secure Boot component does at every boot once the
// variable driver has started: it publishes "SetupMode" and "SecureBoot"
// from the stored state, so the operating system finds them even before
// the keys change. The driver itself publishes them only on a change of
// "PK"; these volatile variables are gone after every reset. Both
// platforms that carry the driver (the host and the firmware layer) call
// this through the driver's trusted SMM variable services.
#pragma once

#include "nvar/efi_status.h"
#include "nvar/uefi_system_table.h"

namespace nvar {

// "SetupMode" is 1 in Setup and Audit mode ("DeploymentModeNv"; User
// without it), "SecureBoot" is 1 when "PK" is enrolled (time-based
// authenticated) and byte 0 of "SecureBootSetup" is 1 (1 when it is
// missing). Variables that exist already are left alone. Scratch holds a
// variable read whole (a "PK" larger than ScratchSize counts as not
// enrolled).
EFI_STATUS PublishSecureBootVariables(const VariableServices& Services, UINT8* Scratch,
                                      UINTN ScratchSize);

}  // namespace nvar
