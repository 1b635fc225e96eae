#include "tools/secureboot/secure_boot_enroll.h"

#include <cstring>

#include "nvar/auth_guids.h"
#include "support/little_endian.h"
#include "tools/formats/efi_time.h"

namespace nvar::tool {
namespace {

std::vector<uint8_t> ListHeader(const EFI_GUID& Type, uint32_t ListSize, uint32_t SignatureSize) {
  std::vector<uint8_t> out(28);
  std::memcpy(out.data(), &Type, 16);
  StoreLe32(out.data() + 16, ListSize);
  StoreLe32(out.data() + 20, 0);
  StoreLe32(out.data() + 24, SignatureSize);
  return out;
}

void Append(std::vector<uint8_t>& Out, const void* Bytes, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Bytes);
  Out.insert(Out.end(), p, p + Size);
}

}  // namespace

std::vector<uint8_t> CertificateList(const std::vector<uint8_t>& Der, const EFI_GUID& Owner) {
  const uint32_t signatureSize = static_cast<uint32_t>(16 + Der.size());
  std::vector<uint8_t> out = ListHeader(EFI_CERT_X509_GUID, 28 + signatureSize, signatureSize);
  Append(out, &Owner, 16);
  Append(out, Der.data(), Der.size());
  return out;
}

std::vector<uint8_t> HashList(const std::vector<std::vector<uint8_t>>& Hashes,
                              const EFI_GUID& Owner) {
  const uint32_t signatureSize = 16 + 32;
  std::vector<uint8_t> out = ListHeader(
      EFI_CERT_SHA256_GUID, static_cast<uint32_t>(28 + signatureSize * Hashes.size()),
      signatureSize);
  for (const auto& h : Hashes) {
    Append(out, &Owner, 16);
    Append(out, h.data(), h.size());
  }
  return out;
}

std::vector<uint8_t> UnsignedTimeBasedWrite(uint64_t Seconds, const std::vector<uint8_t>& Payload) {
  const EfiTimeBytes time = EfiTimeFromSeconds(Seconds);
  std::vector<uint8_t> out(time.begin(), time.end());
  uint8_t header[24];
  StoreLe32(header, sizeof(header));  // dwLength: the header, no certificate data
  StoreLe16(header + 4, 0x0200);      // wRevision
  StoreLe16(header + 6, 0x0EF1);      // WIN_CERT_TYPE_EFI_GUID
  std::memcpy(header + 8, &EFI_CERT_TYPE_PKCS7_GUID, 16);
  Append(out, header, sizeof(header));
  Append(out, Payload.data(), Payload.size());
  return out;
}

bool IsTimeBasedAuthFile(const std::vector<uint8_t>& Data) {
  if (Data.size() < 40) return false;
  const uint32_t length = LoadLe32(Data.data() + 16);
  return length >= 24 && length <= Data.size() - 16 && LoadLe16(Data.data() + 22) == 0x0EF1 &&
         GuidEqual(Data.data() + 24, &EFI_CERT_TYPE_PKCS7_GUID);
}

}  // namespace nvar::tool
