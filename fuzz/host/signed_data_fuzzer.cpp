// The signature service's SignedData operations on arbitrary CertData and
// trusted certificates: CertData comes from whoever writes an
// authenticated variable. Input: one byte choosing the operation (low 3
// bits) and the digest size (next 2 bits: 32, 48, 64), a 16-bit
// little-endian trusted-certificate length, that many bytes, then CertData.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/crypto/host_signature_service.h"

namespace {

constexpr nvar::UINT8 kOperations[] = {
    nvar::SIGNED_DATA_VERIFY_CHAIN, nvar::SIGNED_DATA_DIGEST_ALGORITHM,
    nvar::SIGNED_DATA_SIGNER_CERTIFICATE, nvar::SIGNED_DATA_SIGNER_IDENTITY,
    nvar::SIGNED_DATA_SIGNER_PUBLIC_KEY};
constexpr size_t kDigestSizes[] = {32, 48, 64, 32};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static nvar::host::HostSignatureService service;
  const nvar::SignatureService* s = service.Protocol();
  const nvar::UINT8 operation = kOperations[(data[0] & 7) % 5];
  const size_t digestSize = kDigestSizes[(data[0] >> 3) & 3];
  const size_t trustedSize = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  // Private copies, so a read past either input is a sanitizer report.
  const std::vector<nvar::UINT8> trusted(data + 3, data + 3 + trustedSize);
  const std::vector<nvar::UINT8> certData(data + 3 + trustedSize, data + size);
  if (certData.empty()) return 0;
  std::vector<nvar::UINT8> digest(digestSize, 0xA5);

  const nvar::UINT8* in = digest.data();
  nvar::UINT64 inSize = digest.size();
  const nvar::UINT32 flags = operation == nvar::SIGNED_DATA_DIGEST_ALGORITHM
                                 ? nvar::SIGNED_DATA_NO_CONTENT
                                 : nvar::SIGNED_DATA_DETACHED_DIGEST;
  const nvar::EFI_STATUS status = s->SignedDataOperation(
      s, certData.data(), certData.size(), trusted.empty() ? nullptr : trusted.data(),
      trusted.size(), &in, &inSize, operation, flags);
  if (status == nvar::EFI_SUCCESS && in != nullptr && inSize != 0) {
    // The result block must be readable in full.
    volatile nvar::UINT8 sink = 0;
    for (nvar::UINT64 i = 0; i < inSize; ++i) sink = sink ^ in[i];
    (void)sink;
  }
  return 0;
}
