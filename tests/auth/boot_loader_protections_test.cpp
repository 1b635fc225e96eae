// What code running after ready-to-boot (a boot loader) and the operating
// system can no longer do to the Secure Boot keys: use the key-management
// override, give itself the "SystemAccess" grant, take the factory's
// "DremFtmSecureBootSetup" path; and what no caller can do in Setup mode:
// enrol a platform key that cannot verify.
#include <gtest/gtest.h>

#include "nvar/auth_guids.h"
#include "nvar/secure_boot_guids.h"
#include "tests/auth/secure_boot_env.h"
#include "tests/auth/signature_list_builder.h"

namespace nvar::test {
namespace {

const EFI_GUID& kGlobal = EFI_GLOBAL_VARIABLE;
const EFI_GUID& kSecurity = EFI_IMAGE_SECURITY_DATABASE_GUID;
const ByteVector kOverride = {1, 1, 1, 1, 4, 4, 4};  // byte 1: the override

enum class Phase { ReadyToBoot, ExitBootServices };

void EndPreBoot(SecureBootEnv& Sb, Phase P) {
  Sb.env->platform.SignalReadyToLock();
  Sb.env->platform.SignalReadyToBoot();
  if (P == Phase::ExitBootServices) Sb.env->platform.SignalExitBootServices();
}

// The platform granted key management and asked for the override during
// the pre-boot phase; from ready-to-boot on no key changes without a
// valid signature.
TEST(BootLoaderProtections, KeyOverrideEndsWithThePreBootPhase) {
  SharedKeys& k = Keys();
  struct Case {
    const char* What;
    std::u16string Name;
    const EFI_GUID* Guid;
    uint32_t Attributes;
    Phase When;
    ByteVector Data;
  };
  const ByteVector emptyPk = k.Kit.SignRaw(u"PK", kGlobal, kKeyAttrs, EfiTime(2031, 1, 1), {}, "");
  const Case cases[] = {
      {"db replaced, signed by an unknown key", u"db", &kSecurity, kKeyAttrs, Phase::ReadyToBoot,
       k.Kit.SignRaw(u"db", kSecurity, kKeyAttrs, EfiTime(2031, 1, 1), k.OtherEsl, "other")},
      {"KEK appended, unsigned", u"KEK", &kGlobal, kKeyAttrs | 0x40, Phase::ReadyToBoot,
       k.Kit.SignRaw(u"KEK", kGlobal, kKeyAttrs | 0x40, EfiTime(2031, 1, 1), k.OtherEsl, "")},
      {"PK deleted, unsigned", u"PK", &kGlobal, kKeyAttrs, Phase::ReadyToBoot, emptyPk},
      {"PK deleted, unsigned, boot services ended", u"PK", &kGlobal, kKeyAttrs,
       Phase::ExitBootServices, emptyPk},
  };
  for (const Case& c : cases) {
    SecureBootEnv sb;
    sb.EnrolAll();
    ASSERT_EQ(sb.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, kBs, {0}), EFI_SUCCESS);
    ASSERT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kBs, kOverride), EFI_SUCCESS);
    EndPreBoot(sb, c.When);
    const ByteVector flash = sb.FlashBytes();
    EXPECT_EQ(sb.Set(c.Name, *c.Guid, c.Attributes, c.Data), EFI_SECURITY_VIOLATION) << c.What;
    EXPECT_EQ(sb.FlashBytes(), flash) << c.What;
    EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 0) << c.What;
    EXPECT_EQ(sb.Byte(u"VendorKeysNv", VENDOR_KEYS_NV_GUID), 1) << c.What;
  }
}

// A boot loader's attempt in three writes, as `nvar import --phase locked`
// sends it: give itself the grant, ask for the override, replace db.
TEST(BootLoaderProtections, SystemAccessCannotBeGivenAfterThePreBootPhase) {
  SecureBootEnv sb;
  sb.EnrolAll();
  const ByteVector db = sb.Get(u"db", kSecurity);
  EndPreBoot(sb, Phase::ReadyToBoot);
  EXPECT_EQ(sb.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, kBs, {0}), EFI_WRITE_PROTECTED);
  EFI_STATUS status = EFI_SUCCESS;
  sb.Get(u"SystemAccess", SYSTEM_ACCESS_GUID, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kBs, {1, 1, 1, 1, 4, 4, 4}),
            EFI_WRITE_PROTECTED);
  SharedKeys& k = Keys();
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs,
                   k.Kit.SignList("db", "other", k.OtherEslPath, Stamp(20))),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(sb.Get(u"db", kSecurity), db);
  EXPECT_EQ(sb.Byte(u"VendorKeysNv", VENDOR_KEYS_NV_GUID), 1);
}

// In Setup mode (no signature needed) a "PK" that is not exactly one
// parsable X.509 certificate is refused and the platform stays in Setup
// mode with Secure Boot off.
TEST(BootLoaderProtections, PlatformKeyMustBeOneX509Certificate) {
  SharedKeys& k = Keys();
  const ListBytes certificate = k.Kit.Der("PK");
  const ListBytes junk(certificate.size(), 0x5A);
  const ListBytes rsaKey(256, 0xC3);
  ListBytes tail = k.PkEsl;
  tail.insert(tail.end(), {0, 0, 0, 0});
  struct Case {
    const char* What;
    ListBytes Payload;
  };
  const Case cases[] = {
      {"SHA-256 hash list", Sha256List({FakeHash(1)}, kOwnerA)},
      {"RSA-2048 key", SignatureList({.Type = EFI_CERT_RSA2048_GUID, .Entries = {{kOwnerA, rsaKey}}})},
      {"two certificates", SignatureList({.Type = EFI_CERT_X509_GUID,
                                          .Entries = {{kOwnerA, certificate}, {kOwnerB, certificate}}})},
      {"certificate and a junk entry",
       SignatureList({.Type = EFI_CERT_X509_GUID, .Entries = {{kOwnerA, certificate}, {kOwnerA, junk}}})},
      {"certificate and bytes behind the list", tail},
  };
  for (const Case& c : cases) {
    SecureBootEnv sb;
    const ByteVector write = k.Kit.SignRaw(u"PK", kGlobal, kKeyAttrs, EfiTime(2030, 1, 1), c.Payload, "");
    EXPECT_EQ(sb.Set(u"PK", kGlobal, kKeyAttrs, write), EFI_INVALID_PARAMETER) << c.What;
    EFI_STATUS status = EFI_SUCCESS;
    sb.Get(u"PK", kGlobal, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND) << c.What;
    EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 1) << c.What;
    EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 0) << c.What;
  }
}

}  // namespace
}  // namespace nvar::test
