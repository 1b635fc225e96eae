// EFI_STATUS values by their UEFI names, for messages and the exit contract.
#pragma once

#include <string>

#include "nvar/efi_status.h"

namespace nvar::tool {

// "EFI_NOT_FOUND", ...; an unnamed value as "EFI_STATUS 0x...".
std::string EfiStatusName(EFI_STATUS Status);

}  // namespace nvar::tool
