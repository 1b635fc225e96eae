// What the platform's Secure Boot component does at every boot once the
// variable driver has started: it publishes "SetupMode" and "SecureBoot"
// from the stored state, so the operating system finds them even before
// the keys change. The driver itself publishes them only on a change of
// "PK"; these volatile variables are gone after every reset.
#pragma once

#include "nvar/efi_status.h"

namespace nvar::host {

class HostPlatform;

// Through the driver's trusted SMM variable services: "SetupMode" is 1 in
// Setup and Audit mode ("DeploymentModeNv"; User without it), "SecureBoot"
// is 1 when "PK" is enrolled (time-based authenticated) and byte 0 of
// "SecureBootSetup" is 1 (1 when it is missing). Variables that exist
// already are left alone. EFI_NOT_FOUND without the driver's services.
EFI_STATUS PublishSecureBootState(HostPlatform& Platform);

}  // namespace nvar::host
