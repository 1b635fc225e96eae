// The host's Secure Boot component: PublishSecureBootVariables
// (auth/secure_boot_publish.h) once the driver serves variables.
#pragma once

#include "nvar/efi_status.h"

namespace nvar::host {

class HostPlatform;

// Through the driver's trusted SMM variable services; EFI_NOT_FOUND
// without them.
EFI_STATUS PublishSecureBootState(HostPlatform& Platform);

}  // namespace nvar::host
