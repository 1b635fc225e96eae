// AuthVarClass: which signer a time-based authenticated variable is verified
// against, decided from its name and vendor GUID.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar {

enum class AuthVarClass : UINT8 {
  ImageSecurityDatabase,  // any name under EFI_IMAGE_SECURITY_DATABASE_GUID
  PlatformKey,            // "PK"
  KeyExchangeKey,         // "KEK"
  OsRecovery,             // "OsRecoveryOrder", "OsRecovery####"
  Private,                // bound to the signer that created it
};

// The tests in order: the image security databases, "PK", "KEK" (both
// under EFI_GLOBAL_VARIABLE), the OS recovery variables, then private.
AuthVarClass AuthVarClassOf(const CHAR16* Name, const EFI_GUID* VendorGuid);

// The classes whose writes the Secure Boot key hook performs.
bool IsKeyVariableClass(AuthVarClass Class);

}  // namespace nvar
