// Building what `nvar secureboot enroll` writes: EFI_SIGNATURE_LISTs of
// certificates and hashes, wrapped in a time-based authentication
// descriptor without a signature (accepted while no PK is enrolled).
#pragma once

#include <cstdint>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

// One EFI_CERT_X509_GUID list holding one certificate (DER).
std::vector<uint8_t> CertificateList(const std::vector<uint8_t>& Der, const EFI_GUID& Owner);
// One EFI_CERT_SHA256_GUID list holding every 32-byte hash.
std::vector<uint8_t> HashList(const std::vector<std::vector<uint8_t>>& Hashes,
                              const EFI_GUID& Owner);
// EFI_VARIABLE_AUTHENTICATION_2 with the time Seconds (since 1970) and an
// empty PKCS#7 certificate, then Payload.
std::vector<uint8_t> UnsignedTimeBasedWrite(uint64_t Seconds, const std::vector<uint8_t>& Payload);
// The data begins with a time-based authentication descriptor (a signed
// .auth file as sign-efi-sig-list writes it).
bool IsTimeBasedAuthFile(const std::vector<uint8_t>& Data);

}  // namespace nvar::tool
