// HostSignatureService: the platform's SignatureService over OpenSSL's
// libcrypto.
//
// Installing it: the host platform does it (HostPlatformOptions::
// SignatureService: at start-up, later through
// HostPlatform::InstallSignatureService, or never). By hand:
//   HostSignatureService service;
//   platform.InstallSmmProtocol(SIGNATURE_SERVICE_GUID, service.Protocol());
// The object must outlive every caller of the interface.
//
// The three slots:
// - VerifyRsaSignature: key blob {EFI_CERT_RSA2048_GUID, 256, modulus}
//   (exponent 65537), digest blob {SHA-256/384/512 GUID, its size,
//   digest}, a signature as long as the modulus, flags
//   RSA_VERIFY_PKCS1_V15. EFI_SUCCESS when the RSASSA-PKCS1-v1_5
//   signature is valid, EFI_SECURITY_VIOLATION when not.
// - SignedDataOperation on a PKCS#7 SignedData: bare, or in a ContentInfo
//   with or without signed attributes, exactly one SignerInfo, an RSA
//   signer, digest SHA-256/384/512. Every operation but the digest
//   algorithm takes flags SIGNED_DATA_DETACHED_DIGEST and in *Data the
//   digest of the detached content by the signer's algorithm, and first
//   verifies the signature with the signer certificate the SignedData
//   carries (or the trusted certificate, when it is the signer); when a
//   trusted certificate is given the signer must also chain to it.
//     SIGNED_DATA_VERIFY_CHAIN (1): trusted certificate required; no result
//       block (*Data, *DataSize unchanged).
//     SIGNED_DATA_DIGEST_ALGORITHM (6): result one byte, SIGNED_DATA_SHA256
//       / _SHA384 / _SHA512; the signature is not verified; flags
//       SIGNED_DATA_NO_CONTENT or SIGNED_DATA_DETACHED_DIGEST, content
//       ignored. Another algorithm: EFI_UNSUPPORTED.
//     SIGNED_DATA_SIGNER_CERTIFICATE (8): trusted certificate required;
//       result the signer certificate's DER.
//     SIGNED_DATA_SIGNER_IDENTITY (9): result the 32-byte signer identity
//       (signer_identity.h).
//     SIGNED_DATA_SIGNER_PUBLIC_KEY (11): result the signer's RSA modulus.
//   Result blocks are owned by the service and valid until its next call.
//   Chains are checked without validity periods (no trusted clock).
// - ComputeHash: SHA-256/384/512 by EFI hash GUID over the concatenation
//   of the buffers (a buffer of size 0 may be null); another GUID:
//   EFI_UNSUPPORTED.
// Bad arguments (null pointers, sizes, flags, operation codes) are
// EFI_INVALID_PARAMETER; a SignedData that does not decode, a signature
// that does not verify or a signer that does not chain is
// EFI_SECURITY_VIOLATION. Nothing is logged: no key, signature or digest
// ever leaves the service except as the documented result.
#pragma once

#include <cstddef>
#include <vector>

#include "host/crypto/digest_algorithms.h"
#include "host/crypto/openssl_handles.h"
#include "nvar/signature_service.h"

namespace nvar::host {

class HostSignatureService {
 public:
  HostSignatureService();
  ~HostSignatureService();
  HostSignatureService(const HostSignatureService&) = delete;
  HostSignatureService& operator=(const HostSignatureService&) = delete;

  // The interface to install under SIGNATURE_SERVICE_GUID.
  SignatureService* Protocol() { return &instance_.Protocol; }

  // Failure injection: the n-th call from now (1 = the next one), through
  // any of the three slots, returns status and does nothing else. 0 turns
  // it off.
  void FailCall(UINT64 n, EFI_STATUS status = EFI_DEVICE_ERROR);
  // Calls through all three slots so far, the failed ones included.
  UINT64 Calls() const { return calls_; }

 private:
  struct Instance {
    SignatureService Protocol;
    HostSignatureService* Owner;
  };
  static HostSignatureService* Owner(const SignatureService* self);
  // Counts the call; true (with *status) when it is the one to fail.
  bool InjectedFailure(EFI_STATUS* status);

  static EFI_STATUS VerifyRsaEntry(const SignatureService* self, const CryptoBlob* key,
                                   const CryptoBlob* digest, const UINT8* signature,
                                   UINT64 signatureSize, UINT32 flags);
  static EFI_STATUS SignedDataEntry(const SignatureService* self, const UINT8* signedData,
                                    UINT64 signedDataSize, const UINT8* trusted,
                                    UINT64 trustedSize, const UINT8** data, UINT64* dataSize,
                                    UINT8 operation, UINT32 flags);
  static EFI_STATUS ComputeHashEntry(const SignatureService* self, const EFI_GUID* algorithm,
                                     UINT64 count, const UINT8* const* buffers,
                                     const UINT64* sizes, UINT8* digest);

  EFI_STATUS VerifyRsa(const CryptoBlob* key, const CryptoBlob* digest, const UINT8* signature,
                       UINT64 signatureSize, UINT32 flags);
  EFI_STATUS SignedData(const UINT8* signedData, UINT64 signedDataSize, const UINT8* trusted,
                        UINT64 trustedSize, const UINT8** data, UINT64* dataSize,
                        UINT8 operation, UINT32 flags);
  EFI_STATUS ComputeHash(const EFI_GUID* algorithm, UINT64 count, const UINT8* const* buffers,
                         const UINT64* sizes, UINT8* digest);

  Instance instance_;
  crypto::DigestTable digests_;
  crypto::EvpMdCtxPtr hashContext_;
  std::vector<UINT8> result_;  // the current result block
  UINT64 calls_ = 0;
  UINT64 failAt_ = 0;          // absolute call number that fails, 0 none
  EFI_STATUS failStatus_ = EFI_DEVICE_ERROR;
};

}  // namespace nvar::host
