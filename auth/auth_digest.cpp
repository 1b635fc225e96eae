/*
 * Asks the signature service which hash algorithm the PKCS#7 data names, maps the one-byte answer
 * to a hash GUID and size, then has the service hash the parts of the write as one message.
 * CertData and CertSize must be filled in before the call; Digest and DigestSize are set only on
 * success. Digest points into the driver's own buffer, so the next computation overwrites what an
 * earlier SignedWrite refers to.
 */
#include "auth/auth_digest.h"

#include "nvar/efi_time.h"
#include "nvar/auth_guids.h"
#include "nvar/signature_service.h"
#include "support/little_endian.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

struct DigestAlgorithm {
  const EFI_GUID* Guid;
  UINTN Size;
};

// Leaves Out untouched when the code is not one of the three.
bool AlgorithmOf(UINT8 Code, DigestAlgorithm* Out) {
  switch (Code) {
    case SIGNED_DATA_SHA256: *Out = {&EFI_HASH_ALGORITHM_SHA256_GUID, 32}; return true;
    case SIGNED_DATA_SHA384: *Out = {&EFI_HASH_ALGORITHM_SHA384_GUID, 48}; return true;
    case SIGNED_DATA_SHA512: *Out = {&EFI_HASH_ALGORITHM_SHA512_GUID, 64}; return true;
    default: return false;
  }
}

}  // namespace

EFI_STATUS ComputeAuthDigest(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, const UINT8* TimeStamp, const UINT8* Payload,
                             UINTN PayloadSize, SignedWrite* Write) {
  const SignatureService* service = Driver.SecureBoot.Service;
  if (service == nullptr || service->SignedDataOperation == nullptr ||
      service->ComputeHash == nullptr) {
    return EFI_UNSUPPORTED;
  }
  static constexpr UINT8 kZero = 0;
  const UINT8* result = &kZero;
  UINT64 resultSize = 1;
  EFI_STATUS status = service->SignedDataOperation(service, Write->CertData, Write->CertSize,
                                                   nullptr, 0, &result, &resultSize,
                                                   SIGNED_DATA_DIGEST_ALGORITHM, SIGNED_DATA_NO_CONTENT);
  if (EFI_ERROR(status)) return status;
  DigestAlgorithm algorithm{};
  // The null and size tests come first because the answer is dereferenced to get the algorithm
  // code.
  if (result == nullptr || resultSize < 1 || !AlgorithmOf(*result, &algorithm)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 attributes[4];
  // A fixed byte order keeps the hashed bytes independent of how the machine stores the integer.
  StoreLe32(attributes, Attributes);
  const UINT8* buffers[5] = {reinterpret_cast<const UINT8*>(Name),
                             reinterpret_cast<const UINT8*>(VendorGuid), attributes, TimeStamp,
                             Payload};
  // Sizes are in bytes and pair by index with the buffers. For "PK" and a 10-byte payload the
  // message is 4 + 16 + 4 + 16 + 10 = 50 bytes.
  const UINT64 sizes[5] = {StrLen(Name) * sizeof(CHAR16), sizeof(EFI_GUID), sizeof(attributes),
                           sizeof(EFI_TIME), PayloadSize};
  status = service->ComputeHash(service, algorithm.Guid, 5, buffers, sizes,
                                Driver.SecureBoot.AuthDigest);
  if (EFI_ERROR(status)) return status;
  Write->Digest = Driver.SecureBoot.AuthDigest;
  Write->DigestSize = algorithm.Size;
  return EFI_SUCCESS;
}

}  // namespace nvar
