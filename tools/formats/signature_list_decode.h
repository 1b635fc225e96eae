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

// Decodes Data; Now decides which certificates count as expired.
DecodedDatabase DecodeSignatureLists(const std::vector<uint8_t>& Data, std::time_t Now);

// A certificate in PEM or DER as the DER bytes; nullopt when it is neither.
std::optional<std::vector<uint8_t>> CertificateDer(const std::vector<uint8_t>& File);

// Warnings about the keys of one variable (Name as "PK", "db", ...).
std::vector<std::string> DatabaseWarnings(const std::string& Name, const DecodedDatabase& Db);

// A subject or issuer that names a test or placeholder key.
bool LooksLikeTestKey(const std::string& Text);

// A hash entry that stands for nothing (all bytes equal).
bool IsPlaceholderHash(const std::string& Hex);

void PrintDatabase(std::ostream& Out, const DecodedDatabase& Db, const std::string& Indent);
nlohmann::json DatabaseJson(const DecodedDatabase& Db);

}  // namespace nvar::tool
