// The setup-password protection through the driver's entry points: the
// password commands, the mailbox, the lock on the setup variables and the
// published LockControl, across the phases of a boot.
#include <gtest/gtest.h>

#include "host/platform/lock_control_access.h"
#include "nvar/variable_guids.h"
#include "platform/platform_settings.h"
#include "tests/fixture/image_builder.h"
#include "tests/platform/platform_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

const std::u16string kUser = u"userpass";
const std::u16string kAdmin = u"AdminPassword123";
// The answer of a password command the driver accepted. It comes with no stored variable: the
// tests that look the command's name up afterwards get EFI_NOT_FOUND.
constexpr EFI_STATUS kTaken = PASSWORD_COMMAND_TAKEN;

// Byte 4 sets (1) or clears (0) the lock. Byte 5 asks for a re-evaluation and stays 0 here; the
// same tag with only five bytes is refused, so the trailing 0 has to be sent.
std::vector<uint8_t> Lock(uint8_t Value) { return {'A', 'N', 'V', '$', Value, 0}; }
// A grant has no sixth byte: four tag bytes and the value make a complete request.
std::vector<uint8_t> Grant(uint8_t Value) { return {'A', 'N', 'S', '$', Value}; }
// Least significant byte first, so Counter(41) gives 29 00 00 00 in hex.
std::vector<uint8_t> Counter(uint32_t Value) {
  return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
          static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)};
}

// Each test starts on a booted driver with both passwords installed, but with the protections not
// yet armed. A test that wants to see the lock refuse a write must call ArmProtections itself.
class Passwords : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Boot();
    // The first argument is the protection option; PasswordsOff passes 0 to see the commands
    // turned away.
    env.InstallSetupEngine(1, kUser, kAdmin);
  }
  PlatformEnv env;
};

// Data holds the raw bytes of the request, so a row can also send something that is no well-formed
// password, such as a stored field.
struct VerifyCase {
  const char* What;
  std::vector<uint8_t> Data;
  EFI_STATUS Expected;
};

TEST(PasswordCheck, VerificationAnswersByCandidate) {
  const std::u16string twenty = u"ABCDEFGHIJKLMNOPQRST";
  // "userpas" is 7 of the 8 characters of kUser, so a comparison that stopped at the candidate's
  // length would accept it. The 21-character row is one character past the 20 that the next test
  // shows to be accepted.
  const VerifyCase cases[] = {
      {"user password", Candidate(kUser), kTaken},
      {"administrator password", Candidate(kAdmin), kTaken},
      {"user password with its terminator", Candidate(kUser, true), kTaken},
      {"wrong password", Candidate(u"userpasX"), EFI_SECURITY_VIOLATION},
      {"two characters", Candidate(u"us"), EFI_SECURITY_VIOLATION},
      {"21 characters", Candidate(twenty + u"U"), EFI_SECURITY_VIOLATION},
      {"prefix of the password", Candidate(u"userpas"), EFI_SECURITY_VIOLATION},
      // The stored scrambled field itself is no password: reading
      // "KOVBRXSetup" must not be enough to pass the check.
      {"stored user field", ScrambledField(kUser), EFI_SECURITY_VIOLATION},
      {"stored administrator field", ScrambledField(kAdmin), EFI_SECURITY_VIOLATION},
  };
  for (const VerifyCase& c : cases) {
    // Failures leave state behind, so each row gets its own driver. On a shared one the first
    // wrong row would set the lock and count one failure, the second would bring the count to
    // three, and the third would get EFI_ACCESS_DENIED instead of EFI_SECURITY_VIOLATION.
    PlatformEnv fresh;
    fresh.Boot();
    fresh.InstallSetupEngine(1, kUser, kAdmin);
    EXPECT_EQ(fresh.Verify(c.Data), c.Expected) << c.What;
    // In the failing rows this second check meets a driver that the first one has just locked.
    // That is still short of three counted failures, so the answer stays the same.
    EXPECT_EQ(fresh.Verify(c.Data, true), c.Expected) << c.What << " ($SETUPPASSWDANY)";
  }
}

TEST_F(Passwords, TwentyCharactersWithTerminatorAreTwentyCharacters) {
  const std::u16string twenty = u"ABCDEFGHIJKLMNOPQRST";
  // Replaces the fixture's passwords by a single one of 20 characters. The write goes through
  // because the protections are not armed.
  ASSERT_EQ(env.Set(u"KOVBRXSetup", KOVBRX_SETUP_GUID, kNvBsRt, KovbrxSetup(twenty, u"")),
            EFI_SUCCESS);
  // 21 code units of two bytes each. A length check that counted the terminator would see 21
  // characters and refuse the candidate.
  EXPECT_EQ(env.Verify(Candidate(twenty, true)), kTaken);  // 42 bytes
  EXPECT_EQ(env.Verify(Candidate(twenty)), kTaken);        // 40 bytes
}

TEST_F(Passwords, ThreeWrongPasswordsRefuseVerificationForTheBoot) {
  EXPECT_EQ(env.Verify(Candidate(u"wrong-1")), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(env.Verify(Candidate(u"wrong-2")), EFI_SECURITY_VIOLATION);
  // Two failures counted: a right password still passes and resets.
  EXPECT_EQ(env.Verify(Candidate(kUser)), kTaken);
  // Every wrong guess counts, also the first after an unlock, and no
  // mailbox command resets the count: only a right password would.
  const std::vector<uint8_t> reevaluate = {'A', 'N', 'V', '$', 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(env.Verify(Candidate(u"wrong-x")), EFI_SECURITY_VIOLATION) << i;
    ASSERT_EQ(env.Mailbox(Lock(0)), EFI_SUCCESS);
    ASSERT_EQ(env.Mailbox(reevaluate), EFI_SUCCESS);
    ASSERT_EQ(env.Mailbox(Grant(0)), EFI_SUCCESS);
  }
  EXPECT_EQ(env.Verify(Candidate(kAdmin)), EFI_ACCESS_DENIED);
  EXPECT_EQ(env.Verify(Candidate(kUser), true), EFI_ACCESS_DENIED);
  // The lock itself stays as the mailbox left it.
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SUCCESS);
  ASSERT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SECURITY_VIOLATION);
}

TEST(PasswordsNone, EmptyPasswordValueOrNotReady) {
  PlatformEnv env;
  env.Boot();
  // The option is on but both passwords are empty, which is a different state from the option
  // being off: the commands are still handled.
  env.InstallSetupEngine(1, u"", u"");
  const std::vector<uint8_t> empty(std::begin(kEmptyPasswordValue), std::end(kEmptyPasswordValue));
  // Armed before the first verification, so that the CpuSetup writes below reveal the state of the
  // lock after each step.
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  // With no password to compare against, a candidate gets EFI_NOT_READY rather than
  // EFI_SECURITY_VIOLATION.
  EXPECT_EQ(env.Verify(Candidate(u"anything")), EFI_NOT_READY);
  // EFI_NOT_READY set the lock.
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SECURITY_VIOLATION);
  // Without passwords this fixed value is what the check accepts. Like a right password it lifts
  // the lock, which is why the same CpuSetup write passes next.
  EXPECT_EQ(env.Verify(empty), kTaken);
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SUCCESS);
}

TEST_F(Passwords, PasswordSetCommandsAreTakenAndNeverStored) {
  for (const char16_t* name : {u"$SETADMINPASSWD", u"$SETUSERPASSWD"}) {
    // If the request went on to the variable store, the lookup that follows would find the name
    // with the new password as its data.
    EXPECT_EQ(env.Set(name, SETUP_PASSWORD_COMMAND_GUID, kBs, Candidate(u"newpassword")), kTaken);
    EXPECT_EQ(env.Get(name, SETUP_PASSWORD_COMMAND_GUID).Status, EFI_NOT_FOUND);
  }
  // Nor the check commands.
  EXPECT_EQ(env.Verify(Candidate(kUser)), kTaken);
  EXPECT_EQ(env.Get(u"$SETUPPASSWD", SETUP_PASSWORD_COMMAND_GUID).Status, EFI_NOT_FOUND);
}

TEST(PasswordsOff, ProtectionByteZeroStopsCommandsAndTouchesNothingElse) {
  PlatformEnv env;
  env.Boot();
  env.InstallSetupEngine(0, kUser, kAdmin);
  // The password is the right one, so the refusal can come only from the option and not from the
  // candidate.
  EXPECT_EQ(env.Verify(Candidate(kUser)), EFI_NOT_STARTED);
  EXPECT_EQ(env.Verify(Candidate(kUser), true), EFI_NOT_STARTED);
  EXPECT_EQ(env.Set(u"$SETADMINPASSWD", SETUP_PASSWORD_COMMAND_GUID, kBs, Candidate(u"abcdef")),
            EFI_NOT_STARTED);
  // With the protection off the mailbox is an ordinary variable: the request is stored and reads
  // back unchanged. With it on, the same request is consumed and the name is not found.
  EXPECT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"NvLockMailbox", NV_LOCK_MAILBOX_GUID).Data, Lock(1));
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  // The protections are armed and a lock request was sent, yet the write passes, because that
  // request was stored as data and set no lock.
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SUCCESS);
  // The byte is read once: turning it on takes a restart.
  std::vector<uint8_t> setup(kSetupSize, 0);
  setup[kProtectionByte] = 1;
  ASSERT_EQ(env.Set(u"Setup", SETUP_VARIABLE_GUID, kNvBsRt, setup), EFI_SUCCESS);
  // The stored option byte is 1 by now, but the 0 read earlier in this boot still decides.
  EXPECT_EQ(env.Verify(Candidate(kUser)), EFI_NOT_STARTED);
}

TEST(PasswordsUnread, ProtectionCountsAsOnUntilSetupCanBeRead) {
  PlatformEnv env;
  // InstallSetupEngine is left out on purpose until later, so the first requests meet a driver
  // that has no "Setup" to read its option from.
  env.Boot();
  // No "Setup": on for this call, nothing installed, not the empty value.
  EXPECT_EQ(env.Verify(Candidate(u"abcdef")), EFI_NOT_READY);
  // The mailbox also behaves as protected in this state: the request succeeds but leaves no
  // variable.
  EXPECT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"NvLockMailbox", NV_LOCK_MAILBOX_GUID).Status, EFI_NOT_FOUND);
  // Readable with the byte 0: the next request turns the protection off.
  env.InstallSetupEngine(0, u"", u"");
  // The same candidate got EFI_NOT_READY before. The "on" assumed while "Setup" was missing was
  // therefore not kept as the final answer.
  EXPECT_EQ(env.Verify(Candidate(u"abcdef")), EFI_NOT_STARTED);
}

// A "Setup" that ends before the option byte reads as protection off,
// however its own bytes are set.
TEST(PasswordsUnread, SetupEndingBeforeTheOptionByteTurnsTheProtectionOff) {
  PlatformEnv env;
  env.Boot();
  // kProtectionByte is an index, so a vector of that many bytes ends just before it and the option
  // byte is the first one missing. The 0xFF filling would show up as "on" if a neighbouring byte
  // were read instead.
  const std::vector<uint8_t> shortSetup(kProtectionByte, 0xFF);
  ASSERT_EQ(env.Set(u"Setup", SETUP_VARIABLE_GUID, kNvBsRt, shortSetup), EFI_SUCCESS);
  EXPECT_EQ(env.Verify(Candidate(u"abcdef")), EFI_NOT_STARTED);
}

TEST_F(Passwords, MailboxRequestsAreCheckedAndNeverStored) {
  struct MailboxCase {
    const char* What;
    std::vector<uint8_t> Data;
    uint32_t Attributes;
    EFI_STATUS Expected;
  };
  // The short rows are each one byte below what their command needs: six bytes for the lock tag,
  // five for the grant tag. Attribute 0x6 is boot service plus runtime access, so the otherwise
  // good lock request is refused for its attributes alone.
  const MailboxCase cases[] = {
      {"lock", Lock(1), kBs, EFI_SUCCESS},
      {"grant", Grant(1), kBs, EFI_SUCCESS},
      {"re-evaluate", {'A', 'N', 'V', '$', 0, 1}, kBs, EFI_SUCCESS},
      {"runtime attribute", Lock(1), 0x6, EFI_ACCESS_DENIED},
      {"lock command of 5 bytes", {'A', 'N', 'V', '$', 1}, kBs, EFI_ACCESS_DENIED},
      {"grant command of 4 bytes", {'A', 'N', 'S', '$'}, kBs, EFI_ACCESS_DENIED},
      {"tag of 3 bytes", {'A', 'N', 'V'}, kBs, EFI_ACCESS_DENIED},
      {"other tag", {'A', 'N', 'X', '$', 1, 0}, kBs, EFI_ACCESS_DENIED},
      {"no data", {}, kBs, EFI_ACCESS_DENIED},
  };
  for (const MailboxCase& c : cases) {
    EXPECT_EQ(env.Mailbox(c.Data, c.Attributes), c.Expected) << c.What;
    // Looked up after accepted and refused requests alike: neither may leave a variable behind.
    EXPECT_EQ(env.Get(u"NvLockMailbox", NV_LOCK_MAILBOX_GUID).Status, EFI_NOT_FOUND) << c.What;
  }
}

TEST_F(Passwords, ReevaluationClearsTheLockOnlyWithoutPasswords) {
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  // Byte 4 is 0 as in Lock(0), but with byte 5 set the request does not simply unlock; the result
  // depends on whether passwords are installed.
  const std::vector<uint8_t> reevaluate = {'A', 'N', 'V', '$', 0, 1};
  ASSERT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  ASSERT_EQ(env.Mailbox(reevaluate), EFI_SUCCESS);
  // Passwords are installed, so the re-evaluation leaves the lock set.
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SECURITY_VIOLATION);
  // "KOVBRXSetup" is itself protected while locked: the setup engine
  // empties it after unlocking, then locks and re-evaluates.
  ASSERT_EQ(env.Mailbox(Lock(0)), EFI_SUCCESS);
  // This write needs the unlock before it, since the driver is armed and "KOVBRXSetup" is one of
  // the variables the lock covers.
  ASSERT_EQ(env.Set(u"KOVBRXSetup", KOVBRX_SETUP_GUID, kNvBsRt, KovbrxSetup(u"", u"")),
            EFI_SUCCESS);
  // Locks again first. Otherwise the final write would pass because of Lock(0), and the test would
  // say nothing about the re-evaluation.
  ASSERT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  ASSERT_EQ(env.Mailbox(reevaluate), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SUCCESS);
}

// What a locked, armed driver lets through, and what lifts the lock.
struct LockCase {
  const char* What;
  std::u16string Name;
  EFI_GUID Guid;
  std::vector<uint8_t> Data;
  EFI_STATUS Expected;
};

TEST_F(Passwords, LockedWritesByVariable) {
  // Stored before the lock is set, because a locked driver compares a counter write with the
  // stored value: from 41, just 42 is accepted.
  ASSERT_EQ(env.Set(u"MonotonicCounter", MONOTONIC_COUNTER_GUID, kNvBsRt, Counter(41)),
            EFI_SUCCESS);
  // Also created up front, so the later refusal concerns a change to an existing variable.
  ASSERT_EQ(env.Set(u"ConIn", EFI_GLOBAL_VARIABLE, kNvBsRt, {1, 2}), EFI_SUCCESS);
  ASSERT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  env.platform.SignalReadyToLock();
  // The order of the counter rows matters. The writes of 43 and of the two-byte 42 are refused and
  // leave 41 in place, so Counter(42) is still the next step; once it has passed, the stored value
  // is 42.
  const LockCase cases[] = {
      {"protected setup variable", u"CpuSetup", CPU_SETUP_GUID, {1}, EFI_SECURITY_VIOLATION},
      {"Setup", u"Setup", SETUP_VARIABLE_GUID, {1}, EFI_SECURITY_VIOLATION},
      {"KOVBRXSetup", u"KOVBRXSetup", KOVBRX_SETUP_GUID, KovbrxSetup(u"", u""),
       EFI_SECURITY_VIOLATION},
      {"protected name, other GUID", u"CpuSetup", kGuidA, {1}, EFI_SUCCESS},
      {"unrelated variable", u"Unrelated", kGuidA, {1}, EFI_SUCCESS},
      {"counter, wrong step", u"MonotonicCounter", MONOTONIC_COUNTER_GUID, Counter(43),
       EFI_SECURITY_VIOLATION},
      {"counter, wrong size", u"MonotonicCounter", MONOTONIC_COUNTER_GUID, {42, 0},
       EFI_SECURITY_VIOLATION},
      {"counter plus one", u"MonotonicCounter", MONOTONIC_COUNTER_GUID, Counter(42), EFI_SUCCESS},
      {"preserved on overflow", u"ConIn", EFI_GLOBAL_VARIABLE, {3, 4}, EFI_SECURITY_VIOLATION},
      {"preserved, but the MOR control", u"MemoryOverwriteRequestControl",
       MEMORY_ONLY_RESET_CONTROL_GUID, {1}, EFI_SUCCESS},
  };
  for (const LockCase& c : cases) {
    EXPECT_EQ(env.Set(c.Name, c.Guid, kNvBsRt, c.Data), c.Expected) << c.What;
  }
  // Time-based authenticated writes are left to their own verification;
  // the same variable written plainly is refused (its vendor's variables
  // are preserved on overflow).
  const EFI_GUID preserved = {0x0EAB05C1, 0x766A, 0x4805,
                              {0xA0, 0x39, 0x30, 0x81, 0xDE, 0x02, 0x10, 0xC7}};
  EXPECT_EQ(env.Set(u"Preserved", preserved, kNvBsRt, {1}), EFI_SECURITY_VIOLATION);
  // Attribute 0x20 marks a time-based authenticated write. Only the lock's own status is ruled out
  // here; which error the authentication gives for these 64 bytes is left open.
  EXPECT_NE(env.Set(u"Preserved", preserved, kNvBsRt | 0x20, std::vector<uint8_t>(64, 0)),
            EFI_SECURITY_VIOLATION);
}

TEST_F(Passwords, MissingCounterRefusesItsWrite) {
  ASSERT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  // With no stored counter there is nothing to add one to. A missing counter is not taken as 0, or
  // this write of 1 would pass.
  EXPECT_EQ(env.Set(u"MonotonicCounter", MONOTONIC_COUNTER_GUID, kNvBsRt, Counter(1)),
            EFI_SECURITY_VIOLATION);
}

TEST_F(Passwords, LockAppliesOnlyOnceArmedLockedAndNotGranted) {
  const std::vector<uint8_t> value = {7};
  auto cpuSetup = [&] { return env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBsRt, value); };
  ASSERT_EQ(env.Mailbox(Lock(1)), EFI_SUCCESS);
  EXPECT_EQ(cpuSetup(), EFI_SUCCESS) << "not armed";
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  EXPECT_EQ(env.client.ArmProtections(), EFI_ALREADY_STARTED);
  EXPECT_EQ(cpuSetup(), EFI_SECURITY_VIOLATION) << "armed";

  // Another SMM driver changes LockControl in place.
  ASSERT_NE(host::PublishedLockControl(env.platform), nullptr);
  ASSERT_TRUE(host::SetLockControl(env.platform, 1, 1));
  EXPECT_EQ(cpuSetup(), EFI_SUCCESS) << "OverrideLock";
  ASSERT_TRUE(host::SetLockControl(env.platform, 0, 0));
  EXPECT_EQ(cpuSetup(), EFI_SUCCESS) << "EnforceLock 0";
  ASSERT_TRUE(host::SetLockControl(env.platform, 1, 0));
  EXPECT_EQ(cpuSetup(), EFI_SECURITY_VIOLATION) << "back to enforced";

  ASSERT_EQ(env.Mailbox(Grant(1)), EFI_SUCCESS);
  EXPECT_EQ(cpuSetup(), EFI_SUCCESS) << "granted";
  ASSERT_EQ(env.Mailbox(Grant(0)), EFI_SUCCESS);
  EXPECT_EQ(cpuSetup(), EFI_SECURITY_VIOLATION) << "grant withdrawn";

  EXPECT_EQ(env.Verify(Candidate(kAdmin)), kTaken);
  EXPECT_EQ(cpuSetup(), EFI_SUCCESS) << "verified";

  // Into runtime: the operating system's password commands are refused and
  // change nothing; SMM callers still verify, and a failure relocks.
  env.platform.SignalReadyToLock();
  env.platform.SignalExitBootServices();
  ASSERT_EQ(env.client.ExitBootServices(), EFI_SUCCESS);
  EXPECT_EQ(env.Verify(Candidate(u"wrong!"), false, 0), EFI_ACCESS_DENIED);
  EXPECT_EQ(cpuSetup(), EFI_SUCCESS) << "still verified";
  EXPECT_EQ(env.SmmSet(u"$SETUPPASSWD", SETUP_PASSWORD_COMMAND_GUID, 0, Candidate(u"wrong!")),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(cpuSetup(), EFI_SECURITY_VIOLATION) << "failed verification relocks";
  EXPECT_EQ(env.SmmSet(u"CpuSetup", CPU_SETUP_GUID, kNvBsRt, value), EFI_SECURITY_VIOLATION);
}

TEST_F(Passwords, LockControlIsPublishedOnceAsTwoBytes) {
  volatile UINT8* bytes = host::PublishedLockControl(env.platform);
  ASSERT_NE(bytes, nullptr);
  // Enforcement on and override off: the state in which an armed, locked driver refuses protected
  // writes.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  const size_t entries = env.platform.SmmConfiguration().Size();
  // Another variable request must neither add a table entry nor move the two bytes, since other
  // SMM drivers may go on using the address they found.
  ASSERT_EQ(env.Set(u"Other", kGuidA, kNvBs, {1}), EFI_SUCCESS);
  EXPECT_EQ(env.platform.SmmConfiguration().Size(), entries);
  EXPECT_EQ(host::PublishedLockControl(env.platform), bytes);
  // Published once: taken out of the table, it does not come back.
  ASSERT_EQ(env.platform.SmmConfiguration().Install(LOCK_CONTROL_TABLE_GUID, nullptr),
            EFI_SUCCESS);
  // This request gives the driver an occasion to publish the table again, which it must not take.
  ASSERT_EQ(env.Set(u"Other", kGuidA, kNvBs, {2}), EFI_SUCCESS);
  EXPECT_EQ(host::PublishedLockControl(env.platform), nullptr);
}

TEST(PasswordsReboot, FailureCountAndLockStartAfreshAtEveryBoot) {
  constexpr UINTN kArea = 0x10000;
  // Declared outside the inner scope because it has to outlive both drivers: its contents are what
  // the second boot starts from.
  host::NorFlash flash(2 * kArea);
  host::HostPlatformOptions options;
  options.Flash = &flash;
  {
    PlatformEnv env(options);
    env.platform.AddFlashNvramHob(kArea, 0);
    env.Boot();
    env.InstallSetupEngine(1, kUser, kAdmin);
    // The first failure sets the lock and the next three are counted, which is just enough for the
    // refusal checked below.
    for (int i = 0; i < 4; ++i) env.Verify(Candidate(u"wrong!"));
    ASSERT_EQ(env.Verify(Candidate(kUser)), EFI_ACCESS_DENIED);
  }
  flash.PowerOn();
  PlatformEnv env(options);
  env.platform.AddFlashNvramHob(kArea, 0);
  env.Boot();
  ASSERT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  // The first boot ended with the lock set. The write passes on the armed driver because the lock
  // was not carried over.
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBs, {1}), EFI_SUCCESS);
  // InstallSetupEngine is not called in this boot, so the password can come only from flash.
  // Acceptance shows both that it was kept there and that the failure count was not.
  EXPECT_EQ(env.Verify(Candidate(kUser)), kTaken);
}

}  // namespace
}  // namespace nvar::test
