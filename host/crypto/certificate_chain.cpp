/*
 * Decides whether a signer's certificate leads to a given anchor, and finds the highest carried
 * certificate above it. The first leaves the path search to X509_verify_cert; the second climbs
 * link by link and consults no anchor, so its result says nothing about trust. The pointer it
 * returns is signer itself or an element of the stack, and the caller gets no reference of its
 * own.
 */
#include "host/crypto/certificate_chain.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "host/crypto/openssl_handles.h"

namespace nvar::host::crypto {

bool ChainsToTrusted(X509* signer, STACK_OF(X509)* carried, X509* trusted) {
  if (signer == nullptr || trusted == nullptr) return false;
  X509StorePtr store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), trusted) != 1) return false;
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, carried) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Without the partial-chain flag, verification would insist on ending at a self-signed root.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  return X509_verify_cert(ctx.get()) == 1;
}

namespace {

bool SelfIssued(X509* certificate) { return X509_check_issued(certificate, certificate) == X509_V_OK; }

X509* VerifiedIssuer(X509* current, STACK_OF(X509)* carried) {
  const int count = sk_X509_num(carried);
  for (int i = 0; i < count; ++i) {
    X509* candidate = sk_X509_value(carried, i);
    // X509_check_issued compares names and extensions but not the signature. Several carried
    // certificates can share a name, so a failed signature moves on to the next candidate.
    if (candidate == current || X509_check_issued(candidate, current) != X509_V_OK) continue;
    EVP_PKEY* key = X509_get0_pubkey(candidate);
    if (key != nullptr && X509_verify(current, key) == 1) return candidate;
  }
  return nullptr;
}

}  // namespace

X509* TopOfCarriedChain(X509* signer, STACK_OF(X509)* carried) {
  X509* top = signer;
  // Each step climbs to a different certificate of the stack; a chain
  // longer than the stack would revisit one (a cycle), so stop there.
  const int limit = carried == nullptr ? 0 : sk_X509_num(carried);
  for (int step = 0; step < limit && !SelfIssued(top); ++step) {
    X509* issuer = VerifiedIssuer(top, carried);
    if (issuer == nullptr) break;
    top = issuer;
  }
  return top;
}

}  // namespace nvar::host::crypto
