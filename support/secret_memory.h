// Handling of secrets (passwords and their scrambled forms): comparison
// whose time does not depend on where the bytes differ, and wiping that the
// compiler may not drop.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

// True when the Length bytes are equal; looks at every byte in any case.
bool SecretEqual(const void* A, const void* B, UINTN Length);
// Overwrites Length bytes with zero through volatile stores.
void WipeSecret(void* Buffer, UINTN Length);

}  // namespace nvar
