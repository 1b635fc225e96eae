// Decoding of the EFI_SIGNATURE_LISTs that "PK", "KEK" and the image
// security databases hold, for people: the list type, each entry's owner,
// and per X.509 certificate its subject, issuer, serial, validity, key and
// fingerprint, or the hash of a hash entry. Also the warnings a user must
// act on (test keys, weak keys, SHA-1, expired certificates).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nvar/efi_guid.h"

namespace nvar::tool {

struct DecodedCertificate {
  std::string Subject;
  std::string Issuer;
  std::string Serial;      // hex
  std::string NotBefore;   // "YYYY-MM-DD HH:MM:SS UTC"
  std::string NotAfter;
  bool Expired = false;
  std::string KeyType;     // "RSA", "EC", ...
  int KeyBits = 0;
  std::string SignatureAlgorithm;
  bool Sha1Signature = false;
  std::string Sha256Fingerprint;  // hex, of the DER certificate
  std::string CommonName;         // of the subject
  std::string Organisation;       // of the subject
  // What the common name or organisation of the subject or issuer says
  // about trusting the certificate ("DO NOT TRUST", "DO NOT SHIP", "Test"),
  // empty when nothing.
  std::string TestMark;
};

struct DecodedEntry {
  EFI_GUID Owner{};
  std::optional<DecodedCertificate> Certificate;  // X.509 lists
  std::string Hash;                               // hash lists: hex
  std::string Problem;                            // set when it cannot be decoded
};

struct DecodedList {
  EFI_GUID Type{};
  std::string TypeName;  // "X509", "SHA256", ... or the GUID
  uint32_t SignatureSize = 0;
  std::vector<DecodedEntry> Entries;
};

struct DecodedDatabase {
  std::vector<DecodedList> Lists;
  std::string Problem;  // a malformed tail or list, in words
};

// One DER certificate; nullopt when libcrypto cannot read it.
std::optional<DecodedCertificate> DecodeCertificate(const uint8_t* Der, size_t Size, std::time_t Now);

// Decodes Data; Now decides which certificates count as expired.
DecodedDatabase DecodeSignatureLists(const std::vector<uint8_t>& Data, std::time_t Now);

// A certificate in PEM or DER as the DER bytes; nullopt when it is neither.
std::optional<std::vector<uint8_t>> CertificateDer(const std::vector<uint8_t>& File);

// Microsoft's 2011 Secure Boot CAs, which expire in 2026, and the common
// name of the 2023 CA that takes over from each.
struct MicrosoftCa {
  const char* Database;  // "KEK" or "db"
  const char* Name2011;
  const char* Name2023;
};
const std::vector<MicrosoftCa>& MicrosoftCas();
bool IsMicrosoft2011Ca(const std::string& CommonName);

// Warnings about the keys of one variable (Name as "PK", "db", ...).
std::vector<std::string> DatabaseWarnings(const std::string& Name, const DecodedDatabase& Db);

// The mark in a common name or organisation that names a key not to be
// trusted: "DO NOT TRUST", "DO NOT SHIP" or the word "Test" (any case;
// "TestKey" counts, "Latest" and "Attestation" do not), also "placeholder"
// and "untrusted"; empty when none.
std::string TestMarkIn(const std::string& Value);

// A hash entry that stands for nothing: all bytes equal, or the SHA-256 of
// empty input, which some firmware ships as its only dbx entry.
bool IsPlaceholderHash(const std::string& Hex);
inline constexpr const char* kSha256OfNothing =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void PrintDatabase(std::ostream& Out, const DecodedDatabase& Db, const std::string& Indent);
nlohmann::json DatabaseJson(const DecodedDatabase& Db);

}  // namespace nvar::tool
