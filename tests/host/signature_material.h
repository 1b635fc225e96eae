// Keys, certificates and signatures for the signature-service tests, all
// made at test time by the real tools: openssl for keys, chains and
// `openssl smime` signatures, efitools' sign-efi-sig-list for the bare
// SignedData it writes. The certificates (make_signature_material.sh) are
// generated once and shared by the test processes through a directory of
// the build tree; signatures are made per test in a scratch directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar::host::testing {

using Bytes = std::vector<UINT8>;

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
// Runs a shell command; throws std::runtime_error naming it when it fails.
// Commands name only files, never key material.
void Run(const std::string& command);

// The generated certificates, by name (see make_signature_material.sh).
class SignatureMaterial {
 public:
  static const SignatureMaterial& Get();
  std::string Key(const std::string& name) const;  // PEM private key path
  std::string Crt(const std::string& name) const;  // PEM certificate path
  Bytes Der(const std::string& name) const;        // the certificate's DER
  Bytes Modulus(const std::string& name) const;    // its RSA modulus bytes
  // SHA-256 over the common name then the DER TBSCertificate of top,
  // worked out with the openssl tool (asn1parse, dgst).
  Bytes Identity(const std::string& commonName, const std::string& top) const;

 private:
  explicit SignatureMaterial(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// A directory for one test's files, removed with it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Path(const std::string& file) const { return (dir_ / file).string(); }

 private:
  std::filesystem::path dir_;
};

struct SmimeOptions {
  bool NoAttributes = false;          // -noattr
  std::string Md = "sha256";          // -md
  std::vector<std::string> Carry;     // certificates added with -certfile
  std::string Tool = "smime";         // or "cms": `openssl cms -sign`
  std::vector<std::string> CoSigners; // further -signer/-inkey pairs
};
// `openssl smime -sign -binary -outform DER` (or `openssl cms -sign ...`)
// over message, detached: a ContentInfo holding the SignedData.
Bytes SmimeSign(Scratch& scratch, const Bytes& message, const std::string& signer,
                const SmimeOptions& options = {});

// The EFI_TIME sign-efi-sig-list writes for kTimestamp.
inline constexpr const char* kTimestamp = "2025-01-02 03:04:05";
Bytes TimestampBytes();

// The message of a time-based authenticated write: the name's UCS-2 units
// without terminator, the vendor GUID, the attributes (4 bytes LE), the
// EFI_TIME and the payload.
Bytes AuthMessage(const std::string& asciiName, const EFI_GUID& vendor, UINT32 attributes,
                  const Bytes& timestamp, const Bytes& payload);

// cert-to-efi-sig-list of a certificate: an EFI_SIGNATURE_LIST payload.
Bytes SignatureList(Scratch& scratch, const std::string& name);

// sign-efi-sig-list VAR over payload at kTimestamp: the .auth file it
// writes. signer signs it itself (a bare SignedData); with importSignature
// the tool instead embeds those DER bytes (-i) as they are.
Bytes SignEfiSigList(Scratch& scratch, const std::string& var, const Bytes& payload,
                     const std::string& signer);
Bytes SignEfiSigListImport(Scratch& scratch, const std::string& var, const Bytes& payload,
                           const Bytes& importSignature);
// The -o output: the exact bundle the tool would sign.
Bytes SignEfiSigListBundle(Scratch& scratch, const std::string& var, const Bytes& payload);

// The CertData of an EFI_VARIABLE_AUTHENTICATION_2 at the start of auth.
Bytes CertDataOf(const Bytes& auth);

// Digests through libcrypto directly (EVP_Digest), as the floor and the
// reference of the service's own.
Bytes Sha256(const Bytes& data);
Bytes Sha384(const Bytes& data);
Bytes Sha512(const Bytes& data);

}  // namespace nvar::host::testing
