// Enrolment in Setup mode, verified key updates in User mode and the way
// back to Setup mode, with keys from openssl and files from
// sign-efi-sig-list, through the communication buffer.
#include <gtest/gtest.h>

#include "nvar/secure_boot_guids.h"
#include "tests/auth/secure_boot_env.h"

namespace nvar::test {
namespace {

const EFI_GUID& kGlobal = EFI_GLOBAL_VARIABLE;
const EFI_GUID& kSecurity = EFI_IMAGE_SECURITY_DATABASE_GUID;

TEST(KeyEnrolment, SetupModeEnrolsWithoutSignaturesAndPkMovesToUserMode) {
  SecureBootEnv sb;
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 1);  // published from the stored mode
  EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 0);
  // Before a PK exists a well-formed descriptor is enough: this one has no
  // signature at all.
  const ByteVector unsigned_ = Keys().Kit.SignRaw(u"db", kSecurity, kKeyAttrs, EfiTime(2030, 1, 1),
                                                  Keys().DbEsl, "");
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, unsigned_), EFI_SUCCESS);
  sb.EnrolAll();
  EXPECT_EQ(sb.Byte(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), 0);
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 0);
  EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 1);
  EXPECT_EQ(sb.Get(u"KEK", kGlobal), Keys().KekEsl);

  // Every boot publishes the stored state again.
  sb.Reboot();
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 0);
  EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 1);
  // User mode: an unsigned write is refused now.
  const ByteVector later = Keys().Kit.SignRaw(u"db", kSecurity, kKeyAttrs, EfiTime(2031, 1, 1),
                                              Keys().OtherEsl, "");
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, later), EFI_SECURITY_VIOLATION);
}

TEST(KeyEnrolment, UserModeUpdatesNeedTheRightSigner) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  struct Case {
    const char* What;
    std::u16string Name;
    const EFI_GUID* Guid;
    std::string Var, Signer, Esl;
    bool Append;
    EFI_STATUS Expected;
  };
  const Case cases[] = {
      {"KEK by the db key", u"KEK", &kGlobal, "KEK", "db", k.OtherEslPath, true, EFI_SECURITY_VIOLATION},
      {"db by an unknown key", u"db", &kSecurity, "db", "other", k.OtherEslPath, true, EFI_SECURITY_VIOLATION},
      {"db by the db key", u"db", &kSecurity, "db", "db", k.OtherEslPath, true, EFI_SECURITY_VIOLATION},
      {"db by the KEK", u"db", &kSecurity, "db", "KEK", k.OtherEslPath, true, EFI_SUCCESS},
      {"db by a certificate the KEK issued", u"db", &kSecurity, "db", "kekleaf", k.PkEslPath, true, EFI_SUCCESS},
      {"dbx by the PK", u"dbx", &kSecurity, "dbx", "PK", k.OtherEslPath, false, EFI_SUCCESS},
      {"PK by the KEK", u"PK", &kGlobal, "PK", "KEK", k.OtherEslPath, false, EFI_SECURITY_VIOLATION},
      {"KEK by the PK", u"KEK", &kGlobal, "KEK", "PK", k.DbEslPath, true, EFI_SUCCESS},
  };
  int minute = 10;
  for (const Case& c : cases) {
    const ByteVector before = sb.Get(c.Name, *c.Guid);
    const ByteVector data = k.Kit.SignList(c.Var, c.Signer, c.Esl, Stamp(minute++), c.Append);
    const uint32_t attrs = kKeyAttrs | (c.Append ? 0x40 : 0);
    EXPECT_EQ(sb.Set(c.Name, *c.Guid, attrs, data), c.Expected) << c.What;
    if (c.Expected != EFI_SUCCESS) {
      EXPECT_EQ(sb.Get(c.Name, *c.Guid), before) << c.What;
    }
  }
  // The detached route: -o bundle, openssl smime, -i.
  const ByteVector detached = k.Kit.SignListDetached("KEK", "PK", k.KekEslPath, Stamp(100));
  EXPECT_EQ(sb.Set(u"KEK", kGlobal, kKeyAttrs, detached), EFI_SUCCESS);
  EXPECT_EQ(sb.Get(u"KEK", kGlobal), k.KekEsl);
}

TEST(KeyEnrolment, ReplayedOlderAndTamperedWritesChangeNothing) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  const ByteVector update = k.Kit.SignList("db", "KEK", k.OtherEslPath, Stamp(30));
  ASSERT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, update), EFI_SUCCESS);
  const ByteVector flash = sb.FlashBytes();

  const ByteVector older = k.Kit.SignList("db", "KEK", k.DbEslPath, Stamp(20));
  ByteVector payload = k.Kit.SignList("db", "KEK", k.DbEslPath, Stamp(40));
  payload[payload.size() - 5] ^= 1;  // inside the certificate of the list
  ByteVector time = k.Kit.SignList("db", "KEK", k.DbEslPath, Stamp(41));
  time[5] ^= 1;  // the minute, still newer than the stored time
  ByteVector pad = k.Kit.SignList("db", "KEK", k.DbEslPath, Stamp(42));
  pad[8] = 1;  // Nanosecond
  for (const ByteVector* data : std::vector<const ByteVector*>{&update, &older, &payload, &time, &pad}) {
    EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, *data), EFI_SECURITY_VIOLATION);
  }
  EXPECT_EQ(sb.FlashBytes(), flash);  // data, time and key digest as they were
  EXPECT_EQ(sb.Get(u"db", kSecurity), k.OtherEsl);
}

TEST(KeyEnrolment, AppendsDropKnownSignaturesAndRenewOnlyTheTime) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  const ByteVector db = sb.Get(u"db", kSecurity);
  // Same certificate, newer time: nothing is added, the time moves on.
  ASSERT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs | 0x40,
                   k.Kit.SignList("db", "KEK", k.DbEslPath, Stamp(50), true)),
            EFI_SUCCESS);
  EXPECT_EQ(sb.Get(u"db", kSecurity), db);
  // The same time again: success and not a byte written.
  const ByteVector flash = sb.FlashBytes();
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs | 0x40,
                   k.Kit.SignList("db", "KEK", k.DbEslPath, Stamp(50), true)),
            EFI_SUCCESS);
  EXPECT_EQ(sb.FlashBytes(), flash);
  // An older append is accepted and keeps the stored time: a plain write
  // between the two times is still refused afterwards.
  ASSERT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs | 0x40,
                   k.Kit.SignList("db", "KEK", k.OtherEslPath, Stamp(5), true)),
            EFI_SUCCESS);
  ByteVector both = db;
  both.insert(both.end(), k.OtherEsl.begin(), k.OtherEsl.end());
  EXPECT_EQ(sb.Get(u"db", kSecurity), both);
  EXPECT_EQ(sb.Set(u"db", kSecurity, kKeyAttrs, k.Kit.SignList("db", "KEK", k.DbEslPath, Stamp(49))),
            EFI_SECURITY_VIOLATION);
}

TEST(KeyEnrolment, PkHoldsOneListAndIsNeverAppended) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  ByteVector two = k.PkEsl;
  two.insert(two.end(), k.OtherEsl.begin(), k.OtherEsl.end());
  const std::string twoPath = k.Kit.Save("two.esl", two);
  EXPECT_EQ(sb.Set(u"PK", kGlobal, kKeyAttrs, k.Kit.SignList("PK", "PK", twoPath, Stamp(60))),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(sb.Set(u"PK", kGlobal, kKeyAttrs | 0x40,
                   k.Kit.SignList("PK", "PK", k.OtherEslPath, Stamp(61), true)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(sb.Get(u"PK", kGlobal), k.PkEsl);
  // Deleting a key variable with attributes 0 is refused too.
  EXPECT_EQ(sb.Set(u"KEK", kGlobal, 0, k.Kit.SignList("KEK", "PK", k.KekEslPath, Stamp(62))),
            EFI_INVALID_PARAMETER);
}

TEST(KeyEnrolment, SignedEmptyPkReturnsToSetupMode) {
  SecureBootEnv sb;
  sb.EnrolAll();
  SharedKeys& k = Keys();
  const std::string empty = k.Kit.Save("empty.esl", {});
  // Signed by someone else: refused, still User mode.
  EXPECT_EQ(sb.Set(u"PK", kGlobal, kKeyAttrs, k.Kit.SignList("PK", "other", empty, Stamp(70))),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 0);
  ASSERT_EQ(sb.Set(u"PK", kGlobal, kKeyAttrs, k.Kit.SignList("PK", "PK", empty, Stamp(71))),
            EFI_SUCCESS);
  EFI_STATUS status = EFI_SUCCESS;
  sb.Get(u"PK", kGlobal, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 1);
  EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 0);
  EXPECT_EQ(sb.Byte(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), 1);
  // Setup mode again: KEK may be replaced without a valid signature.
  EXPECT_EQ(sb.Set(u"KEK", kGlobal, kKeyAttrs, k.Kit.SignList("KEK", "other", k.OtherEslPath, Stamp(72))),
            EFI_SUCCESS);
}

TEST(KeyEnrolment, SecureBootStaysAsItWasAfterReadyToBoot) {
  SecureBootEnv sb;
  sb.env->platform.SignalReadyToLock();
  sb.env->platform.SignalReadyToBoot();
  EXPECT_EQ(sb.Byte(u"AuthVarPreBootPhase", SECURE_BOOT_SETUP_GUID), 0);
  sb.EnrolAll();
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 0);  // the mode still moves
  EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 0);  // "SecureBoot" no longer does
}

TEST(KeyEnrolment, WithoutDeploymentModeTheDriverRunsInUserModeWithoutAPk) {
  SecureBootEnv sb(Provision{.DeploymentMode = std::nullopt});
  EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), 0);
  sb.EnrolAll();  // no PK: nothing needs a signature yet
  EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 1);
  EFI_STATUS status = EFI_SUCCESS;
  sb.Get(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);  // User mode already: no mode change is stored
}

TEST(KeyEnrolment, DeployedAndAuditModesStayAndKeyChangesSucceed) {
  for (const uint8_t mode : {uint8_t{2}, uint8_t{3}}) {
    SecureBootEnv sb(Provision{.DeploymentMode = mode});
    EXPECT_EQ(sb.Byte(u"SetupMode", kGlobal), mode == 2 ? 1 : 0);
    sb.EnrolAll();  // no PK yet: unsigned writes pass, PK's write succeeds
    EXPECT_EQ(sb.Byte(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), mode);
    EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 1);
    const std::string empty = Keys().Kit.Save("empty.esl", {});
    EXPECT_EQ(sb.Set(u"PK", kGlobal, kKeyAttrs, Keys().Kit.SignList("PK", "PK", empty, Stamp(90))),
              EFI_SUCCESS);
    EXPECT_EQ(sb.Byte(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), mode);
    EXPECT_EQ(sb.Byte(u"SecureBoot", kGlobal), 0);
  }
}

}  // namespace
}  // namespace nvar::test
