// The 32-byte signer identity of a private authenticated variable:
// SHA-256 over the signer certificate's subject common name (its UTF-8
// bytes up to the first zero, no terminator) followed by the DER
// TBSCertificate of the top certificate of the chain the signature carries
// (see TopOfCarriedChain). This is the digest other variable stores keep
// for such a variable and write as its JSON "digest", so a variable moved
// between them through that format keeps its signer binding.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

#include "nvar/efi_types.h"

namespace nvar::host::crypto {

using SignerIdentityDigest = std::array<UINT8, 32>;

// False when the signer has no common name or a certificate cannot be
// encoded. sha256 is the fetched SHA-256.
bool ComputeSignerIdentity(X509* signer, X509* top, const EVP_MD* sha256,
                           SignerIdentityDigest* identity);

}  // namespace nvar::host::crypto
