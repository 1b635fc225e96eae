// ParseCertificate on real certificates: every DER certificate (and every
// other DER object) of the python3-cryptography-vectors X.509 collection,
// and certificates that openssl makes at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "auth/parsed_certificate.h"
#include "tests/auth/certificate_files.h"
#include "tests/auth/test_arena.h"

namespace nvar::test {
namespace {

using R = CertificateRefusal;

// The files the rules refuse, by the rule that refuses them; a name ending
// in '*' is a prefix. Everything else in the collection is accepted.
struct Expectation {
  // The star may also stand in the middle: "ocsp/ocsp-army.*-req.der" needs both the text before
  // it and the text after it.
  const char* Pattern;
  CertificateRefusal Refusal;
};
// ExpectedFor takes the first entry that matches, so a narrow name must stand before a wider
// pattern that also covers it. An entry that matches no file fails the test.
const Expectation kRefused[] = {
    // signatureValue BIT STRING with a non-zero unused-bits octet
    {"PKITS_data/certs/BadSignedCACert.crt", R::SignatureValue},
    {"PKITS_data/certs/InvalidDSASignatureTest6EE.crt", R::SignatureValue},
    // a UTCTime of 15 characters
    {"badasn1time.pem", R::TimeFormat},
    // the version INTEGER is 7
    {"custom/invalid_version.pem", R::Version},
    // keyUsage marked critical = FALSE explicitly
    {"ed25519/ed25519-rfc8410.pem", R::CriticalFalse},
    // not certificates: a bare TBSCertificate and OCSP responses (no inner
    // SEQUENCE first), OCSP requests (no INTEGER first), certificate
    // requests (a Name where the algorithm stands), CRLs (a time where the
    // Validity SEQUENCE stands)
    {"cryptography-scts-tbs-precert.der", R::TbsSequence},
    {"ocsp/resp-*", R::TbsSequence},
    {"ocsp/ocsp-army.deps.mil-resp.der", R::TbsSequence},
    {"ocsp/req-*", R::SerialNumber},
    {"ocsp/ocsp-army.*-req.der", R::SerialNumber},
    {"requests/*", R::TbsSignatureAlgorithm},
    {"custom/crl_*", R::Validity},
};

// Only the first star is a wildcard, and it may stand for no characters at all; a second one would
// be compared literally.
bool Matches(const std::string& Pattern, const std::string& Name) {
  const size_t star = Pattern.find('*');
  if (star == std::string::npos) return Pattern == Name;
  const std::string head = Pattern.substr(0, star);
  const std::string tail = Pattern.substr(star + 1);
  // The length test comes first because it keeps head and tail from overlapping in a short name
  // and keeps Name.size() - tail.size() from wrapping below zero. An empty tail, as in
  // "ocsp/req-*", compares zero characters at the end of the name and matches.
  return Name.size() >= head.size() + tail.size() && Name.compare(0, head.size(), head) == 0 &&
         Name.compare(Name.size() - tail.size(), tail.size(), tail) == 0;
}

CertificateRefusal ExpectedFor(const std::string& Name, std::map<std::string, int>& Used) {
  for (const Expectation& e : kRefused) {
    if (Matches(e.Pattern, Name)) {
      // The map creates a missing count as 0, so the first match makes it 1. The caller reads
      // these counts after its loop to find entries that were not needed.
      Used[e.Pattern] += 1;
      return e.Refusal;
    }
  }
  return R::None;
}

TEST(CertificateVectors, EachIsAcceptedOrRefusedByItsRule) {
  const auto folder = X509VectorFolder();
  if (!folder) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  const std::vector<VectorFile> files = LoadX509Vectors(*folder);
  // Without a floor, a folder that loads few or no files would pass the loop below with almost
  // nothing checked.
  ASSERT_GT(files.size(), 500u);
  TestArena pool;
  std::map<std::string, int> used;
  size_t accepted = 0;
  for (const VectorFile& file : files) {
    // The arena is shared by all files. No record outlives its own turn of the loop, so nothing
    // still points into the arena at this reset.
    CertificateArenaReset(pool.arena);
    // An exact-size copy, so that a read past the end is an overflow.
    const std::unique_ptr<UINT8[]> copy(new UINT8[file.Der.size()]);
    std::copy(file.Der.begin(), file.Der.end(), copy.get());
    CertificateRefusal why;
    const ParsedCertificate* cert =
        ParseCertificateExplained(pool.arena, copy.get(), file.Der.size(), &why);
    // This stands before the null check because refused files must be compared too: a listed file
    // must give its own rule, and any other file None. The call also fills the counts that are
    // checked after the loop.
    EXPECT_EQ(why, ExpectedFor(file.Name, used)) << file.Name;
    if (cert == nullptr) continue;
    accepted += 1;
    // The record must span the whole input, so a parser that stopped short of the last byte would
    // be noticed here.
    EXPECT_EQ(cert->CertificateLength, file.Der.size()) << file.Name;
    EXPECT_LE(cert->TbsLength, cert->CertificateLength) << file.Name;
  }
  // Reading a pattern that never matched inserts 0, which fails and prints that pattern.
  for (const Expectation& e : kRefused) EXPECT_GT(used[e.Pattern], 0) << e.Pattern;
  EXPECT_GT(accepted, 450u);
}

// The serial number and the validity of every accepted certificate agree
// with what openssl reads from it.
std::string HexOf(const UINT8* Bytes, size_t Length) {
  // The format follows openssl's serial line, upper-case hex with two digits for each byte: 8A 01
  // gives "8A01".
  std::string hex;
  // Two digits and the terminating null.
  char two[3];
  for (size_t i = 0; i < Length; ++i) {
    std::snprintf(two, sizeof two, "%02X", Bytes[i]);
    hex += two;
  }
  // A serial number of length zero is compared as "00", which is how openssl prints zero.
  return hex.empty() ? "00" : hex;
}

// Converts openssl's ISO 8601 text to seconds since 1970 in UTC. Text that does not hold all six
// numbers, the empty string included, gives 0xFFFFFFFF.
UINT32 SecondsOf(const std::string& Iso) {  // "2030-12-31 08:30:00Z"
  std::tm tm{};
  if (std::sscanf(Iso.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return 0xFFFFFFFF;
  }
  // Tested while tm_year still holds the full year. An unsigned count cannot express a time before
  // 1970, so 0 is the value expected of the record.
  if (tm.tm_year < 1970) return 0;
  // std::tm counts years from 1900 and months from 0, so 2030-12 becomes 130 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would make the result depend on the time zone of the
  // machine.
  return static_cast<UINT32>(timegm(&tm));
}

// Returns the text between "Key=" and the end of that line, or an empty string if the key is
// absent. For "serial=8A01" the value starts at 0 + 6 + 1 = 7.
std::string OpensslField(const std::string& Output, const std::string& Key) {
  const size_t at = Output.find(Key + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + Key.size() + 1;
  // If the last line has no newline, find returns npos; the count is then still larger than the
  // rest, and substr stops at the end of the output.
  return Output.substr(start, Output.find('\n', start) - start);
}

TEST(CertificateVectors, SerialAndValidityAgreeWithOpenssl) {
  const auto folder = X509VectorFolder();
  if (!folder) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
  TestArena pool;
  size_t compared = 0;
  for (const VectorFile& file : LoadX509Vectors(*folder)) {
    if (file.Name.find('#') != std::string::npos) continue;  // one block per file only
    CertificateArenaReset(pool.arena);
    const ParsedCertificate* cert = ParseCertificate(pool.arena, file.Der.data(), file.Der.size());
    if (cert == nullptr) continue;
    // openssl reads the file itself and not file.Der, so it has to be told the encoding.
    const std::string inform = file.Name.ends_with(".pem") ? "PEM" : "DER";
    // The iso_8601 date option produces the layout that SecondsOf scans.
    const std::string out =
        RunOpenssl("x509 -noout -serial -startdate -enddate -dateopt iso_8601 -inform " + inform +
                   " -in '" + (*folder / file.Name).string() + "'");
    const std::string serial = OpensslField(out, "serial");
    // A minus sign could not match in any case, since HexOf prints the bytes without a sign.
    if (serial.empty() || serial[0] == '-') continue;  // unreadable to openssl, or negative
    EXPECT_EQ(HexOf(cert->SerialNumber, cert->SerialNumberLength), serial) << file.Name;
    EXPECT_EQ(cert->NotBefore, SecondsOf(OpensslField(out, "notBefore"))) << file.Name;
    EXPECT_EQ(cert->NotAfter, SecondsOf(OpensslField(out, "notAfter"))) << file.Name;
    compared += 1;
  }
  // Files skipped above are not counted, so this shows that enough comparisons really took place.
  EXPECT_GT(compared, 400u);
}

struct OpensslCase {
  const char* Name;
  // May carry further openssl options after the algorithm, as the EC cases do to choose a curve.
  const char* Key;
  std::string Subject;
  std::vector<std::string> Extensions;
};

// RecordMatchesTheRequest checks lengths, letters and the attribute count of this subject, so a
// change here needs a change there. OU and DC occur twice on purpose of the count: each occurrence
// is a separate attribute.
std::string LongSubject() {
  return "/C=DE/ST=" + std::string(60, 's') + "/L=" + std::string(60, 'l') +
         "/O=" + std::string(64, 'o') + "/OU=" + std::string(64, 'u') +
         "/OU=Second Unit/DC=example/DC=com" + "/emailAddress=" + std::string(60, 'e') +
         "@example.com/CN=" + std::string(64, 'c');
}

// The path length and the key usages are repeated as expected values in RecordMatchesTheRequest.
std::vector<std::string> ManyExtensions() {
  std::string san = "subjectAltName = DNS:a.example.com";
  // With the first name this makes 61 names. Their encodings take 15 + 10 * 19 + 50 * 20 = 1205
  // bytes, so the enclosing lengths need the long form with two octets.
  for (int i = 0; i < 60; ++i) san += ",DNS:host" + std::to_string(i) + ".example.com";
  return {"basicConstraints = critical, CA:TRUE, pathlen:3",
          "keyUsage = critical, digitalSignature, keyCertSign, cRLSign",
          "extendedKeyUsage = codeSigning, serverAuth, clientAuth, emailProtection",
          san,
          "subjectKeyIdentifier = hash",
          "authorityKeyIdentifier = keyid:always",
          "crlDistributionPoints = URI:http://crl.example.com/root.crl",
          "certificatePolicies = 1.2.3.4, 2.23.140.1.2.1",
          "nsComment = \"made for the parser tests\"",
          "1.3.6.1.4.1.311.21.1 = DER:02:01:00"};
}

TEST(CertificateOpenssl, GeneratedCertificatesAreAccepted) {
  if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
  // Both extensions must be in every case's list, because the loop below expects both flags for
  // each certificate.
  const std::vector<std::string> plain = {"basicConstraints = CA:FALSE",
                                          "keyUsage = digitalSignature"};
  const OpensslCase cases[] = {
      {"rsa2048", "rsa:2048", "/CN=PK 2048", plain},
      {"rsa3072", "rsa:3072", "/CN=KEK 3072", plain},
      {"rsa4096", "rsa:4096", "/CN=db 4096", plain},
      {"ec-p256", "ec -pkeyopt ec_paramgen_curve:P-256", "/CN=EC P-256", plain},
      {"ec-p384", "ec -pkeyopt ec_paramgen_curve:P-384", "/CN=EC P-384", plain},
      {"long names", "rsa:2048", LongSubject(), plain},
      {"many extensions", "rsa:2048", "/CN=Many Extensions", ManyExtensions()},
  };
  TestArena pool;
  for (const OpensslCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::optional<Bytes> der = MakeOpensslCertificate(c.Key, c.Subject, c.Extensions);
    ASSERT_TRUE(der.has_value());
    CertificateArenaReset(pool.arena);
    CertificateRefusal why;
    const ParsedCertificate* cert =
        ParseCertificateExplained(pool.arena, der->data(), der->size(), &why);
    ASSERT_NE(cert, nullptr) << static_cast<int>(why);
    // The encoded version number is one less than the name: version 3 is stored as 2.
    EXPECT_EQ(cert->Version, 2u);
    EXPECT_EQ(cert->CertificateLength, der->size());
    EXPECT_NE(cert->ExtensionFlags & CERT_KEY_USAGE_SEEN, 0u);
    EXPECT_NE(cert->ExtensionFlags & CERT_BASIC_CONSTRAINTS_SEEN, 0u);
    EXPECT_NE(FindNameAttribute(cert->Subject, NAME_COMMON_NAME), nullptr);
  }
}

TEST(CertificateOpenssl, RecordMatchesTheRequest) {
  if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
  const std::optional<Bytes> der =
      MakeOpensslCertificate("rsa:2048", LongSubject(), ManyExtensions());
  ASSERT_TRUE(der.has_value());
  TestArena pool;
  const ParsedCertificate* cert = ParseCertificate(pool.arena, der->data(), der->size());
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(std::string(FindNameAttribute(cert->Subject, NAME_COMMON_NAME)), std::string(64, 'c'));
  EXPECT_EQ(std::string(FindNameAttribute(cert->Subject, NAME_ORGANIZATION)), std::string(64, 'o'));
  EXPECT_EQ(std::string(cert->Subject.Email), std::string(60, 'e') + "@example.com");
  // The subject has ten attributes; emailAddress is expected in Subject.Email and is not part of
  // this count.
  EXPECT_EQ(cert->Subject.Count, 9u);  // C, ST, L, O, OU, OU, DC, DC, CN
  // DER encodes TRUE as 0xFF, and the record is expected to hold that value, not 1.
  EXPECT_EQ(cert->Ca, 0xFFu);
  EXPECT_EQ(cert->PathLenConstraint, 3u);
  // X.509 numbers digitalSignature 0, keyCertSign 5 and cRLSign 6, which gives 1 + 32 + 64 = 0x61.
  EXPECT_EQ(cert->KeyUsage, (1u << 0) | (1u << 5) | (1u << 6));
  // Compared for equality, so the other eight requested extensions must not set a flag.
  EXPECT_EQ(cert->ExtensionFlags,
            CERT_KEY_USAGE_SEEN | CERT_BASIC_CONSTRAINTS_SEEN | CERT_PATH_LEN_PRESENT);
  // RSA-2048 subjectPublicKey: SEQUENCE { INTEGER (257 octets), INTEGER e }.
  EXPECT_EQ(cert->PublicKeyLength, 270u);
  // The signature is as long as the modulus, 2048 / 8 = 256 bytes; the unused-bits octet of the
  // BIT STRING is not counted.
  EXPECT_EQ(cert->SignatureValueLength, 256u);
}

}  // namespace
}  // namespace nvar::test
