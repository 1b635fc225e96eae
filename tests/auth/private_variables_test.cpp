// Time-based variables outside the key databases: private variables stay
// bound to the signer that created them; the OS recovery variables are
// verified against dbr, KEK and PK; the count-based form only deletes.
#include <gtest/gtest.h>

#include "nvar/nvar_record_layout.h"
#include "tests/auth/secure_boot_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
constexpr uint32_t kAuth = 0x27;

ByteVector Sign(const std::u16string& Name, uint32_t Attributes, const ByteVector& Time,
                const ByteVector& Payload, const std::string& Signer,
                const std::string& Digest = "sha256") {
  return Keys().Kit.SignRaw(Name, kGuidA, Attributes, Time, Payload, Signer, Digest);
}

TEST(PrivateVariables, StayBoundToTheirFirstSigner) {
  SecureBootEnv sb;
  ASSERT_EQ(sb.Set(u"Owned", kGuidA, kAuth, Sign(u"Owned", kAuth, EfiTime(2030, 1, 1), {1}, "db")),
            EFI_SUCCESS);
  const ByteVector flash = sb.FlashBytes();
  // Another signer cannot update or delete it.
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, kAuth, Sign(u"Owned", kAuth, EfiTime(2030, 1, 2), {2}, "other")),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, 0, Sign(u"Owned", 0x20, EfiTime(2030, 1, 2), {}, "other")),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(sb.FlashBytes(), flash);
  // The owner can, also with another digest algorithm.
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, kAuth,
                   Sign(u"Owned", kAuth, EfiTime(2030, 1, 3), {3}, "db", "sha384")),
            EFI_SUCCESS);
  EXPECT_EQ(sb.Get(u"Owned", kGuidA), ByteVector({3}));
  // A delete with attributes 0 is signed over the variable's own attribute.
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, 0, Sign(u"Owned", 0x20, EfiTime(2030, 1, 4), {}, "db")),
            EFI_SUCCESS);
  EFI_STATUS status = EFI_SUCCESS;
  sb.Get(u"Owned", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST(PrivateVariables, NeedASignatureAndAValidTime) {
  SecureBootEnv sb;  // Setup mode: private variables are verified all the same
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, kAuth, Sign(u"Owned", kAuth, EfiTime(2030, 1, 1), {1}, "")),
            EFI_SECURITY_VIOLATION);
  // A zero timestamp creates it with time 0; the next write needs a date.
  ASSERT_EQ(sb.Set(u"Owned", kGuidA, kAuth, Sign(u"Owned", kAuth, ByteVector(16, 0), {1}, "db")),
            EFI_SUCCESS);
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, kAuth, Sign(u"Owned", kAuth, ByteVector(16, 0), {2}, "db")),
            EFI_SECURITY_VIOLATION);
  ByteVector month13 = EfiTime(2030, 13, 1);
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, kAuth, Sign(u"Owned", kAuth, month13, {2}, "db")),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, kAuth, Sign(u"Owned", kAuth, EfiTime(1970, 1, 1, 0, 0, 1), {2}, "db")),
            EFI_SUCCESS);
  // Dropping the attribute of an authenticated variable is refused.
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, 0x7, {9}), EFI_SECURITY_VIOLATION);
  // The count-based form is never accepted for a write.
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, 0x17, {9}), EFI_UNSUPPORTED);
  EXPECT_EQ(sb.Get(u"Owned", kGuidA), ByteVector({2}));
}

TEST(PrivateVariables, OsRecoveryVariablesNeedDbrKekOrPk) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  // dbr holds the "other" certificate.
  ASSERT_EQ(sb.Set(u"dbr", EFI_IMAGE_SECURITY_DATABASE_GUID, kKeyAttrs,
                   k.Kit.SignRaw(u"dbr", EFI_IMAGE_SECURITY_DATABASE_GUID, kKeyAttrs,
                                 EfiTime(2030, 2, 1), k.OtherEsl, "KEK")),
            EFI_SUCCESS);
  struct Case {
    std::u16string Name;
    std::string Signer;
    uint32_t Attributes;
    EFI_STATUS Expected;
  };
  const Case cases[] = {
      {u"OsRecovery0001", "kekleaf", kAuth, EFI_SUCCESS},           // chains to the KEK
      {u"OsRecovery0002", "other", kAuth, EFI_SUCCESS},             // in dbr
      {u"OsRecovery0003", "PK", kAuth, EFI_SUCCESS},
      {u"OsRecovery0004", "db", kAuth, EFI_SECURITY_VIOLATION},     // db does not count
      {u"OsRecovery0005", "PK", 0x26, EFI_INVALID_PARAMETER},       // must be non-volatile
      {u"OsRecovery00a1", "db", kAuth, EFI_SUCCESS},                // lower case: private
      {u"OsRecovery00001", "db", kAuth, EFI_SUCCESS},               // five digits: private
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sb.Set(c.Name, kGuidA, c.Attributes,
                     Sign(c.Name, c.Attributes, EfiTime(2030, 3, 1), {7}, c.Signer)),
              c.Expected)
        << std::string(c.Name.begin(), c.Name.end());
  }
}

TEST(PrivateVariables, CountBasedVariablesAreOnlyDeletedByTheirKey) {
  SharedKeys& k = Keys();
  k.Kit.MakeRoot("counted", "/CN=Counted/");
  const ByteVector digest = k.Kit.ModulusDigest("counted");
  fixture::RecordPlan counted = fixture::Var(u"Counted", kGuidA, {5, 5});
  counted.Authenticated = true;
  fixture::ExtensionPlan ext;
  ext.Flags = NVAR_EXT_COUNT_AUTH;
  ext.Body = {4, 0, 0, 0, 0, 0, 0, 0};  // monotonic count 4
  ext.Body.insert(ext.Body.end(), digest.begin(), digest.end());
  counted.Extension = ext;
  SecureBootEnv sb(Provision{.Extra = {counted}});
  ASSERT_EQ(sb.Get(u"Counted", kGuidA), ByteVector({5, 5}));

  k.Kit.MakeRoot("stranger", "/CN=Stranger/");
  EXPECT_EQ(sb.Set(u"Counted", kGuidA, 0, k.Kit.CountWrite("stranger", 5, {})),
            EFI_SECURITY_VIOLATION);                                   // another key
  EXPECT_EQ(sb.Set(u"Counted", kGuidA, 0, k.Kit.CountWrite("counted", 4, {})),
            EFI_SECURITY_VIOLATION);                                   // count not greater
  ByteVector tampered = k.Kit.CountWrite("counted", 6, {1});
  tampered.back() ^= 1;
  EXPECT_EQ(sb.Set(u"Counted", kGuidA, 0, tampered), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(sb.Set(u"Counted", kGuidA, 0, ByteVector(559, 0)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(sb.Set(u"Counted", kGuidA, 0x7, {1}), EFI_SECURITY_VIOLATION);  // drops the attribute
  EXPECT_EQ(sb.Get(u"Counted", kGuidA), ByteVector({5, 5}));
  EXPECT_EQ(sb.Set(u"Counted", kGuidA, 0, k.Kit.CountWrite("counted", 5, {})), EFI_SUCCESS);
  EFI_STATUS status = EFI_SUCCESS;
  sb.Get(u"Counted", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

}  // namespace
}  // namespace nvar::test
