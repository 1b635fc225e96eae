/*
 * Maps a hash GUID or a NID to a row of one constant table, and a row to a libcrypto digest
 * fetched on demand. The rows are static, so pointers to them stay valid; digests belong to their
 * DigestTable.
 */
#include "host/crypto/digest_algorithms.h"

#include <openssl/obj_mac.h>

#include "nvar/auth_guids.h"
#include "nvar/signature_service.h"

namespace nvar::host::crypto {
namespace {

constexpr std::array<DigestAlgorithm, 3> kAlgorithms = {{
    {SIGNED_DATA_SHA256, 32, &EFI_HASH_ALGORITHM_SHA256_GUID, NID_sha256, 0},
    {SIGNED_DATA_SHA384, 48, &EFI_HASH_ALGORITHM_SHA384_GUID, NID_sha384, 1},
    {SIGNED_DATA_SHA512, 64, &EFI_HASH_ALGORITHM_SHA512_GUID, NID_sha512, 2},
}};

}  // namespace

const DigestAlgorithm* DigestByGuid(const EFI_GUID* guid) {
  if (guid == nullptr) return nullptr;
  for (const DigestAlgorithm& a : kAlgorithms) {
    if (GuidEqual(guid, a.Guid)) return &a;
  }
  return nullptr;
}

const DigestAlgorithm* DigestByNid(int nid) {
  for (const DigestAlgorithm& a : kAlgorithms) {
    if (a.Nid == nid) return &a;
  }
  return nullptr;
}

const EVP_MD* DigestTable::Md(const DigestAlgorithm& algorithm) const {
  const size_t i = algorithm.Index;
  // The flag records the attempt, not its success: a failed fetch leaves null and is not repeated.
  if (!fetched_[i]) {
    mds_[i].reset(EVP_MD_fetch(nullptr, OBJ_nid2sn(algorithm.Nid), nullptr));
    fetched_[i] = true;
  }
  return mds_[i].get();
}

}  // namespace nvar::host::crypto
