// ParseCertificate on arbitrary bytes, in an exact-size copy so that any
// read past the input is caught, with the arena reset around each input as
// the signature-list check does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "auth/parsed_certificate.h"

namespace {

nvar::CertificateArena* Arena() {
  static std::unique_ptr<uint64_t[]> block(new uint64_t[nvar::kCertificateArenaSize / 8]());
  static nvar::CertificateArena* arena =
      nvar::CertificateArenaInit(block.get(), nvar::kCertificateArenaSize);
  return arena;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nvar::CertificateArena* arena = Arena();
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  nvar::CertificateArenaReset(arena);
  const nvar::ParsedCertificate* cert = nvar::ParseCertificate(arena, copy.get(), size);
  if (cert != nullptr) {
    // Everything the record points at lies inside the input.
    const uint8_t* end = copy.get() + size;
    if (cert->CertificateStart != copy.get() || cert->CertificateLength > size ||
        cert->TbsStart + cert->TbsLength > end || cert->PublicKey + cert->PublicKeyLength > end ||
        cert->SignatureValue + cert->SignatureValueLength > end ||
        cert->Subject.Count > nvar::kNameMaxAttributes ||
        cert->Issuer.Count > nvar::kNameMaxAttributes) {
      __builtin_trap();
    }
  }
  nvar::CertificateArenaReset(arena);
  return 0;
}
