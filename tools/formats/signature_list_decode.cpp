/*
 * Takes UEFI signature-list bytes apart into lists, entries and readable certificate fields, then
 * judges and renders the result. DecodeSignatureLists comes first and calls DecodeCertificate for
 * X.509 entries; DatabaseWarnings, PrintDatabase and DatabaseJson work on the decoded structure
 * alone and parse nothing again. Malformed input travels along as Problem text on an entry or on
 * the whole database, so what could be read is still reported. The caller passes in the current
 * time, which settles expiry at decoding. CertificateDer stands apart: it brings a DER or PEM
 * certificate file to DER.
 */
#include "tools/formats/signature_list_decode.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>

#include "nvar/auth_guids.h"
#include "support/little_endian.h"
#include "tools/formats/signature_lists.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

struct TypeName {
  const EFI_GUID* Guid;
  const char* Name;
};

const TypeName kTypeNames[] = {
    {&EFI_CERT_X509_GUID, "X509"},
    {&EFI_CERT_SHA256_GUID, "SHA256"},
    {&EFI_CERT_X509_SHA256_GUID, "X509_SHA256"},
    {&EFI_CERT_X509_SHA384_GUID, "X509_SHA384"},
    {&EFI_CERT_X509_SHA512_GUID, "X509_SHA512"},
    {&EFI_CERT_RSA2048_GUID, "RSA2048"},
    {&EFI_CERT_RSA2048_SHA256_GUID, "RSA2048_SHA256"},
    {&EFI_CERT_RSA2048_SHA1_GUID, "RSA2048_SHA1"},
    {&EFI_CERT_EXTERNAL_MANAGEMENT_GUID, "EXTERNAL_MANAGEMENT"},
};

std::string NameOfType(const EFI_GUID& Guid) {
  for (const TypeName& t : kTypeNames) {
    if (GuidEqual(t.Guid, &Guid)) return t.Name;
  }
  // A type missing from the table is still shown, by its GUID text.
  return GuidText(Guid);
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string BioText(BIO* Bio) {
  char* text = nullptr;
  // The pointer leads into the BIO's own buffer, which has no promised terminator, so the text is
  // copied by length while the BIO lives.
  const long size = BIO_get_mem_data(Bio, &text);
  return size > 0 ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::string NameText(const X509_NAME* Name) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  // Clearing ESC_MSB keeps bytes above 0x7F as they are, so a UTF-8 name stays readable instead of
  // turning into backslash escapes.
  X509_NAME_print_ex(bio.get(), Name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return BioText(bio.get());
}

// Every value of one attribute of a name.
std::vector<std::string> NameValues(const X509_NAME* Name, int Nid) {
  std::vector<std::string> out;
  // The search resumes after the index it is given: -1 starts at the first entry, and a negative
  // result ends the loop.
  for (int at = X509_NAME_get_index_by_NID(Name, Nid, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(Name, Nid, at)) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(Name, at));
    out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
  }
  return out;
}

std::string TestMarkOf(const X509* Cert) {
  // The subject is searched before the issuer and the common name before the organisation; the
  // first mark found wins. Looking at the issuer also catches a certificate with an ordinary name
  // issued by a test CA.
  for (const X509_NAME* name : {X509_get_subject_name(Cert), X509_get_issuer_name(Cert)}) {
    for (const int nid : {NID_commonName, NID_organizationName}) {
      for (const std::string& value : NameValues(name, nid)) {
        std::string mark = TestMarkIn(value);
        if (!mark.empty()) return mark;
      }
    }
  }
  return {};
}

std::string TimeText(const ASN1_TIME* Time) {
  struct tm tm {};
  // A time that cannot be converted shows as "?" and does not fail the whole certificate.
  if (ASN1_TIME_to_tm(Time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string HexOf(const unsigned char* Bytes, size_t Size) {
  return ToHex(std::vector<uint8_t>(Bytes, Bytes + Size));
}

bool IsCertificateType(const EFI_GUID& Type) { return GuidEqual(&Type, &EFI_CERT_X509_GUID); }

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

}  // namespace

std::optional<DecodedCertificate> DecodeCertificate(const uint8_t* Der, size_t Size,
                                                    std::time_t Now) {
  // d2i_X509 advances the pointer it is given, hence the separate copy.
  const unsigned char* p = Der;
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(Size)), X509_free);
  if (!cert) return std::nullopt;
  DecodedCertificate c;
  // The getters lend pointers into cert, so each value must be turned into text or a number before
  // cert is freed on return.
  c.Subject = NameText(X509_get_subject_name(cert.get()));
  c.Issuer = NameText(X509_get_issuer_name(cert.get()));
  if (const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get())) {
    c.Serial = HexOf(serial->data, static_cast<size_t>(serial->length));
  }
  c.NotBefore = TimeText(X509_get0_notBefore(cert.get()));
  c.NotAfter = TimeText(X509_get0_notAfter(cert.get()));
  std::time_t now = Now;
  // X509_cmp_time returns a negative value when the date is at or before now and 0 on error. A
  // certificate therefore counts as expired from the very second of its end date, and one with an
  // unreadable date does not.
  c.Expired = X509_cmp_time(X509_get0_notAfter(cert.get()), &now) < 0;
  // When OpenSSL cannot decode the public key this is null, and KeyType and KeyBits keep their
  // defaults.
  if (EVP_PKEY* key = X509_get0_pubkey(cert.get())) {
    const int id = EVP_PKEY_get_base_id(key);
    c.KeyType = id == EVP_PKEY_RSA ? "RSA" : id == EVP_PKEY_EC ? "EC" : OBJ_nid2sn(id);
    c.KeyBits = EVP_PKEY_get_bits(key);
  }
  const int signatureNid = X509_get_signature_nid(cert.get());
  c.SignatureAlgorithm = OBJ_nid2ln(signatureNid);
  int digestNid = NID_undef;
  // Splits the combined algorithm into digest and key type: sha1WithRSAEncryption yields NID_sha1.
  // For an algorithm not in OpenSSL's table digestNid stays NID_undef, so the SHA-1 flag is false.
  OBJ_find_sigid_algs(signatureNid, &digestNid, nullptr);
  c.Sha1Signature = digestNid == NID_sha1;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest, &digestSize) == 1) {
    c.Sha256Fingerprint = HexOf(digest, digestSize);
  }
  const auto names = NameValues(X509_get_subject_name(cert.get()), NID_commonName);
  if (!names.empty()) c.CommonName = names.front();
  const auto organisations = NameValues(X509_get_subject_name(cert.get()), NID_organizationName);
  if (!organisations.empty()) c.Organisation = organisations.front();
  c.TestMark = TestMarkOf(cert.get());
  return c;
}

DecodedDatabase DecodeSignatureLists(const std::vector<uint8_t>& Data, std::time_t Now) {
  DecodedDatabase db;
  const SplitLists split = SplitSignatureLists(Data);
  // A problem does not stop the decoding: the lists that were split off are still worked through
  // below.
  db.Problem = split.Problem;
  for (const SignatureListParts& parts : split.Lists) {
    DecodedList decoded;
    decoded.Type = parts.Type;
    decoded.TypeName = NameOfType(decoded.Type);
    decoded.SignatureSize = parts.SignatureSize;
    for (const SignatureEntry& entry : parts.Entries) {
      DecodedEntry e;
      // Copied byte by byte, since an owner inside the packed list need not be aligned for an
      // EFI_GUID.
      std::copy(entry.Owner, entry.Owner + 16, reinterpret_cast<uint8_t*>(&e.Owner));
      if (IsCertificateType(decoded.Type)) {
        e.Certificate = DecodeCertificate(entry.Data, entry.Size, Now);
        // An unreadable certificate keeps its entry and owner, so entry counts still match the
        // data.
        if (!e.Certificate) e.Problem = "not a readable X.509 certificate";
      } else {
        e.Hash = HexOf(entry.Data, entry.Size);
      }
      decoded.Entries.push_back(std::move(e));
    }
    db.Lists.push_back(std::move(decoded));
  }
  return db;
}

std::optional<std::vector<uint8_t>> CertificateDer(const std::vector<uint8_t>& File) {
  if (File.empty()) return std::nullopt;
  const unsigned char* p = File.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(File.size())), X509_free);
  if (!cert) {
    // DER was tried first; PEM is read from the start of the file through a BIO of its own, not
    // from the moved pointer p.
    BioPtr bio(BIO_new_mem_buf(File.data(), static_cast<int>(File.size())), BIO_free);
    cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!cert) return std::nullopt;
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer, which is freed below once copied. Encoding the
  // parsed certificate again also leaves out bytes that followed it in the file.
  const int size = i2d_X509(cert.get(), &der);
  if (size <= 0) return std::nullopt;
  std::vector<uint8_t> out(der, der + size);
  OPENSSL_free(der);
  return out;
}

std::string TestMarkIn(const std::string& Value) {
  // Phrases are matched without regard to case and in fixed order, so a value with several marks
  // reports the earliest test that matches, in the spelling given here and not as the certificate
  // writes it.
  const std::string lower = Lower(Value);
  if (lower.find("do not trust") != std::string::npos) return "DO NOT TRUST";
  if (lower.find("do not ship") != std::string::npos) return "DO NOT SHIP";
  // Marks the audit has always taken as well.
  if (lower.find("dont trust") != std::string::npos) return "DONT TRUST";
  if (lower.find("placeholder") != std::string::npos) return "placeholder";
  if (lower.find("untrusted") != std::string::npos) return "untrusted";
  // Each occurrence is tried, as an early one may sit inside a longer word. In "Latest Test CA"
  // the hit at 2 follows a letter and fails; the hit at 7 follows a space and is followed by one,
  // so it counts. The end is judged on Value because the lowered copy has lost the capital that
  // separates "TestKey"; both strings have the same positions.
  for (size_t at = lower.find("test"); at != std::string::npos; at = lower.find("test", at + 1)) {
    const bool startsWord = at == 0 || !std::isalpha(static_cast<unsigned char>(lower[at - 1]));
    const size_t next = at + 4;
    // "TestKey" is a word of its own; "Testing" and "Latest" are not.
    const bool endsWord = next == Value.size() || !std::islower(static_cast<unsigned char>(Value[next]));
    if (startsWord && endsWord) return "Test";
  }
  return {};
}

bool IsPlaceholderHash(const std::string& Hex) {
  if (Hex.empty() || Hex == kSha256OfNothing) return true;
  // One digit repeated throughout, such as all "0" or all "f", is taken as filler; "abab" is not.
  // Hex[0] exists because the empty string has returned above.
  return std::all_of(Hex.begin(), Hex.end(), [&](char c) { return c == Hex[0]; });
}

const std::vector<MicrosoftCa>& MicrosoftCas() {
  // Each row holds the database, the 2011 name and its successor's name. The table is built on the
  // first call and lives as long as the process, so the returned reference stays valid.
  static const std::vector<MicrosoftCa> kCas = {
      {"KEK", "Microsoft Corporation KEK CA 2011", "Microsoft Corporation KEK 2K CA 2023"},
      {"db", "Microsoft Windows Production PCA 2011", "Windows UEFI CA 2023"},
      {"db", "Microsoft Corporation UEFI CA 2011", "Microsoft UEFI CA 2023"},
  };
  return kCas;
}

bool IsMicrosoft2011Ca(const std::string& CommonName) {
  for (const MicrosoftCa& ca : MicrosoftCas()) {
    if (CommonName == ca.Name2011) return true;
  }
  return false;
}

std::vector<std::string> DatabaseWarnings(const std::string& Name, const DecodedDatabase& Db) {
  std::vector<std::string> warnings;
  // Only the wording of the test-key warning depends on this: PK and KEK control the key
  // databases, while other databases decide what may boot.
  const bool ownerKey = Name == "PK" || Name == "KEK";
  for (const DecodedList& list : Db.Lists) {
    for (const DecodedEntry& e : list.Entries) {
      // Hash entries and unreadable certificates produce no warning here.
      if (!e.Certificate) continue;
      const DecodedCertificate& c = *e.Certificate;
      const std::string who = Name + " certificate \"" + c.Subject + "\"";
      if (!c.TestMark.empty()) {
        warnings.push_back(who + " is a test or placeholder key (its subject or issuer says \"" +
                           c.TestMark + "\"): " +
                           (ownerKey ? "anyone holding its private key controls Secure Boot; "
                                       "replace it with your own key"
                                     : "anyone holding its private key can sign what this "
                                       "firmware boots; remove it"));
      }
      // Limited to RSA because sizes do not compare across key types: a 256-bit EC key is normal,
      // while RSA with 1024 bits is warned about and 2048 passes.
      if (c.KeyType == "RSA" && c.KeyBits < 2048) {
        warnings.push_back(who + " has an RSA key of " + std::to_string(c.KeyBits) +
                           " bits; use at least 2048 bits");
      }
      if (c.Sha1Signature) warnings.push_back(who + " is signed with SHA-1, which is broken");
      // Microsoft's 2011 CAs are judged by whether their successors are
      // enrolled (the report does that), not by their date alone.
      if (c.Expired && !IsMicrosoft2011Ca(c.CommonName)) {
        warnings.push_back(who + " expired on " + c.NotAfter);
      }
    }
  }
  // The structural problem comes last, after the warnings on the entries that could be read.
  if (!Db.Problem.empty()) warnings.push_back(Name + ": " + Db.Problem);
  return warnings;
}

void PrintDatabase(std::ostream& Out, const DecodedDatabase& Db, const std::string& Indent) {
  // Counts lists across the whole database; the increment before printing makes the first one
  // "list 1".
  size_t index = 0;
  for (const DecodedList& list : Db.Lists) {
    Out << Indent << "list " << ++index << ": " << list.TypeName << ", " << list.Entries.size()
        << (list.Entries.size() == 1 ? " entry" : " entries") << "\n";
    for (const DecodedEntry& e : list.Entries) {
      Out << Indent << "  owner " << GuidText(e.Owner) << "\n";
      // The three branches mirror the decoder: an entry has a certificate, or a problem in its
      // place, or else a hash.
      if (e.Certificate) {
        const DecodedCertificate& c = *e.Certificate;
        Out << Indent << "    subject:     " << c.Subject << "\n"
            << Indent << "    issuer:      " << c.Issuer << "\n"
            << Indent << "    serial:      " << c.Serial << "\n"
            << Indent << "    valid:       " << c.NotBefore << " to " << c.NotAfter
            << (c.Expired ? " (expired)" : "") << "\n"
            << Indent << "    key:         " << c.KeyType << " " << c.KeyBits << " bits\n"
            << Indent << "    signature:   " << c.SignatureAlgorithm << "\n"
            << Indent << "    sha256:      " << c.Sha256Fingerprint << "\n";
      } else if (!e.Problem.empty()) {
        Out << Indent << "    " << e.Problem << "\n";
      } else {
        Out << Indent << "    hash: " << e.Hash << "\n";
      }
    }
  }
  if (!Db.Problem.empty()) Out << Indent << "malformed: " << Db.Problem << "\n";
}

nlohmann::json DatabaseJson(const DecodedDatabase& Db) {
  nlohmann::json lists = nlohmann::json::array();
  for (const DecodedList& list : Db.Lists) {
    nlohmann::json entries = nlohmann::json::array();
    for (const DecodedEntry& e : list.Entries) {
      // A brace list made up of pairs that begin with a string becomes a JSON object, even with a
      // single pair, so later keys can be added by name.
      nlohmann::json j = {{"owner", GuidText(e.Owner)}};
      if (e.Certificate) {
        const DecodedCertificate& c = *e.Certificate;
        j["certificate"] = {{"subject", c.Subject},
                            {"issuer", c.Issuer},
                            {"serial", c.Serial},
                            {"not_before", c.NotBefore},
                            {"not_after", c.NotAfter},
                            {"expired", c.Expired},
                            {"key_type", c.KeyType},
                            {"key_bits", c.KeyBits},
                            {"signature_algorithm", c.SignatureAlgorithm},
                            {"sha256", c.Sha256Fingerprint}};
      } else if (!e.Problem.empty()) {
        j["problem"] = e.Problem;
      } else {
        j["hash"] = e.Hash;
      }
      entries.push_back(j);
    }
    lists.push_back({{"type", list.TypeName},
                     {"type_guid", GuidText(list.Type)},
                     {"signature_size", list.SignatureSize},
                     {"entries", entries}});
  }
  // "lists" is present even when empty, whereas "problem" appears only when there is one, so
  // readers must test for that key.
  nlohmann::json out = {{"lists", lists}};
  if (!Db.Problem.empty()) out["problem"] = Db.Problem;
  return out;
}

}  // namespace nvar::tool
