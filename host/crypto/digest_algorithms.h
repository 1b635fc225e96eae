// The three digest algorithms the signature service knows: SHA-256,
// SHA-384 and SHA-512, by their EFI hash GUID, by the algorithm byte the
// SignedData digest-algorithm operation reports, and by libcrypto NID.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>

#include "host/crypto/openssl_handles.h"
#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar::host::crypto {

struct DigestAlgorithm {
  UINT8 Code;          // SIGNED_DATA_SHA256 / _SHA384 / _SHA512
  size_t Size;         // digest bytes
  const EFI_GUID* Guid;
  int Nid;
  size_t Index;        // position in DigestTable
};

// Null for anything but the three algorithms.
const DigestAlgorithm* DigestByGuid(const EFI_GUID* guid);
const DigestAlgorithm* DigestByNid(int nid);

// The fetched libcrypto implementations, fetched once per table so the
// hash calls do not look them up again.
class DigestTable {
 public:
  DigestTable();
  // Null when libcrypto could not provide the algorithm.
  const EVP_MD* Md(const DigestAlgorithm& algorithm) const {
    return mds_[algorithm.Index].get();
  }

 private:
  std::array<EvpMdPtr, 3> mds_;
};

}  // namespace nvar::host::crypto
