// The signature service as start-up finds it: missing, installed later, or
// failing one call of a write; and a power cut in the middle of a key
// database update.
#include <gtest/gtest.h>

#include "tests/auth/secure_boot_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
const EFI_GUID& kSecurity = EFI_IMAGE_SECURITY_DATABASE_GUID;

ByteVector SignedDb(int Minute, const std::string& Signer = "PK") {
  return Keys().Kit.SignList("db", Signer, Keys().DbEslPath, Stamp(Minute));
}
ByteVector SignedPrivate(int Day) {
  return Keys().Kit.SignRaw(u"Owned", kGuidA, 0x27, EfiTime(2030, 1, Day), {1}, "db");
}

TEST(SignatureService, MissingServiceRefusesEveryAuthenticatedWrite) {
  host::HostPlatformOptions options;
  options.SignatureService = host::SignatureServiceInstall::Never;
  SecureBootEnv sb({}, options);
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, SignedDb(1)), EFI_UNSUPPORTED);
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, 0x27, SignedPrivate(1)), EFI_UNSUPPORTED);
  EXPECT_EQ(sb.Set(u"Plain", kGuidA, kNvBs, {1}), EFI_SUCCESS);
}

TEST(SignatureService, WithoutVendorKeysNvStartUpDoesNotLookForIt) {
  SecureBootEnv sb(Provision{.VendorKeysNv = false});
  EXPECT_TRUE(sb.env->platform.SignatureServiceInstalled());
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, SignedDb(1)), EFI_UNSUPPORTED);
}

TEST(SignatureService, ServiceInstalledLaterIsFoundByTheNotification) {
  host::HostPlatformOptions options;
  options.SignatureService = host::SignatureServiceInstall::Later;
  SecureBootEnv sb({}, options);
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, 0x27, SignedPrivate(1)), EFI_UNSUPPORTED);
  sb.env->platform.InstallSignatureService();
  EXPECT_EQ(sb.Set(u"Owned", kGuidA, 0x27, SignedPrivate(2)), EFI_SUCCESS);
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, SignedDb(1)), EFI_SUCCESS);
}

TEST(SignatureService, AFailingCallOfAnyStepLeavesTheStoreUnchanged) {
  SecureBootEnv sb;
  sb.EnrolAll();
  const ByteVector update = Keys().Kit.SignList("db", "KEK", Keys().OtherEslPath, Stamp(30), true);
  int failures = 0;
  for (UINT64 n = 1; n < 64; ++n) {
    const ByteVector flash = sb.FlashBytes();
    sb.env->platform.Signatures().FailCall(n);
    const EFI_STATUS status = sb.Set(u"db", kSecurity, kKeyAttrs | 0x40, update);
    sb.env->platform.Signatures().FailCall(0);
    if (status == EFI_SUCCESS) break;
    ++failures;
    EXPECT_EQ(status, EFI_SECURITY_VIOLATION) << "call " << n;
    EXPECT_EQ(sb.FlashBytes(), flash) << "call " << n;
  }
  // The digest algorithm, the hash and the chain checks of the KEK and the
  // PK fallback: every one of them was made to fail once.
  EXPECT_GE(failures, 3);
  ByteVector both = Keys().DbEsl;
  both.insert(both.end(), Keys().OtherEsl.begin(), Keys().OtherEsl.end());
  EXPECT_EQ(sb.Get(u"db", kSecurity), both);
}

TEST(SignatureService, PowerCutDuringAKeyUpdateBootsToTheOldOrTheNewDatabase) {
  SharedKeys& k = Keys();
  ByteVector bigger = k.DbEsl;
  bigger.insert(bigger.end(), k.OtherEsl.begin(), k.OtherEsl.end());
  bigger.insert(bigger.end(), k.KekEsl.begin(), k.KekEsl.end());
  const std::string biggerPath = k.Kit.Save("bigger.esl", bigger);
  const ByteVector update = k.Kit.SignList("db", "KEK", biggerPath, Stamp(40));

  SecureBootEnv base;
  base.EnrolAll();
  // Fill the store so that the update needs a reclaim into the other area.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(base.Set(u"Fill" + std::u16string(1, char16_t(u'A' + i)), kGuidA, kNvBs,
                       ByteVector(1200, static_cast<uint8_t>(i))),
              EFI_SUCCESS);
  }
  const ByteVector start = base.FlashBytes();
  const ByteVector oldDb = base.Get(u"db", kSecurity);
  base.env.reset();

  UINT64 operations = 0;
  {
    SecureBootEnv probe;
    probe.env.reset();
    probe.flash.Place(0, start);
    probe.Boot();
    const UINT64 before = probe.flash.Operations();
    ASSERT_EQ(probe.Set(u"db", kSecurity, kKeyAttrs, update), EFI_SUCCESS);
    operations = probe.flash.Operations() - before;
  }
  ASSERT_GT(operations, 2u);
  for (UINT64 cut = 1; cut <= operations; ++cut) {
    for (UINTN prefix : {UINTN(0), UINTN(40)}) {
      SecureBootEnv sb;
      sb.env.reset();
      sb.flash.Place(0, start);
      sb.Boot();
      sb.flash.CutPowerAtOperation(cut, prefix);
      sb.Set(u"db", kSecurity, kKeyAttrs, update);
      sb.env.reset();
      sb.flash.PowerOn();
      sb.Boot();
      const ByteVector db = sb.Get(u"db", kSecurity);
      EXPECT_TRUE(db == oldDb || db == bigger) << "cut at operation " << cut << "/" << prefix;
      EXPECT_EQ(sb.Get(u"PK", EFI_GLOBAL_VARIABLE), k.PkEsl);
      EXPECT_EQ(sb.Byte(u"SecureBoot", EFI_GLOBAL_VARIABLE), 1);
    }
  }
}

}  // namespace
}  // namespace nvar::test
