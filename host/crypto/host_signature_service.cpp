/*
 * Serves a table of three signature functions with libcrypto. Each entry finds its object from the
 * table pointer, counts the call, may answer with an injected failure, and otherwise runs the
 * matching method and clears the error queue. The methods share one digest cache, and ComputeHash
 * reuses one hash context. SignedData hands out a pointer into result_, which holds until a later
 * SignedData call replaces the block or the object is destroyed.
 */
#include "host/crypto/host_signature_service.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <climits>

#include "host/crypto/certificate_chain.h"
#include "host/crypto/rsa_public_key.h"
#include "host/crypto/signed_data.h"
#include "host/crypto/signer_identity.h"
#include "nvar/auth_guids.h"

namespace nvar::host {
namespace {

constexpr UINT32 kRsa2048ModulusSize = 256;

// Keeps unknown values out of SignedData, whose final switch takes its default branch to mean the
// public key operation.
bool KnownOperation(UINT8 operation) {
  switch (operation) {
    case SIGNED_DATA_VERIFY_CHAIN:
    case SIGNED_DATA_DIGEST_ALGORITHM:
    case SIGNED_DATA_SIGNER_CERTIFICATE:
    case SIGNED_DATA_SIGNER_IDENTITY:
    case SIGNED_DATA_SIGNER_PUBLIC_KEY:
      return true;
    default:
      return false;
  }
}

// The other operations accept a trusted certificate too; the identity and public key ones then
// check the chain against it as well.
bool NeedsTrustedCertificate(UINT8 operation) {
  return operation == SIGNED_DATA_VERIFY_CHAIN || operation == SIGNED_DATA_SIGNER_CERTIFICATE;
}

// libcrypto keeps the reasons of a failure in a per-thread queue; the
// service reports by status only, so the queue is emptied after each call.
EFI_STATUS Done(EFI_STATUS status) {
  ERR_clear_error();
  return status;
}

}  // namespace

// The table stores this object's address, so the object must stay where it was built while the
// table is in use.
HostSignatureService::HostSignatureService()
    : instance_{{&VerifyRsaEntry, &SignedDataEntry, &ComputeHashEntry}, this},
      hashContext_(EVP_MD_CTX_new()) {}

HostSignatureService::~HostSignatureService() = default;

// n counts from now: after 5 calls, n = 2 sets failAt_ to 7, so the next call runs and the one
// after it fails. Zero cancels a pending failure.
void HostSignatureService::FailCall(UINT64 n, EFI_STATUS status) {
  failAt_ = n == 0 ? 0 : calls_ + n;
  failStatus_ = status;
}

// Relies on the function table being the first member of Instance, so that both share one address.
// self must therefore be the table inside an Instance, not a copy of it.
HostSignatureService* HostSignatureService::Owner(const SignatureService* self) {
  if (self == nullptr) return nullptr;
  return reinterpret_cast<const Instance*>(self)->Owner;
}

// One counter serves all three entries. The failure is disarmed as it fires, so it hits a single
// call.
bool HostSignatureService::InjectedFailure(EFI_STATUS* status) {
  ++calls_;
  if (failAt_ == 0 || calls_ != failAt_) return false;
  failAt_ = 0;
  *status = failStatus_;
  return true;
}

EFI_STATUS HostSignatureService::VerifyRsaEntry(const SignatureService* self,
                                                const CryptoBlob* key, const CryptoBlob* digest,
                                                const UINT8* signature, UINT64 signatureSize,
                                                UINT32 flags) {
  HostSignatureService* s = Owner(self);
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  if (s->InjectedFailure(&status)) return status;
  return Done(s->VerifyRsa(key, digest, signature, signatureSize, flags));
}

EFI_STATUS HostSignatureService::SignedDataEntry(const SignatureService* self,
                                                 const UINT8* signedData, UINT64 signedDataSize,
                                                 const UINT8* trusted, UINT64 trustedSize,
                                                 const UINT8** data, UINT64* dataSize,
                                                 UINT8 operation, UINT32 flags) {
  HostSignatureService* s = Owner(self);
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  if (s->InjectedFailure(&status)) return status;
  return Done(s->SignedData(signedData, signedDataSize, trusted, trustedSize, data, dataSize,
                            operation, flags));
}

EFI_STATUS HostSignatureService::ComputeHashEntry(const SignatureService* self,
                                                  const EFI_GUID* algorithm, UINT64 count,
                                                  const UINT8* const* buffers,
                                                  const UINT64* sizes, UINT8* digest) {
  HostSignatureService* s = Owner(self);
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  if (s->InjectedFailure(&status)) return status;
  return Done(s->ComputeHash(algorithm, count, buffers, sizes, digest));
}

EFI_STATUS HostSignatureService::VerifyRsa(const CryptoBlob* key, const CryptoBlob* digest,
                                           const UINT8* signature, UINT64 signatureSize,
                                           UINT32 flags) {
  if (key == nullptr || digest == nullptr || signature == nullptr || key->Bytes == nullptr ||
      digest->Bytes == nullptr || flags != RSA_VERIFY_PKCS1_V15) {
    return EFI_INVALID_PARAMETER;
  }
  if (!GuidEqual(&key->Algorithm, &EFI_CERT_RSA2048_GUID)) return EFI_UNSUPPORTED;
  const crypto::DigestAlgorithm* algorithm = crypto::DigestByGuid(&digest->Algorithm);
  if (algorithm == nullptr) return EFI_UNSUPPORTED;
  // With a SHA-256 digest the only sizes accepted are 256, 32 and 256 bytes; these are checked
  // after the algorithms, so an unknown algorithm is reported as unsupported whatever its size.
  if (key->Size != kRsa2048ModulusSize || digest->Size != algorithm->Size ||
      signatureSize != kRsa2048ModulusSize) {
    return EFI_INVALID_PARAMETER;
  }
  const EVP_MD* md = digests_.Md(*algorithm);
  crypto::EvpPkeyPtr pkey = crypto::RsaKeyFromModulus(key->Bytes, key->Size);
  // Failing to get the digest or build the key is a device error, kept apart from a signature that
  // does not verify.
  if (md == nullptr || !pkey) return EFI_DEVICE_ERROR;
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // Setting the digest type makes PKCS #1 v1.5 verification compare the algorithm named inside the
  // signature too, not just the digest bytes. Any step that fails here counts as an invalid
  // signature.
  const bool valid = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                     EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
                     EVP_PKEY_verify(ctx.get(), signature, signatureSize, digest->Bytes,
                                     digest->Size) == 1;
  return valid ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS HostSignatureService::SignedData(const UINT8* signedData, UINT64 signedDataSize,
                                            const UINT8* trusted, UINT64 trustedSize,
                                            const UINT8** data, UINT64* dataSize,
                                            UINT8 operation, UINT32 flags) {
  // trusted and trustedSize must be both given or both absent. The LONG_MAX limit keeps the later
  // cast to long for d2i_X509 from overflowing.
  if (signedData == nullptr || signedDataSize == 0 || data == nullptr || dataSize == nullptr ||
      (trusted == nullptr) != (trustedSize == 0) || trustedSize > LONG_MAX ||
      !KnownOperation(operation) || (NeedsTrustedCertificate(operation) && trusted == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // For this operation data and dataSize are output only. For the others they are also input: they
  // bring in the digest of the detached content and are overwritten with the result.
  if (operation == SIGNED_DATA_DIGEST_ALGORITHM) {
    if (flags != SIGNED_DATA_NO_CONTENT && flags != SIGNED_DATA_DETACHED_DIGEST) {
      return EFI_INVALID_PARAMETER;
    }
  } else if (flags != SIGNED_DATA_DETACHED_DIGEST || *data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  crypto::Pkcs7Ptr p7 = crypto::ParseSignedData(signedData, signedDataSize);
  if (!p7) return EFI_SECURITY_VIOLATION;
  PKCS7_SIGNER_INFO* signerInfo = crypto::OnlySigner(p7.get());
  const crypto::DigestAlgorithm* algorithm = crypto::SignerDigest(signerInfo);
  if (algorithm == nullptr) return EFI_UNSUPPORTED;

  std::vector<UINT8> result;
  if (operation == SIGNED_DATA_DIGEST_ALGORITHM) {
    // No signature has been checked at this point; the byte only tells which digest the signer
    // names.
    result.push_back(algorithm->Code);
  } else {
    const EVP_MD* md = digests_.Md(*algorithm);
    if (md == nullptr) return EFI_DEVICE_ERROR;
    // The expected length comes from the message, so a mismatch is a failed verification and not a
    // bad parameter: a 32-byte digest fails against a signer that names SHA-384.
    if (*dataSize != algorithm->Size) return EFI_SECURITY_VIOLATION;

    crypto::X509Ptr trustedCertificate;
    if (trusted != nullptr) {
      const unsigned char* p = trusted;
      trustedCertificate.reset(d2i_X509(nullptr, &p, static_cast<long>(trustedSize)));
      if (!trustedCertificate) return EFI_SECURITY_VIOLATION;
    }
    X509* signer = crypto::FindSignerCertificate(p7.get(), signerInfo, trustedCertificate.get());
    if (signer == nullptr ||
        !crypto::SignerSignatureValid(signerInfo, signer, md, *data, *dataSize)) {
      return EFI_SECURITY_VIOLATION;
    }
    STACK_OF(X509)* carried = crypto::CarriedCertificates(p7.get());
    // Without a trusted certificate the signature alone decides, and the caller has to judge the
    // returned identity or key.
    if (trustedCertificate &&
        !crypto::ChainsToTrusted(signer, carried, trustedCertificate.get())) {
      return EFI_SECURITY_VIOLATION;
    }

    switch (operation) {
      case SIGNED_DATA_VERIFY_CHAIN:
        // Returns no block: data, dataSize and the result of an earlier call stay as they are.
        return EFI_SUCCESS;
      case SIGNED_DATA_SIGNER_CERTIFICATE: {
        unsigned char* der = nullptr;
        // With a null der, i2d_X509 allocates the buffer. It gets its owner before the size is
        // checked, so each way out frees it.
        const int size = i2d_X509(signer, &der);
        crypto::OpensslBytes owned(der);
        if (size <= 0) return EFI_SECURITY_VIOLATION;
        result.assign(der, der + size);
        break;
      }
      case SIGNED_DATA_SIGNER_IDENTITY: {
        // top is the signer itself when it is self-issued or no carried certificate verifies as
        // its issuer.
        X509* top = crypto::TopOfCarriedChain(signer, carried);
        crypto::SignerIdentityDigest identity{};
        if (!crypto::ComputeSignerIdentity(signer, top, digests_.Md(*crypto::DigestByNid(NID_sha256)),
                                           &identity)) {
          return EFI_SECURITY_VIOLATION;
        }
        result.assign(identity.begin(), identity.end());
        break;
      }
      default:  // SIGNED_DATA_SIGNER_PUBLIC_KEY
        if (!crypto::RsaModulus(X509_get0_pubkey(signer), &result)) return EFI_SECURITY_VIOLATION;
        break;
    }
  }
  // The old block may have been this call's input: it is released only now.
  result_.swap(result);
  *data = result_.data();
  *dataSize = result_.size();
  // Failures return before the swap, so they leave the caller's pointers and the previous block
  // untouched.
  return EFI_SUCCESS;
}

EFI_STATUS HostSignatureService::ComputeHash(const EFI_GUID* algorithm, UINT64 count,
                                             const UINT8* const* buffers, const UINT64* sizes,
                                             UINT8* digest) {
  if (algorithm == nullptr || digest == nullptr ||
      (count != 0 && (buffers == nullptr || sizes == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  const crypto::DigestAlgorithm* a = crypto::DigestByGuid(algorithm);
  if (a == nullptr) return EFI_UNSUPPORTED;
  // Checks the whole list before hashing starts, so a bad last entry is refused without digest
  // being written. A null buffer of size zero is allowed.
  for (UINT64 i = 0; i < count; ++i) {
    if (buffers[i] == nullptr && sizes[i] != 0) return EFI_INVALID_PARAMETER;
  }
  const EVP_MD* md = digests_.Md(*a);
  EVP_MD_CTX* ctx = hashContext_.get();
  // Initialising resets the shared context, so a call that failed halfway leaves nothing behind
  // for this one.
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
    return EFI_DEVICE_ERROR;
  }
  // The buffers are hashed as one message: "ab" and "c" give the digest of "abc", and a count of
  // zero gives that of the empty message.
  for (UINT64 i = 0; i < count; ++i) {
    if (sizes[i] != 0 && EVP_DigestUpdate(ctx, buffers[i], sizes[i]) != 1) return EFI_DEVICE_ERROR;
  }
  unsigned int written = 0;
  // Writes the full digest with no size from the caller, so digest needs room for 32, 48 or 64
  // bytes depending on the algorithm.
  if (EVP_DigestFinal_ex(ctx, digest, &written) != 1 || written != a->Size) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace nvar::host
