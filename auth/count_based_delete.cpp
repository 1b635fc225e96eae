/*
 * Verifies a count-based descriptor in steps that each end the check on failure: layout, variable
 * class, count, signature, and finally the identity of the key. The signature is checked with the
 * key carried in the write itself, so it proves only that the holder of that key signed; comparing
 * the key's hash with the stored KeyDigest ties the key to the variable. Both steps are needed.
 */
#include "auth/count_based_delete.h"

#include "auth/auth_var_class.h"
#include "nvar/auth_guids.h"
#include "nvar/signature_service.h"
#include "support/little_endian.h"
#include "support/memory.h"

namespace nvar {
namespace {

constexpr UINTN kRsa2048Size = 256;
constexpr UINTN kPublicKeyOffset = 48;
// The key ends where the signature starts, 48 + 256 = 304, and the signature ends at 304 + 256 =
// 560, the descriptor size.
constexpr UINTN kSignatureOffset = 304;

EFI_STATUS Sha256(const SignatureService* Service, UINT64 Count, const UINT8* const* Buffers,
                  const UINT64* Sizes, UINT8* Digest) {
  if (Service->ComputeHash == nullptr) return EFI_UNSUPPORTED;
  return Service->ComputeHash(Service, &EFI_HASH_ALGORITHM_SHA256_GUID, Count, Buffers, Sizes,
                              Digest);
}

}  // namespace

EFI_STATUS CheckCountBasedDelete(DriverState& Driver, AuthenticatedWrite& W, AuthInfo* Auth) {
  const SignatureService* service = Driver.SecureBoot.Service;
  // The first size test must precede the reads at offsets 14 and 16; the last one covers the key
  // and signature.
  if (W.DataSize < 40 || LoadLe16(W.Data + 14) != WIN_CERT_TYPE_EFI_GUID ||
      !GuidEqual(W.Data + 16, &EFI_CERT_TYPE_RSA2048_SHA256_GUID) ||
      W.DataSize < kCountDescriptorSize) {
    return EFI_SECURITY_VIOLATION;
  }
  if (IsKeyVariableClass(AuthVarClassOf(W.Name, W.VendorGuid))) return EFI_INVALID_PARAMETER;
  const UINT64 count = LoadLe64(W.Data);
  // The count must grow strictly, which stops a replay: with 7 stored, 7 is refused and 8 passes.
  if (!(count > LoadLe64(Auth->TimeValue))) return EFI_SECURITY_VIOLATION;
  StoreLe64(Auth->TimeValue, count);

  const UINT8* payload = W.Data + kCountDescriptorSize;
  // The signed message is the payload followed by the count, the reverse of their order in the
  // write. The count is taken from the descriptor's first 8 bytes as they stand.
  const UINT8* const buffers[2] = {payload, W.Data};
  const UINT64 sizes[2] = {W.DataSize - kCountDescriptorSize, sizeof(count)};
  UINT8 digest[32];
  // Any hash failure, a missing ComputeHash included, is reported as a security violation.
  if (EFI_ERROR(Sha256(service, 2, buffers, sizes, digest))) return EFI_SECURITY_VIOLATION;
  const UINT8* publicKey = W.Data + kPublicKeyOffset;
  const CryptoBlob key{EFI_CERT_RSA2048_GUID, kRsa2048Size, publicKey};
  const CryptoBlob hash{EFI_HASH_ALGORITHM_SHA256_GUID, sizeof(digest), digest};
  if (service->VerifyRsaSignature == nullptr ||
      EFI_ERROR(service->VerifyRsaSignature(service, &key, &hash, W.Data + kSignatureOffset,
                                            kRsa2048Size, RSA_VERIFY_PKCS1_V15))) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8* keyHash = Driver.SecureBoot.KeyHash;
  const UINT8* const keyBuffers[1] = {publicKey};
  const UINT64 keySizes[1] = {kRsa2048Size};
  const EFI_STATUS status = Sha256(service, 1, keyBuffers, keySizes, keyHash);
  if (EFI_ERROR(status)) return EFI_SECURITY_VIOLATION;
  if (CompareMem(keyHash, Auth->KeyDigest, kKeyHashSize) != 0) return EFI_SECURITY_VIOLATION;
  CopyMem(Auth->KeyDigest, keyHash, kKeyHashSize);
  // W moves past the descriptor only after every check has passed.
  W.Data += kCountDescriptorSize;
  W.DataSize -= kCountDescriptorSize;
  return status;
}

}  // namespace nvar
