// What the operating system can no longer do to the setup passwords once
// boot services have ended: run the setup engine's mailbox and password
// commands (whatever their attributes), or plant a password substitution
// for the next boot. Each case goes through the communication buffer with
// the lock armed and a password installed.
#include <gtest/gtest.h>

#include "platform/platform_state.h"
#include "tests/platform/platform_env.h"

namespace nvar::test {
namespace {

const std::u16string kUser = u"userpass";
const std::u16string kAdmin = u"AdminPassword123";

// After ready-to-lock and ready-to-boot, the SMM end-of-boot-services
// notification alone, or also the non-SMM half's exit-boot request.
enum class Phase { ExitBootServices, Runtime };

void EnterPhase(PlatformEnv& Env, Phase P) {
  Env.platform.SignalReadyToLock();
  Env.platform.SignalReadyToBoot();
  Env.platform.SignalExitBootServices();
  if (P == Phase::Runtime) {
    ASSERT_EQ(Env.client.ExitBootServices(), EFI_SUCCESS);
  }
}

struct LockSnapshot {
  UINT8 PasswordLock, SetupAccessGranted;
  UINT16 VerifyFailures;
  bool operator==(const LockSnapshot&) const = default;
};

LockSnapshot Snapshot(PlatformEnv& Env) {
  const PlatformState& s = *Env.Driver().Platform;
  return {s.PasswordLock, s.SetupAccessGranted, s.VerifyFailures};
}

struct CommandCase {
  const char* What;
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  Phase When;
  std::vector<uint8_t> Data;
};

// Refused with EFI_ACCESS_DENIED, not stored, the lock's state untouched
// and the passwords still protected.
TEST(OperatingSystemProtections, MailboxAndPasswordCommandsAreRefusedAfterBootServices) {
  const EFI_GUID& box = NV_LOCK_MAILBOX_GUID;
  const EFI_GUID& pw = SETUP_PASSWORD_COMMAND_GUID;
  const std::vector<uint8_t> grant = {'A', 'N', 'S', '$', 1};
  const std::vector<uint8_t> unlock = {'A', 'N', 'V', '$', 0, 0};
  const std::vector<uint8_t> reevaluate = {'A', 'N', 'V', '$', 0, 1};
  const CommandCase cases[] = {
      {"grant, attributes 0", u"NvLockMailbox", box, 0, Phase::Runtime, grant},
      {"grant, BS", u"NvLockMailbox", box, kBs, Phase::ExitBootServices, grant},
      {"unlock, attributes 0", u"NvLockMailbox", box, 0, Phase::Runtime, unlock},
      {"re-evaluate, NV|BS", u"NvLockMailbox", box, kNvBs, Phase::ExitBootServices, reevaluate},
      {"right password, attributes 0", u"$SETUPPASSWD", pw, 0, Phase::Runtime, Candidate(kUser)},
      {"wrong password, attributes 0", u"$SETUPPASSWD", pw, 0, Phase::Runtime, Candidate(u"guess1")},
      {"right password (ANY), BS", u"$SETUPPASSWDANY", pw, kBs, Phase::ExitBootServices,
       Candidate(kAdmin)},
      {"set administrator password", u"$SETADMINPASSWD", pw, 0, Phase::Runtime,
       Candidate(u"newpass")},
      {"set user password, BS", u"$SETUSERPASSWD", pw, kBs, Phase::ExitBootServices,
       Candidate(u"newpass")},
  };
  for (const CommandCase& c : cases) {
    PlatformEnv env;
    env.Boot();
    env.InstallSetupEngine(1, kUser, kAdmin);
    ASSERT_EQ(env.Mailbox({'A', 'N', 'V', '$', 1, 0}), EFI_SUCCESS);
    ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
    EnterPhase(env, c.When);
    const LockSnapshot before = Snapshot(env);
    EXPECT_EQ(env.Set(c.Name, c.Guid, c.Attributes, c.Data), EFI_ACCESS_DENIED) << c.What;
    EXPECT_EQ(Snapshot(env), before) << c.What;
    EXPECT_EQ(env.Get(c.Name, c.Guid).Status, EFI_NOT_FOUND) << c.What;
    // The attack the command would open: empty the passwords.
    EXPECT_EQ(env.Set(u"KOVBRXSetup", KOVBRX_SETUP_GUID, kNvBsRt, KovbrxSetup(u"", u"")),
              EFI_SECURITY_VIOLATION)
        << c.What;
  }
}

// The setup engine verified the password before booting (the lock is
// lifted, as on every normal boot); the operating system may still not
// write what the next boot's "KOVBRXSetup" reads are served from.
TEST(OperatingSystemProtections, PasswordSubstitutionCannotBeChangedAfterBootServices) {
  enum class Passwords { Stored, SavedCopy };
  struct Case {
    const char* What;
    Passwords Where;
    std::u16string Name;
    EFI_GUID Guid;
    uint32_t Attributes;
    Phase When;
    std::vector<uint8_t> Data;
  };
  const EFI_GUID& flags = DREM_PSW_FLAG_TABLE_GUID;
  const EFI_GUID& saved = SAVE_KOVBRX_SETUP_GUID;
  const std::vector<uint8_t> zeroCopy(163, 0);
  const Case cases[] = {
      {"flag table on", Passwords::Stored, u"DREMPSWFlagTable", flags, kNvBsRt, Phase::Runtime,
       {1, 0}},
      {"flag table on, NV|BS", Passwords::Stored, u"DREMPSWFlagTable", flags, kNvBs,
       Phase::ExitBootServices, {1, 0}},
      {"empty saved copy", Passwords::Stored, u"SaveKOVBRXSetup", saved, kNvBsRt, Phase::Runtime,
       zeroCopy},
      {"flag table off, passwords in the saved copy", Passwords::SavedCopy, u"DREMPSWFlagTable",
       flags, kNvBsRt, Phase::Runtime, {0, 0}},
      {"flag table deleted, passwords in the saved copy", Passwords::SavedCopy,
       u"DREMPSWFlagTable", flags, 0, Phase::Runtime, {}},
  };
  for (const Case& c : cases) {
    PlatformEnv env;
    env.Boot();
    std::vector<uint8_t> copy(163, 0);
    if (c.Where == Passwords::Stored) {
      env.InstallSetupEngine(1, kUser, kAdmin);
    } else {
      env.InstallSetupEngine(1, u"", u"");
      const std::vector<uint8_t> fields = KovbrxSetup(kUser, kAdmin);
      std::copy(fields.begin(), fields.end(), copy.begin() + 1);
      ASSERT_EQ(env.Set(u"DREMPSWFlagTable", flags, kNvBsRt, {1, 0}), EFI_SUCCESS);
    }
    ASSERT_EQ(env.Set(u"SaveKOVBRXSetup", saved, kNvBsRt, copy), EFI_SUCCESS);
    if (c.Where == Passwords::Stored) {
      ASSERT_EQ(env.Verify(Candidate(kUser)), PASSWORD_COMMAND_TAKEN);
    }
    ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
    EnterPhase(env, c.When);
    const host::GetVariableReply before = env.SmmGet(c.Name, c.Guid);
    EXPECT_EQ(env.Set(c.Name, c.Guid, c.Attributes, c.Data), EFI_WRITE_PROTECTED) << c.What;
    const host::GetVariableReply after = env.SmmGet(c.Name, c.Guid);
    EXPECT_EQ(after.Status, before.Status) << c.What;
    EXPECT_EQ(after.Data, before.Data) << c.What;
  }
}

// The whole attack across a reset: the next boot's setup engine still
// reads the passwords.
TEST(OperatingSystemProtections, NextBootStillReadsThePasswords) {
  constexpr UINTN kArea = 0x10000;
  host::NorFlash flash(2 * kArea);
  host::HostPlatformOptions options;
  options.Flash = &flash;
  {
    PlatformEnv env(options);
    env.platform.AddFlashNvramHob(kArea, 0);
    env.Boot();
    env.InstallSetupEngine(1, kUser, kAdmin);
    ASSERT_EQ(env.Verify(Candidate(kUser)), PASSWORD_COMMAND_TAKEN);
    EnterPhase(env, Phase::Runtime);
    EXPECT_EQ(env.Set(u"DREMPSWFlagTable", DREM_PSW_FLAG_TABLE_GUID, kNvBsRt, {1, 0}),
              EFI_WRITE_PROTECTED);
    EXPECT_EQ(env.Set(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, kNvBsRt,
                      std::vector<uint8_t>(163, 0)),
              EFI_WRITE_PROTECTED);
  }
  flash.PowerOn();
  PlatformEnv env(options);
  env.platform.AddFlashNvramHob(kArea, 0);
  env.Boot();
  EXPECT_EQ(env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID).Data, KovbrxSetup(kUser, kAdmin));
  EXPECT_EQ(env.Verify(Candidate(u"wrong!")), EFI_SECURITY_VIOLATION);
}

}  // namespace
}  // namespace nvar::test
