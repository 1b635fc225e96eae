// PKCS#7 SignedData as the authentication descriptors carry it, parsed
// with libcrypto's own DER decoders. Three forms are accepted:
// - a bare SignedData (no ContentInfo around it), as sign-efi-sig-list
//   writes when it signs itself;
// - a ContentInfo holding a SignedData, with or without signed attributes
//   (openssl smime / openssl cms, also when sign-efi-sig-list -i embeds
//   their output).
// The content is always detached: the caller hands in the digest of the
// content (the AuthDigest), never the content itself.
#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>

#include "host/crypto/digest_algorithms.h"
#include "host/crypto/openssl_handles.h"
#include "nvar/efi_types.h"

namespace nvar::host::crypto {

// Null unless the bytes decode as one of the three forms with exactly one
// SignerInfo.
Pkcs7Ptr ParseSignedData(const UINT8* bytes, size_t size);

// The only SignerInfo of a parsed SignedData.
PKCS7_SIGNER_INFO* OnlySigner(PKCS7* signedData);

// The SignerInfo's digest algorithm, null when it is not SHA-256/384/512.
const DigestAlgorithm* SignerDigest(PKCS7_SIGNER_INFO* signer);

// The certificates the SignedData carries (may be null).
STACK_OF(X509)* CarriedCertificates(PKCS7* signedData);

// The signer's certificate, found by issuer and serial number among the
// carried certificates, then in extra (may be null). Not owned.
X509* FindSignerCertificate(PKCS7* signedData, PKCS7_SIGNER_INFO* signer, X509* extra);

// True when the SignerInfo's signature is valid under the certificate's
// RSA key for content whose digest (by the SignerInfo's digest algorithm
// md) is contentDigest. With signed attributes their messageDigest must
// equal contentDigest and the signature covers their DER encoding;
// without, the signature covers contentDigest itself.
bool SignerSignatureValid(PKCS7_SIGNER_INFO* signer, X509* certificate, const EVP_MD* md,
                          const UINT8* contentDigest, size_t digestSize);

}  // namespace nvar::host::crypto
