// The errno Linux efivarfs gives a process for each EFI status its
// SetVariable or GetVariable answered, so that clients of `nvar mount` see
// what they would see on a real machine.
#pragma once

#include "nvar/efi_status.h"

namespace nvar::tool {

// 0 for a success status; otherwise a positive errno value.
int ErrnoOfEfiStatus(EFI_STATUS Status);

}  // namespace nvar::tool
