// RSA public keys as the authenticated-variable formats hold them: the
// modulus bytes alone (big-endian, no leading zero bytes), the public
// exponent being 65537.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <vector>

#include "host/crypto/openssl_handles.h"
#include "nvar/efi_types.h"

namespace nvar::host::crypto {

inline constexpr unsigned long kRsaPublicExponent = 65537;

// The modulus of an RSA key; false for any other key type.
bool RsaModulus(EVP_PKEY* key, std::vector<UINT8>* modulus);

// An RSA public key from modulus bytes and exponent 65537; null on failure.
EvpPkeyPtr RsaKeyFromModulus(const UINT8* modulus, size_t size);

}  // namespace nvar::host::crypto
