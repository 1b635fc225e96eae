// Certificate chains of a SignedData's signer.
#pragma once

#include <openssl/x509.h>

namespace nvar::host::crypto {

// True when signer chains to trusted, directly or through intermediates
// among carried (may be null). trusted is an anchor whether or not it is
// self-signed (a KEK or db entry is often an intermediate or the signer
// itself). Validity periods are not checked: firmware has no trusted
// clock. Intermediates must be CA certificates; no purpose is required.
bool ChainsToTrusted(X509* signer, STACK_OF(X509)* carried, X509* trusted);

// The top of the chain that the carried certificates build above signer:
// from signer, repeatedly the carried certificate that issued the current
// one and whose key verifies its signature, until a self-issued
// certificate or one without such an issuer. A link whose signature does
// not verify is not followed, so nobody can borrow a certificate he does
// not chain to. Never null.
X509* TopOfCarriedChain(X509* signer, STACK_OF(X509)* carried);

}  // namespace nvar::host::crypto
