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

// The fetched libcrypto implementations, each fetched once per table on
// its first use, so the hash calls do not look them up again and a table
// nobody hashes with costs nothing (fetching starts libcrypto's own
// initialisation: its configuration file and providers).
class DigestTable {
 public:
  // Null when libcrypto could not provide the algorithm.
  const EVP_MD* Md(const DigestAlgorithm& algorithm) const;

 private:
  mutable std::array<EvpMdPtr, 3> mds_;
  mutable std::array<bool, 3> fetched_{};
};

}  // namespace nvar::host::crypto
