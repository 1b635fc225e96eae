// The signature service as start-up finds it: missing, installed later, or
// failing one call of a write; and a power cut in the middle of a key
// database update.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
  // Garbage the reclaim can drop, then the store filled so far that the
  // update no longer fits behind the last record.
  ASSERT_EQ(base.Set(u"Garbage", kGuidA, kNvBs, ByteVector(8000, 0x77)), EFI_SUCCESS);
  ASSERT_EQ(base.Set(u"Garbage", kGuidA, 0, {}), EFI_SUCCESS);
  for (int i = 0;; ++i) {
    const UINT64 remaining = base.env->client.QueryVariableInfo(kNvBs).RemainingStorageSize;
    if (remaining < 2000) break;
    const size_t size = std::min<UINT64>(remaining - 1500, 1200);
    const std::u16string name = {u'F', char16_t(u'A' + i % 26), char16_t(u'a' + i / 26)};
    ASSERT_EQ(base.Set(name, kGuidA, kNvBs, ByteVector(size, static_cast<uint8_t>(i))), EFI_SUCCESS);
  }
  const ByteVector start = base.FlashBytes();
  const ByteVector oldDb = base.Get(u"db", kSecurity);
  base.env.reset();

  UINT64 operations = 0, programmed = 0;
  {
    SecureBootEnv probe;
    probe.env.reset();
    probe.flash.Place(0, start);
    probe.Boot();
    const UINT64 before = probe.flash.Operations();
    const UINT64 bytes = probe.flash.ProgrammedBytes();
    ASSERT_EQ(probe.Set(u"db", kSecurity, kKeyAttrs, update), EFI_SUCCESS);
    operations = probe.flash.Operations() - before;
    programmed = probe.flash.ProgrammedBytes() - bytes;
    // A reclaim: the whole store is written again into the other area.
    ASSERT_GT(programmed, kAuthArea / 2);
  }
  // Cut at every flash operation (nothing or a part of it programmed) and
  // at byte counts across the whole rewrite.
  std::vector<std::function<void(host::NorFlash&)>> cuts;
  for (UINT64 op = 1; op <= operations; ++op) {
    for (UINTN prefix : {UINTN(0), UINTN(40)}) {
      cuts.push_back([op, prefix](host::NorFlash& f) { f.CutPowerAtOperation(op, prefix); });
    }
  }
  for (UINT64 b = 0; b < programmed; b += programmed / 24 + 1) {
    cuts.push_back([b](host::NorFlash& f) { f.CutPowerAfterBytes(b); });
  }
  for (size_t i = 0; i < cuts.size(); ++i) {
    SecureBootEnv sb;
    sb.env.reset();
    sb.flash.Place(0, start);
    sb.Boot();
    cuts[i](sb.flash);
    sb.Set(u"db", kSecurity, kKeyAttrs, update);
    sb.env.reset();
    sb.flash.PowerOn();
    sb.Boot();
    const ByteVector db = sb.Get(u"db", kSecurity);
    EXPECT_TRUE(db == oldDb || db == bigger) << "cut " << i;
    EXPECT_EQ(sb.Get(u"PK", EFI_GLOBAL_VARIABLE), k.PkEsl) << "cut " << i;
    EXPECT_EQ(sb.Get(u"KEK", EFI_GLOBAL_VARIABLE), k.KekEsl) << "cut " << i;
    EXPECT_EQ(sb.Byte(u"SecureBoot", EFI_GLOBAL_VARIABLE), 1) << "cut " << i;
    EXPECT_EQ(sb.flash.BitSetViolations(), 0u) << "cut " << i;
  }
}

}  // namespace
}  // namespace nvar::test
