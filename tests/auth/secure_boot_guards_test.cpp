// The Secure Boot hooks around the key writes: the read-only state
// variables, the "SecureBootSetup" guard with its CMOS bypass and the
// "DremFtmSecureBootSetup" redirection, and the key-management override
// with the three access predicates.
#include <gtest/gtest.h>

#include "nvar/secure_boot_guids.h"
#include "tests/auth/secure_boot_env.h"

namespace nvar::test {
namespace {

const EFI_GUID& kGlobal = EFI_GLOBAL_VARIABLE;
const ByteVector kSetup = {1, 0, 1, 1, 4, 4, 4};

void GrantKov(SecureBootEnv& Sb) {
  ASSERT_EQ(Sb.Set(u"KovSecureBootAccess", KOV_SECURE_BOOT_ACCESS_GUID, kBs, {1}), EFI_SUCCESS);
}

void ToRuntime(SecureBootEnv& Sb) {
  Sb.env->platform.SignalExitBootServices();
  ASSERT_EQ(Sb.env->client.ExitBootServices(), EFI_SUCCESS);
}

TEST(SecureBootGuards, StateVariablesAreReadOnlyOnceTheyExistAndAtRuntime) {
  SecureBootEnv sb;
  EXPECT_EQ(sb.Set(u"SetupMode", kGlobal, 0x6, {0}), EFI_WRITE_PROTECTED);  // published
  EXPECT_EQ(sb.Set(u"SecureBoot", kGlobal, 0x6, {1}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(sb.Set(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, 0x7, {0}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(sb.Set(u"VendorKeysNv", VENDOR_KEYS_NV_GUID, 0x3, {0}), EFI_WRITE_PROTECTED);
  // Another component may create one before the operating system runs...
  EXPECT_EQ(sb.Set(u"AuditMode", kGlobal, 0x6, {0}), EFI_SUCCESS);
  EXPECT_EQ(sb.Set(u"AuditMode", kGlobal, 0x6, {1}), EFI_WRITE_PROTECTED);
  // ...but nobody once it does (the runtime rules refuse the volatile
  // write first; the guard would refuse it too).
  ToRuntime(sb);
  EXPECT_NE(sb.Set(u"DeployedMode", kGlobal, 0x6, {0}), EFI_SUCCESS);
  EFI_STATUS status = EFI_SUCCESS;
  sb.Get(u"DeployedMode", kGlobal, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 1);
  EXPECT_EQ(sb.Byte(u"AuditMode", kGlobal), 0);
}

TEST(SecureBootGuards, SecureBootSetupNeedsAGrantSevenBytesAndBootTime) {
  struct Case {
    const char* What;
    bool Kov, System, ReadyToBoot;
    size_t Size;
    EFI_STATUS Expected;
  };
  const Case cases[] = {
      {"no grant", false, false, false, 7, EFI_WRITE_PROTECTED},
      {"KovSecureBootAccess", true, false, false, 7, EFI_SUCCESS},
      {"SystemAccess", false, true, false, 7, EFI_SUCCESS},
      {"six bytes", true, false, false, 6, EFI_WRITE_PROTECTED},
      {"Kov after ready-to-boot", true, false, true, 7, EFI_WRITE_PROTECTED},
      {"SystemAccess after ready-to-boot", false, true, true, 7, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SecureBootEnv sb;
    if (c.Kov) GrantKov(sb);
    if (c.System) {
      ASSERT_EQ(sb.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, kBs, {0}), EFI_SUCCESS);
    }
    if (c.ReadyToBoot) sb.env->platform.SignalReadyToBoot();
    const ByteVector data(kSetup.begin(), kSetup.begin() + static_cast<long>(c.Size));
    EXPECT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kNvBs, data), c.Expected) << c.What;
  }
  // At runtime nothing grants it.
  SecureBootEnv sb;
  ASSERT_EQ(sb.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, kBs, {0}), EFI_SUCCESS);
  ToRuntime(sb);
  EXPECT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kNvBsRt, kSetup), EFI_WRITE_PROTECTED);
}

TEST(SecureBootGuards, CmosBypassCountsOnlyBeforeBootServicesEnd) {
  SecureBootEnv sb;
  sb.env->platform.Cmos().Set(0x78, 0x04);
  // No grant and a wrong size: the platform lets it pass during boot.
  EXPECT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kNvBsRt, {1, 1}), EFI_SUCCESS);
  sb.env->platform.SignalExitBootServices();
  // The operating system can write CMOS itself from here on.
  EXPECT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kNvBsRt, {1, 0}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(sb.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID), ByteVector({1, 1}));
}

// The factory's path: during the pre-boot phase a first byte 1 writes
// "SecureBootSetup" without the grant and size checks of a direct write,
// and leaves no variable of its own; from ready-to-boot on it is refused,
// also where the platform's grant would let a direct write pass.
TEST(SecureBootGuards, DremFtmSecureBootSetupWritesSecureBootSetupOnlyDuringThePreBootPhase) {
  const std::u16string drem = u"DremFtmSecureBootSetup";
  enum class Phase { Boot, ReadyToBoot, ExitBootServices };
  struct Case {
    const char* What;
    bool Granted;  // "SystemAccess" given during the pre-boot phase
    Phase When;
    ByteVector Data;
    EFI_STATUS Expected;
  };
  const ByteVector off = {1, 0, 0, 1, 4, 4, 4};
  const Case cases[] = {
      {"no grant, pre-boot", false, Phase::Boot, off, EFI_SUCCESS},
      {"two bytes, pre-boot", false, Phase::Boot, {1, 1}, EFI_SUCCESS},
      {"granted, after ready-to-boot", true, Phase::ReadyToBoot, off, EFI_WRITE_PROTECTED},
      {"granted, after the end of boot services", true, Phase::ExitBootServices, off,
       EFI_WRITE_PROTECTED},
  };
  for (const Case& c : cases) {
    SecureBootEnv sb;  // no "SecureBootSetup" yet
    if (c.Granted) {
      ASSERT_EQ(sb.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, kBs, {0}), EFI_SUCCESS);
    }
    if (c.When != Phase::Boot) sb.env->platform.SignalReadyToBoot();
    if (c.When == Phase::ExitBootServices) sb.env->platform.SignalExitBootServices();
    EXPECT_EQ(sb.Set(drem, SECURE_BOOT_SETUP_GUID, kNvBs, c.Data), c.Expected) << c.What;
    EFI_STATUS status = EFI_SUCCESS;
    const ByteVector stored = sb.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, &status);
    if (c.Expected == EFI_SUCCESS) {
      EXPECT_EQ(stored, c.Data) << c.What;
    } else {
      EXPECT_EQ(status, EFI_NOT_FOUND) << c.What;
    }
    sb.Get(drem, SECURE_BOOT_SETUP_GUID, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND) << c.What;
  }
  // A first byte other than 1 is refused in every phase.
  SecureBootEnv sb;
  EXPECT_EQ(sb.Set(drem, SECURE_BOOT_SETUP_GUID, kNvBs, {0, 1, 1, 1, 4, 4, 4}), EFI_WRITE_PROTECTED);
}

TEST(SecureBootGuards, OverrideChangesKeysUnsignedAndDropsVendorKeysOnce) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  const ByteVector unsignedKek =
      k.Kit.SignRaw(u"KEK", kGlobal, kKeyAttrs | 0x40, EfiTime(2030, 5, 1), k.OtherEsl, "");
  // byte 1 of "SecureBootSetup" asks for the override, but the platform
  // has not granted key management.
  ByteVector requested = kSetup;
  requested[1] = 1;
  sb.env->platform.Cmos().Set(0x78, 0x04);
  ASSERT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kNvBs, requested), EFI_SUCCESS);
  sb.env->platform.Cmos().Set(0x78, 0);
  EXPECT_EQ(sb.Set(u"KEK", kGlobal, kKeyAttrs | 0x40, unsignedKek), EFI_SECURITY_VIOLATION);
  GrantKov(sb);
  EXPECT_EQ(sb.Byte(u"VendorKeysNv", VENDOR_KEYS_NV_GUID), 1);
  ASSERT_EQ(sb.Set(u"KEK", kGlobal, kKeyAttrs | 0x40, unsignedKek), EFI_SUCCESS);
  EXPECT_EQ(sb.Byte(u"VendorKeys", kGlobal), 0);
  EXPECT_EQ(sb.Byte(u"VendorKeysNv", VENDOR_KEYS_NV_GUID), 0);
  const ByteVector flash = sb.FlashBytes();
  // Appending what KEK holds changes nothing more, not even VendorKeysNv.
  EXPECT_EQ(sb.Set(u"KEK", kGlobal, kKeyAttrs | 0x40, unsignedKek), EFI_SUCCESS);
  EXPECT_EQ(sb.FlashBytes(), flash);
  // The override deletes without a signature: PK goes, Setup mode returns.
  const ByteVector emptyPk = k.Kit.SignRaw(u"PK", kGlobal, kKeyAttrs, EfiTime(2000, 1, 1), {}, "");
  ASSERT_EQ(sb.Set(u"PK", kGlobal, kKeyAttrs, emptyPk), EFI_SUCCESS);
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 1);
  // After a reset VendorKeys comes from VendorKeysNv.
  sb.Reboot();
  EXPECT_EQ(sb.env->Driver().SecureBoot.VendorKeysState, 0);
}

TEST(SecureBootGuards, SecureBootSetupPredicateAndRuntimeEndTheOverride) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  const ByteVector unsignedDb = k.Kit.SignRaw(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID,
                                              kKeyAttrs | 0x40, EfiTime(2030, 5, 1), k.OtherEsl, "");
  ASSERT_EQ(sb.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, kBs, {0}), EFI_SUCCESS);
  // "SecureBootSetup" as a boot-service variable with byte 1 = 1 grants it
  // through its own predicate.
  ByteVector grant = kSetup;
  grant[1] = 1;
  ASSERT_EQ(sb.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, kBs, grant), EFI_SUCCESS);
  EXPECT_EQ(sb.Set(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kKeyAttrs | 0x40, unsignedDb), EFI_SUCCESS);
  const ByteVector later = k.Kit.SignRaw(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kKeyAttrs | 0x40,
                                         EfiTime(2030, 6, 1), k.PkEsl, "");
  ToRuntime(sb);
  EXPECT_EQ(sb.Set(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kKeyAttrs | 0x40, later),
            EFI_SECURITY_VIOLATION);
}

}  // namespace
}  // namespace nvar::test
