// SignatureService: the platform's SMM protocol for RSA, PKCS#7 SignedData
// and SHA-2 operations. The driver only builds inputs, calls it and
// interprets its results; the first three members are used, in this order.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

// Describes a key or a digest handed to VerifyRsaSignature.
struct CryptoBlob {
  EFI_GUID Algorithm;
  UINT32 Size;
  const UINT8* Bytes;
};

// Operation codes of SignedDataOperation.
inline constexpr UINT8 SIGNED_DATA_VERIFY_CHAIN = 1;       // chains to the trusted certificate
inline constexpr UINT8 SIGNED_DATA_DIGEST_ALGORITHM = 6;   // result: one byte, 1/2/3
inline constexpr UINT8 SIGNED_DATA_SIGNER_CERTIFICATE = 8; // result: the signer's DER certificate
inline constexpr UINT8 SIGNED_DATA_SIGNER_IDENTITY = 9;    // result: 32-byte identity digest
inline constexpr UINT8 SIGNED_DATA_SIGNER_PUBLIC_KEY = 11; // result: the RSA modulus bytes

// Flags of SignedDataOperation: the digest-algorithm operation needs no
// content; every other operation is handed the digest of the detached
// content (the AuthDigest, by the signer's digest algorithm) in Data.
inline constexpr UINT32 SIGNED_DATA_NO_CONTENT = 1;
inline constexpr UINT32 SIGNED_DATA_DETACHED_DIGEST = 2;

// Flags of VerifyRsaSignature: RSASSA-PKCS1-v1_5.
inline constexpr UINT32 RSA_VERIFY_PKCS1_V15 = 1;

// Digest algorithm bytes of SIGNED_DATA_DIGEST_ALGORITHM.
inline constexpr UINT8 SIGNED_DATA_SHA256 = 1;
inline constexpr UINT8 SIGNED_DATA_SHA384 = 2;
inline constexpr UINT8 SIGNED_DATA_SHA512 = 3;

struct SignatureService;

using SIGNATURE_VERIFY_RSA = EFI_STATUS (*)(const SignatureService* This, const CryptoBlob* Key,
                                            const CryptoBlob* Digest, const UINT8* Signature,
                                            UINT64 SignatureSize, UINT32 Flags);
// Data/DataSize: in, the detached content; out, the operation's result
// block. The block is owned by the service and stays valid until the
// service's next call; callers never free it. A failed call and the chain
// check (SIGNED_DATA_VERIFY_CHAIN, which has no result) leave *Data and
// *DataSize as they were.
using SIGNATURE_SIGNED_DATA_OPERATION = EFI_STATUS (*)(
    const SignatureService* This, const UINT8* SignedData, UINT64 SignedDataSize,
    const UINT8* TrustedCertificate, UINT64 TrustedCertificateSize, const UINT8** Data,
    UINT64* DataSize, UINT8 Operation, UINT32 Flags);
using SIGNATURE_COMPUTE_HASH = EFI_STATUS (*)(const SignatureService* This,
                                              const EFI_GUID* Algorithm, UINT64 BufferCount,
                                              const UINT8* const* Buffers,
                                              const UINT64* BufferSizes, UINT8* Digest);

struct SignatureService {
  SIGNATURE_VERIFY_RSA VerifyRsaSignature;
  SIGNATURE_SIGNED_DATA_OPERATION SignedDataOperation;
  SIGNATURE_COMPUTE_HASH ComputeHash;
};

}  // namespace nvar
