// Signing time-based authenticated writes with libcrypto, as efitools'
// sign-efi-sig-list does: EFI_VARIABLE_AUTHENTICATION_2 whose CertData is a
// bare PKCS#7 SignedData (SHA-256, detached content, the signer's
// certificate embedded, no signed attributes) over name ‖ vendor GUID ‖
// attributes ‖ EFI_TIME ‖ payload. The private key never leaves libcrypto
// and no message quotes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "tools/formats/efi_time.h"

namespace nvar::tool {

class AuthSigner {
 public:
  // Reads a PEM private key and a PEM or DER certificate; throws a usage
  // error when either cannot be read or the key does not belong to the
  // certificate.
  AuthSigner(const std::string& KeyFile, const std::string& CertFile);
  ~AuthSigner();
  AuthSigner(const AuthSigner&) = delete;
  AuthSigner& operator=(const AuthSigner&) = delete;

  // The whole signed write: descriptor ‖ Payload.
  std::vector<uint8_t> Sign(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                            const EfiTimeBytes& Time, const std::vector<uint8_t>& Payload) const;

  // The DER certificate of the signer.
  const std::vector<uint8_t>& CertificateDer() const { return der_; }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::vector<uint8_t> der_;
};

// "YYYY-MM-DD HH:MM:SS" (UTC), the form sign-efi-sig-list -t takes, as an
// EFI_TIME; nullopt for any other text or an impossible date.
std::optional<EfiTimeBytes> ParseEfiTimeText(const std::string& Text);

// The bytes a signature covers.
std::vector<uint8_t> SignedBytes(const std::u16string& Name, const EFI_GUID& Guid,
                                 uint32_t Attributes, const EfiTimeBytes& Time,
                                 const std::vector<uint8_t>& Payload);

}  // namespace nvar::tool
