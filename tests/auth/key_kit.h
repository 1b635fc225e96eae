// KeyKit: keys, certificates and signed variable updates made at test time
// with the tools users sign with: openssl for keys, chains and detached
// PKCS#7 signatures, cert-to-efi-sig-list and sign-efi-sig-list (efitools)
// for signature lists and .auth files. Each kit works in a fresh
// temporary directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::test {

using ByteVector = std::vector<uint8_t>;

class KeyKit {
 public:
  KeyKit();
  ~KeyKit();
  KeyKit(const KeyKit&) = delete;
  KeyKit& operator=(const KeyKit&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string File(const std::string& Name) const { return dir_ + "/" + Name; }

  // NAME.key and a self-signed CA certificate NAME.crt (PEM), and NAME.der.
  void MakeRoot(const std::string& Name, const std::string& Subject, int Bits = 2048,
                const std::string& Digest = "sha256", int Days = 3650);
  // NAME.key and NAME.crt issued by Issuer (a CA made here).
  void MakeLeaf(const std::string& Name, const std::string& Subject, const std::string& Issuer);
  ByteVector Der(const std::string& Name) const;

  // cert-to-efi-sig-list of one certificate, owner Owner (registry form).
  ByteVector Esl(const std::string& Name, const std::string& Owner =
                                               "11111111-2222-3333-4444-555555555555");
  // Writes Bytes to a file in the kit's directory and returns its path.
  std::string Save(const std::string& Name, const ByteVector& Bytes) const;

  // sign-efi-sig-list VAR over the list file EslPath signed by Signer
  // (empty: unsigned, "-o" bundle not used). Timestamp "YYYY-MM-DD HH:MM:SS".
  ByteVector SignList(const std::string& Var, const std::string& Signer,
                      const std::string& EslPath, const std::string& Timestamp,
                      bool Append = false);
  // The detached route: -o bundle, openssl smime -sign (DER, which -i
  // embeds as it is), then -i.
  ByteVector SignListDetached(const std::string& Var, const std::string& Signer,
                              const std::string& EslPath, const std::string& Timestamp);

  // An EFI_VARIABLE_AUTHENTICATION_2 write of any variable: the signature
  // (openssl smime, SHA-256, DER) over name, GUID, attributes, Time and
  // Payload, signed by Signer; Signer empty gives an empty certificate.
  ByteVector SignRaw(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                     const ByteVector& Time, const ByteVector& Payload,
                     const std::string& Signer, const std::string& Digest = "sha256");

  // The count-based form of a key made here: SHA-256 of its 256-byte
  // modulus (the stored key digest), and an EFI_VARIABLE_AUTHENTICATION
  // descriptor (count, modulus, RSA-2048 PKCS#1 v1.5 signature over
  // SHA-256 of Payload and the count) followed by Payload.
  ByteVector ModulusDigest(const std::string& Key);
  ByteVector CountWrite(const std::string& Key, uint64_t Count, const ByteVector& Payload);

 private:
  void Run(const std::string& Command) const;
  ByteVector Modulus(const std::string& Key);
  std::string dir_;
  int counter_ = 0;
};

// The 16-byte EFI_TIME of a date (no nanoseconds, time zone 0).
ByteVector EfiTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0);

}  // namespace nvar::test
