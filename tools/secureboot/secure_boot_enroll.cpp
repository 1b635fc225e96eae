#include "tools/secureboot/secure_boot_enroll.h"

#include <cstring>

#include "nvar/auth_descriptor_layout.h"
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
  uint8_t header[kWinCertUefiGuidHeaderSize];
  // dwLength: the header, no certificate data.
  StoreLe32(header + kWinCertLengthAt, sizeof(header));
  StoreLe16(header + kWinCertRevisionAt, WIN_CERT_REVISION);
  StoreLe16(header + kWinCertTypeAt, WIN_CERT_TYPE_EFI_GUID);
  std::memcpy(header + kWinCertGuidAt, &EFI_CERT_TYPE_PKCS7_GUID, 16);
  Append(out, header, sizeof(header));
  Append(out, Payload.data(), Payload.size());
  return out;
}

bool IsTimeBasedAuthFile(const std::vector<uint8_t>& Data) {
  if (Data.size() < kAuth2MinSize) return false;
  const uint32_t length = LoadLe32(Data.data() + kAuth2CertLengthAt);
  return length >= kWinCertUefiGuidHeaderSize && length <= Data.size() - kAuth2TimeStampSize &&
         LoadLe16(Data.data() + kAuth2CertTypeAt) == WIN_CERT_TYPE_EFI_GUID &&
         GuidEqual(Data.data() + kAuth2CertGuidAt, &EFI_CERT_TYPE_PKCS7_GUID);
}

}  // namespace nvar::tool
