// ParseCertificate against its acceptance rules: a certificate laid out by
// the independent DER builder, with one part replaced per case.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "auth/parsed_certificate.h"
#include "tests/fixture/case_name.h"
#include "tests/auth/der_builder.h"
#include "tests/auth/test_arena.h"

namespace nvar::test {
namespace {

using R = CertificateRefusal;

// One row of the table: Change edits the default model before it is encoded, and Expected is the
// refusal the parser must report, with None meaning that the certificate is accepted.
struct RuleCase {
  const char* Name;
  std::function<void(CertificateModel&)> Change;
  CertificateRefusal Expected;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RuleCase.
void PrintTo(const RuleCase& C, std::ostream* Out) { PrintCaseLabel(C, Out); }

// Gives the octets as they stand, with no tag or length added, so that a case can spell out an
// encoding that is malformed on purpose.
Der Bytes(std::initializer_list<uint8_t> b) { return Der(b); }

// The values are "v0", "v1" and so on under one attribute type, so the number of attributes is the
// only thing that grows between cases.
Der ManyAttributes(size_t Count, std::initializer_list<uint32_t> Type) {
  Der content;
  for (size_t i = 0; i < Count; ++i) {
    const Der a = Attribute(Type, Utf8("v" + std::to_string(i)));
    content.insert(content.end(), a.begin(), a.end());
  }
  return Tlv(0x30, content);
}

// The octet 0x2A holds the first two components (40 * 1 + 2 = 42), which is why the loop starts at
// 2. Each 0x01 adds one more: a Count of 20 gives 0x2A and 18 further octets.
Der OidOfLength(size_t Count) {
  Der content{0x2A};  // 1.2
  for (size_t i = 2; i < Count; ++i) content.push_back(0x01);
  return Seq({Tlv(0x06, content)});
}

// Each row departs from a certificate that is accepted unchanged (the first row), so a refusal
// comes from the edited part alone. gtest wants distinct test names, so no two rows may end up
// with the same one.
const RuleCase kRules[] = {
    {"version 3 with extensions", [](CertificateModel&) {}, R::None},
    // Versions and what may follow subjectPublicKeyInfo.
    {"version 1 with trailing elements",
     [](CertificateModel& m) {
       // A missing version element means version 1. The last two octets are not even a complete
       // element, so acceptance shows that the tail of a version 1 certificate is not parsed.
       m.Version.clear();
       m.Tail = Concat({Context(3, Seq({})), Integer({1}), Bytes({0xFF, 0xFF})});
     },
     R::None},
    {"version 2 with extensions", [](CertificateModel& m) { m.Version = Context(0, Integer({1})); },
     R::ExtensionsNotV3},
    {"version 2 with unique identifiers",
     [](CertificateModel& m) {
       // Versions are encoded from zero, so INTEGER 1 is version 2. The leading 0 in each
       // identifier is the unused-bits octet of an implicitly tagged BIT STRING.
       m.Version = Context(0, Integer({1}));
       m.Tail = Concat({Context(1, Bytes({0, 1}), false), Context(2, Bytes({0, 2}), false)});
     },
     R::None},
    {"unique identifiers then extensions",
     [](CertificateModel& m) {
       // The parser has to step over [1] and [2] to reach the extensions in [3].
       m.Tail = Concat({Context(1, Bytes({0, 1}), false), Context(2, Bytes({0, 2}), false),
                        ExtensionsTail({})});
     },
     R::None},
    {"version 3 with a universal element after the key",
     [](CertificateModel& m) { m.Tail = Integer({1}); }, R::TrailingElement},
    {"version 3 with another context tag after the key",
     [](CertificateModel& m) {
       // The same INTEGER is refused when it directly follows the key, as in the case above;
       // behind an unknown context element it passes.
       m.Tail = Concat({Context(7, {}), Integer({1})});
     },
     R::None},
    {"version 3 with a high-numbered context tag",
     [](CertificateModel& m) {
       // 0xBF is the context class, constructed, with the tag number in the octets that follow:
       // 0x81 0x00 is 1 * 128 + 0 = 128. The last octet is a length of zero.
       m.Tail = Bytes({0xBF, 0x81, 0x00, 0x00});
     },
     R::None},
    {"version INTEGER 3", [](CertificateModel& m) { m.Version = Context(0, Integer({3})); },
     R::Version},
    {"version INTEGER of two octets",
     [](CertificateModel& m) {
       // The value is still 2, the accepted version 3, but the padded form is refused: the length
       // counts, not just the number.
       m.Version = Context(0, Integer({0, 2}));
     },
     R::Version},
    {"version element with another context tag",
     [](CertificateModel& m) { m.Version = Context(5, Integer({2})); }, R::None},
    // Serial numbers.
    {"serial of 20 octets", [](CertificateModel& m) { m.Serial = Integer(Repeat(0x7F, 20)); },
     R::None},
    {"serial of 21 octets with a leading zero",
     [](CertificateModel& m) {
       // 1 + 20 = 21 content octets. The limit applies before leading zeros are dropped, although
       // the number itself would fit in 20.
       m.Serial = Integer(Concat({Bytes({0}), Repeat(0x7F, 20)}));
     },
     R::SerialNumber},
    {"empty serial", [](CertificateModel& m) { m.Serial = Integer({}); }, R::SerialNumber},
    {"serial with length form 0x85",
     [](CertificateModel& m) {
       // Five length octets, 0 0 0 0 1, give a correct length of 1 for the value 7. The serial is
       // refused for the length form alone.
       m.Serial = Bytes({0x02, 0x85, 0, 0, 0, 0, 1, 7});
     },
     R::SerialNumber},
    // Critical flags and BOOLEANs.
    {"critical extension marked TRUE",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 14}, OctetString({1, 2}), 0xFF)});
     },
     R::None},
    {"critical FALSE written out",
     [](CertificateModel& m) {
       // DER leaves out a field that equals its default, and critical defaults to FALSE. This has
       // a refusal of its own, apart from a malformed BOOLEAN.
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 14}, OctetString({1, 2}), 0x00)});
     },
     R::CriticalFalse},
    {"BOOLEAN 0x01 as critical flag",
     [](CertificateModel& m) {
       // BER takes any non-zero octet as TRUE, DER only 0xFF.
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 14}, OctetString({1, 2}), 0x01)});
     },
     R::Extensions},
    {"BOOLEAN 0x01 as cA",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 19}, Seq({Boolean(0x01)}))});
     },
     R::BasicConstraints},
    {"BOOLEAN 0x01 as an ignored name value",
     [](CertificateModel& m) {
       // The value is checked even under an attribute type that the record has no use for.
       m.Subject = NameOf({Attribute({2, 5, 4, 99}, Boolean(0x01))});
     },
     R::SubjectName},
    {"BOOLEAN of two octets in an ignored extension value",
     [](CertificateModel& m) {
       // Put together by hand to place a two-octet BOOLEAN where the critical flag stands.
       m.Tail =
           ExtensionsTail({Seq({Oid({2, 5, 29, 14}), Tlv(0x01, {0xFF, 0xFF}), OctetString({})})});
     },
     R::Extensions},
    {"extension value not an OCTET STRING",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Seq({Oid({2, 5, 29, 14}), Integer({1})})});
     },
     R::Extensions},
    // Times.
    {"UTCTime with fractional seconds",
     [](CertificateModel& m) {
       // A fraction is refused in UTCTime but accepted in GeneralizedTime, as a case below shows.
       m.Validity = Seq({UtcTime("200101000000.5Z"), GeneralizedTime("20491231235959Z")});
     },
     R::TimeFormat},
    {"UTCTime with a zone offset",
     [](CertificateModel& m) {
       m.Validity = Seq({UtcTime("2001010000+0100"), GeneralizedTime("20491231235959Z")});
     },
     R::TimeFormat},
    {"UTCTime not ending in Z",
     [](CertificateModel& m) {
       // The length of 13 characters is right, so only the last character can cause the refusal.
       m.Validity = Seq({UtcTime("200101000000X"), GeneralizedTime("20491231235959Z")});
     },
     R::TimeFormat},
    {"GeneralizedTime of 14 characters",
     [](CertificateModel& m) {
       // YYYYMMDDHHMMSSZ takes 15 characters; here one digit of the seconds is missing.
       m.Validity = Seq({UtcTime("200101000000Z"), GeneralizedTime("2049123123595Z")});
     },
     R::TimeFormat},
    {"GeneralizedTime with fractional seconds",
     [](CertificateModel& m) {
       m.Validity = Seq({UtcTime("200101000000Z"), GeneralizedTime("20491231235959.123Z")});
     },
     R::None},
    {"time of another string type",
     [](CertificateModel& m) {
       m.Validity = Seq({Utf8("200101000000Z"), UtcTime("200101000000Z")});
     },
     R::TimeFormat},
    {"time of context class",
     [](CertificateModel& m) {
       // UTCTime is universal tag 23. The same number in the context class is not taken for a time
       // at all, hence Validity and not TimeFormat.
       m.Validity = Seq({Context(23, Der{'2'}, false), UtcTime("200101000000Z")});
     },
     R::Validity},
    {"only one time", [](CertificateModel& m) { m.Validity = Seq({UtcTime("200101000000Z")}); },
     R::Validity},
    {"notBefore in 1969",
     [](CertificateModel& m) {
       // A two-digit year of 50 or more belongs to the 1900s, so 69 is 1969 and 30 is 2030. A date
       // before 1970 is no reason to refuse.
       m.Validity = Seq({UtcTime("691231235959Z"), UtcTime("300101000000Z")});
     },
     R::None},
    {"month 13 in 2020",
     [](CertificateModel& m) {
       m.Validity = Seq({UtcTime("201301000000Z"), UtcTime("300101000000Z")});
     },
     R::Date},
    {"month 13 in 1960 reads as time 0",
     [](CertificateModel& m) {
       // Years before 1970 give time 0 without a look at the other fields, so the month that fails
       // for 2020 passes here.
       m.Validity = Seq({GeneralizedTime("19601301000000Z"), UtcTime("300101000000Z")});
     },
     R::None},
    {"second 60 and day 31 of February",
     [](CertificateModel& m) {
       // Fields are checked against fixed ranges and not against the calendar: 31 is a possible
       // day and 60 a possible second, whatever the month.
       m.Validity = Seq({UtcTime("200231235960Z"), UtcTime("300101000000Z")});
     },
     R::None},
    {"hour 24",
     [](CertificateModel& m) {
       m.Validity = Seq({UtcTime("200101240000Z"), UtcTime("300101000000Z")});
     },
     R::Date},
    {"fields without digits read as 0 (day 0 fails)",
     [](CertificateModel& m) {
       // The day "xx" counts as 0, which is out of range, so the refusal is Date and not
       // TimeFormat.
       m.Validity = Seq({UtcTime("2001xx000000Z"), UtcTime("300101000000Z")});
     },
     R::Date},
    {"blanks before digits",
     [](CertificateModel& m) {
       // Still 13 characters: " 1" reads as 1 and " 0" as 0, giving 1 January 2020, midnight.
       m.Validity = Seq({UtcTime("20 1 1 0 0 0Z"), UtcTime("300101000000Z")});
     },
     R::None},
    // Names.
    {"20 recognised attributes",
     [](CertificateModel& m) {
       m.Subject = ManyAttributes(20, {2, 5, 4, 3});
     },
     R::None},
    {"21 recognised attributes",
     [](CertificateModel& m) {
       // One more than the case above, which pins the limit at exactly 20.
       m.Subject = ManyAttributes(21, {2, 5, 4, 3});
     },
     R::NameAttributeCount},
    {"21 unrecognised attributes",
     [](CertificateModel& m) {
       // Attributes of a type the parser does not recognise take no place in the limit of 20.
       m.Subject = ManyAttributes(21, {2, 5, 4, 42});
     },
     R::None},
    {"many emailAddress attributes",
     [](CertificateModel& m) {
       // E-mail addresses are kept apart from the counted attributes, so even 300 of them stay
       // within the limit.
       m.Issuer = ManyAttributes(300, {1, 2, 840, 113549, 1, 9, 1});
     },
     R::None},
    {"empty name", [](CertificateModel& m) { m.Issuer = Seq({}); }, R::None},
    {"name element that is not a SET",
     [](CertificateModel& m) {
       m.Issuer = Seq({Seq({Oid({2, 5, 4, 3}), Utf8("x")})});
     },
     R::IssuerName},
    {"attribute value of context class",
     [](CertificateModel& m) {
       m.Issuer = NameOf({Attribute({2, 5, 4, 3}, Context(0, {}))});
     },
     R::IssuerName},
    {"attribute value larger than the arena",
     [](CertificateModel& m) {
       // Running out of arena is reported as such and not as a bad subject name, although the
       // subject is being read.
       m.Subject = NameOf({Attribute({2, 5, 4, 3}, Utf8(std::string(40000, 'a')))});
     },
     R::PoolExhausted},
    {"attributes that together overflow the arena",
     [](CertificateModel& m) {
       // Each value is smaller than the one in the case above, but the three need 75000 bytes
       // between them: space taken by one attribute is not given back for the next.
       const Der big = Attribute({2, 5, 4, 10}, Utf8(std::string(25000, 'o')));
       m.Subject = Tlv(0x30, Concat({big, big, big}));
     },
     R::PoolExhausted},
    // DER lengths.
    {"length octet 0x80 reads as an empty element",
     [](CertificateModel& m) {
       // In BER 0x80 opens an indefinite length. Here it counts as length 0, so the next element
       // starts right behind it.
       m.Issuer = Bytes({0x30, 0x80});
     },
     R::None},
    {"subject longer than the TBS",
     [](CertificateModel& m) {
       // The length claims 127 octets and only two follow. The key and the tail must go too, or
       // their bytes would fill the claimed length and the subject would no longer overrun the
       // TBS.
       m.Subject = Bytes({0x30, 0x7F, 0x31, 0x00});
       m.PublicKeyInfo.clear();
       m.Tail.clear();
     },
     R::SubjectName},
    // Object identifiers and algorithm identifiers.
    {"algorithm of 20 components", [](CertificateModel& m) { m.TbsAlgorithm = OidOfLength(20); },
     R::None},
    {"algorithm of 21 components", [](CertificateModel& m) { m.TbsAlgorithm = OidOfLength(21); },
     R::TbsSignatureAlgorithm},
    {"identifier cut inside a number",
     [](CertificateModel& m) {
       // 0x86 has its top bit set, which promises another octet of the same number, but the
       // content ends there.
       m.Algorithm = Seq({Bytes({0x06, 0x02, 0x2A, 0x86})});
     },
     R::SignatureAlgorithm},
    {"empty identifier",
     [](CertificateModel& m) {
       m.TbsAlgorithm = Seq({Bytes({0x06, 0x00})});
     },
     R::TbsSignatureAlgorithm},
    // Keys and signatures.
    {"empty subjectPublicKey BIT STRING",
     [](CertificateModel& m) {
       // A BIT STRING needs at least the octet that gives its number of unused bits.
       m.PublicKeyInfo = Seq({AlgorithmId({1, 2, 840, 10045, 2, 1}), Bytes({0x03, 0x00})});
     },
     R::SubjectPublicKeyInfo},
    {"subjectPublicKey with unused bits",
     [](CertificateModel& m) {
       // 0xF8 is 11111000, so the three unused bits are zero as DER demands. A signature, unlike a
       // key, is refused for having unused bits at all.
       m.PublicKeyInfo = Seq({AlgorithmId({1, 2, 840, 10045, 2, 1}), BitString(3, {0xF8})});
     },
     R::None},
    {"signature with unused bits", [](CertificateModel& m) { m.Signature = BitString(1, {0x80}); },
     R::SignatureValue},
    {"empty signature BIT STRING",
     [](CertificateModel& m) {
       m.Signature = Bytes({0x03, 0x00});
     },
     R::SignatureValue},
    {"signature as OCTET STRING",
     [](CertificateModel& m) {
       // The content would be a proper BIT STRING, no unused bits and one octet; only the tag is
       // wrong.
       m.Signature = OctetString({0, 1});
     },
     R::SignatureValue},
    {"bytes after the certificate", [](CertificateModel& m) { m.After = Repeat(0xEE, 9); },
     R::None},
    // keyUsage and basicConstraints.
    {"keyUsage not a BIT STRING",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 15}, Integer({1}))});
     },
     R::KeyUsage},
    {"empty keyUsage BIT STRING",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 15}, Bytes({0x03, 0x00}))});
     },
     R::KeyUsage},
    {"basicConstraints not a SEQUENCE",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 19}, Integer({1}))});
     },
     R::BasicConstraints},
    {"basicConstraints with an OCTET STRING field",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 19}, Seq({OctetString({1})}))});
     },
     R::BasicConstraints},
    {"basicConstraints with a context field",
     [](CertificateModel& m) {
       m.Tail = ExtensionsTail({Extension({2, 5, 29, 19}, Seq({Context(0, {})}))});
     },
     R::BasicConstraints},
};

// Carries no state of its own; every case builds a fresh model and arena in the test body.
class CertificateRules : public testing::TestWithParam<RuleCase> {};

TEST_P(CertificateRules, AcceptOrRefuseByTheRule) {
  CertificateModel model;
  GetParam().Change(model);
  const Der der = model.Build();
  TestArena pool;
  // Left unset on purpose of the check below: the parser has to write a reason on success as well,
  // namely None.
  CertificateRefusal why;
  const ParsedCertificate* cert =
      ParseCertificateExplained(pool.arena, der.data(), der.size(), &why);
  EXPECT_EQ(why, GetParam().Expected);
  // The pointer and the reason must agree, so a refusal may not hand out a record.
  EXPECT_EQ(cert != nullptr, GetParam().Expected == R::None);
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateRules, testing::ValuesIn(kRules), CaseName<RuleCase>);

TEST(CertificateRules, OuterStructure) {
  const Der good = CertificateModel{}.Build();
  TestArena pool;
  // Resets the arena first, so that no call can fail for space an earlier one used up.
  auto refusal = [&](const Der& der) {
    CertificateArenaReset(pool.arena);
    CertificateRefusal why;
    ParseCertificateExplained(pool.arena, der.data(), der.size(), &why);
    return why;
  };
  Der set = good;
  // Turns the outer SEQUENCE tag 0x30 into SET and leaves all lengths intact.
  set[0] = 0x31;
  EXPECT_EQ(refusal(set), R::CertificateSequence);
  // With the last byte gone, the outer length reaches one byte past the input.
  EXPECT_EQ(refusal(Der(good.begin(), good.end() - 1)), R::CertificateSequence);
  EXPECT_EQ(refusal({}), R::CertificateSequence);
  EXPECT_EQ(ParseCertificate(pool.arena, nullptr, 100), nullptr);
  CertificateModel model;
  // The outer SEQUENCE is sound and its first element is a SET, so the refusal moves one level in.
  const Der tbsAsSet = Tlv(0x30, Concat({Tlv(0x31, {}), model.Algorithm, model.Signature}));
  EXPECT_EQ(refusal(tbsAsSet), R::TbsSequence);
  EXPECT_EQ(ParseCertificate(nullptr, good.data(), good.size()), nullptr);
}

// Every prefix and every one-byte corruption of a certificate is judged
// without reading outside it (the sanitizer build watches the reads; the
// copy is exactly as long as the prefix).
TEST(CertificateRules, PrefixesAndCorruptionsStayInBounds) {
  CertificateModel model;
  // Both extensions are present so that the cuts and flips also reach the code that reads
  // basicConstraints and keyUsage.
  model.Tail = ExtensionsTail({Extension({2, 5, 29, 19}, Seq({Boolean(0xFF), Integer({3})}), 0xFF),
                               Extension({2, 5, 29, 15}, BitString(1, {0x86}))});
  const Der good = model.Build();
  TestArena pool;
  // Stops short of the full size. The model has nothing behind the certificate, so every prefix
  // lacks a part of it and must be refused.
  for (size_t length = 0; length < good.size(); ++length) {
    CertificateArenaReset(pool.arena);
    const Der prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(ParseCertificate(pool.arena, prefix.data(), prefix.size()), nullptr) << length;
  }
  for (size_t at = 0; at < good.size(); ++at) {
    // Changes the lowest bit, the highest bit (class, long length or continuation, depending on
    // the octet) and all bits.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      CertificateArenaReset(pool.arena);
      Der bad = good;
      bad[at] ^= flip;
      // The result is not checked, since a flip in a place such as the signature bits may leave an
      // acceptable certificate.
      ParseCertificate(pool.arena, bad.data(), bad.size());
    }
  }
}

TEST(CertificateRecord, HoldsWhatTheCertificateSays) {
  CertificateModel model;
  // The two leading zeros are dropped, which leaves the two octets 8A 01 expected below.
  model.Serial = Integer({0x00, 0x00, 0x8A, 0x01});
  // Six attributes, of which the two e-mail addresses are not counted, so Count is 4. Of the two
  // addresses the later one is kept, and the two-byte BMPString units come out as "AB".
  model.Issuer = NameOf({Attribute({2, 5, 4, 6}, Tlv(0x13, {'D', 'E'})),
                         Attribute({2, 5, 4, 10}, Tlv(0x1E, {0, 'A', 0, 'B'})),  // BMPString
                         Attribute({0, 9, 2342, 19200300, 100, 1, 25}, Tlv(0x16, {'d', 'c'})),
                         Attribute({1, 2, 840, 113549, 1, 9, 1}, Tlv(0x16, {'a', '@', 'b'})),
                         Attribute({1, 2, 840, 113549, 1, 9, 1}, Tlv(0x16, {'c', '@', 'd'})),
                         CommonName("Root")});
  model.Validity = Seq({UtcTime("500101000000Z"), GeneralizedTime("20491231235959Z")});
  // The path length has five octets, 2^32 + 5, of which the low 32 bits leave 5. The keyUsage
  // octets 0x84 0x80 set bits 0, 5 and 8, counted from the top bit of the first octet.
  model.Tail = ExtensionsTail({
      Extension({2, 5, 29, 15, 7}, BitString(1, {0x84, 0x80})),  // identifier prefix matches
      Extension({2, 5, 29, 19}, Seq({Boolean(0xFF), Integer({0x01, 0x00, 0x00, 0x00, 0x05})}),
                0xFF),
  });
  model.After = Repeat(0, 5);
  const Der der = model.Build();
  TestArena pool;
  const ParsedCertificate* cert = ParseCertificate(pool.arena, der.data(), der.size());
  ASSERT_NE(cert, nullptr);
  // The encoded value is kept as it is, so 2 stands for version 3.
  EXPECT_EQ(cert->Version, 2u);
  ASSERT_EQ(cert->SerialNumberLength, 2u);
  EXPECT_EQ(cert->SerialNumber[0], 0x8A);
  EXPECT_EQ(cert->SerialNumber[1], 0x01);
  EXPECT_EQ(cert->NotBefore, 0u);          // 1950
  EXPECT_EQ(cert->NotAfter, 2524607999u);  // 2049-12-31 23:59:59
  EXPECT_EQ(cert->Issuer.Count, 4u);
  EXPECT_STREQ(FindNameAttribute(cert->Issuer, NAME_COUNTRY), "DE");
  EXPECT_STREQ(FindNameAttribute(cert->Issuer, NAME_ORGANIZATION), "AB");
  EXPECT_STREQ(FindNameAttribute(cert->Issuer, NAME_DOMAIN_COMPONENT), "dc");
  EXPECT_STREQ(FindNameAttribute(cert->Issuer, NAME_COMMON_NAME), "Root");
  EXPECT_STREQ(cert->Issuer.Email, "c@d");
  EXPECT_STREQ(FindNameAttribute(cert->Subject, NAME_COMMON_NAME), "Test Leaf");
  EXPECT_EQ(FindNameAttribute(cert->Subject, NAME_LOCALITY), nullptr);
  // Bit n of the BIT STRING becomes 1 << n: 1 + 0x20 + 0x100 = 0x121.
  EXPECT_EQ(cert->KeyUsage, 0x0101u | 0x20u);  // bits 0, 5 and 8
  EXPECT_EQ(cert->ExtensionFlags,
            CERT_KEY_USAGE_SEEN | CERT_BASIC_CONSTRAINTS_SEEN | CERT_PATH_LEN_PRESENT);
  // The BOOLEAN's octet is kept as read, so a true cA is 0xFF and not 1.
  EXPECT_EQ(cert->Ca, 0xFFu);
  EXPECT_EQ(cert->PathLenConstraint, 5u);  // truncated to 32 bits
  EXPECT_EQ(cert->CertificateStart, der.data());
  // The five bytes behind the certificate do not count towards its length.
  EXPECT_EQ(cert->CertificateLength, der.size() - 5);
  const Der tbs = model.Tbs();
  // The TBS starts behind the outer tag (one octet) and the outer length, whose own size depends
  // on how much content it covers.
  const size_t outerContent = tbs.size() + model.Algorithm.size() + model.Signature.size();
  EXPECT_EQ(cert->TbsStart, der.data() + 1 + DerLength(outerContent).size());
  EXPECT_EQ(cert->TbsLength, tbs.size());
  EXPECT_EQ(cert->PublicKeyLength, 270u);
  EXPECT_EQ(cert->SignatureValueLength, 256u);
  EXPECT_EQ(cert->SignatureValue[0], 0xA5);
  const UINT32 rsaSha256[] = {1, 2, 840, 113549, 1, 1, 11};
  EXPECT_TRUE(ObjectIdEquals(cert->SignatureAlgorithm, rsaSha256, 7));
  EXPECT_TRUE(ObjectIdEquals(cert->TbsSignatureAlgorithm, rsaSha256, 7));
}

TEST(CertificateRecord, BasicConstraintsForms) {
  struct Form {
    Der Value;
    UINT32 Flags;
    UINT32 Ca;
    UINT32 PathLen;
  };
  // A path length of 0 is ambiguous without the flag: the empty INTEGER in the last row sets it,
  // while a missing field does not. A cA of FALSE written out is accepted, unlike a critical flag
  // of FALSE.
  const Form forms[] = {
      {Seq({}), CERT_BASIC_CONSTRAINTS_SEEN, 0, 0},
      {Seq({Boolean(0xFF)}), CERT_BASIC_CONSTRAINTS_SEEN, 0xFF, 0},
      {Seq({Boolean(0x00)}), CERT_BASIC_CONSTRAINTS_SEEN, 0, 0},
      {Seq({Integer({7})}), CERT_BASIC_CONSTRAINTS_SEEN | CERT_PATH_LEN_PRESENT, 0, 7},
      {Seq({Boolean(0xFF), Integer({})}), CERT_BASIC_CONSTRAINTS_SEEN | CERT_PATH_LEN_PRESENT, 0xFF,
       0},
  };
  for (const Form& form : forms) {
    CertificateModel model;
    model.Tail = ExtensionsTail({Extension({2, 5, 29, 19}, form.Value)});
    const Der der = model.Build();
    TestArena pool;
    const ParsedCertificate* cert = ParseCertificate(pool.arena, der.data(), der.size());
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->ExtensionFlags, form.Flags);
    EXPECT_EQ(cert->Ca, form.Ca);
    EXPECT_EQ(cert->PathLenConstraint, form.PathLen);
  }
}

}  // namespace
}  // namespace nvar::test
