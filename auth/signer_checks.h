// The signer checks of a time-based write: against the platform key,
// against the X.509 certificates of a key database, and the identity of a
// private variable's signer. Each asks the signature service.
#pragma once

#include "auth/auth_digest.h"

namespace nvar {

// "PK"'s first list, first entry: an RSA-2048 key must be the signer's
// public key, an X.509 certificate the signer's certificate.
bool SignedByPlatformKey(DriverState& Driver, const SignedWrite& Write);

// Some X.509 certificate of the variable (Name, VendorGuid) is one the
// signature chains to.
bool SignedByKeyDatabase(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                         const SignedWrite& Write);

// The 32-byte signer identity digest into Identity.
bool SignerIdentity(DriverState& Driver, const SignedWrite& Write, UINT8* Identity);

}  // namespace nvar
