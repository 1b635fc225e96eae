// Lifecycle phases: ready-to-lock and what it writes and locks, the end of
// boot services in and outside SMM, and the once-only check lock of the
// first SET afterwards.
#include <gtest/gtest.h>

#include "host/platform/hob_guids.h"
#include "nvar/smm_protocols.h"
#include "nvar/variable_guids.h"
#include "smm/set_variable_entry.h"
#include "store/read_variable.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"
#include "write/set_variable_rules.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

// Reads through the driver directly and not through a communication buffer. The buffer holds 64
// bytes, so a longer value comes back as an error status and an empty result.
std::vector<uint8_t> Read(DriverState& Driver, const char16_t* Name, const EFI_GUID& Guid,
                          EFI_STATUS* Status, uint32_t* Attributes = nullptr) {
  UINTN size = 64;
  std::vector<uint8_t> data(size);
  *Status = GetVariable(Driver, Name, &Guid, Attributes, &size, data.data());
  // After an error, size may hold the length that would have been needed and not the length of
  // data returned, so the result is emptied instead.
  data.resize(EFI_ERROR(*Status) ? 0 : size);
  return data;
}

TEST(Lifecycle, ReadyToLockWritesTheMorVariablesThenLocks) {
  SmmEnv env;
  env.BootOk();
  // Checked before the signal, so that the flags below are known to come from ready-to-lock and
  // not from startup.
  EXPECT_FALSE(env.Driver().Flags.ReadyToLockSeen);
  env.platform.SignalReadyToLock();
  const DriverFlags& flags = env.Driver().Flags;
  EXPECT_TRUE(flags.ReadyToLockSeen);
  EXPECT_TRUE(flags.MorLockActive);
  EXPECT_TRUE(flags.PoliciesLocked);
  EXPECT_TRUE(flags.ChecksLocked);
  EFI_STATUS status;
  uint32_t attributes = 0;
  EXPECT_EQ(Read(env.Driver(), u"MemoryOverwriteRequestControlLock",
                 MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, &status, &attributes),
            Bytes({0}));
  EXPECT_EQ(attributes, kNvBsRt);
  // Nothing has set this variable in the test, so ready-to-lock creates it with 0. An existing
  // value is kept, as ReadyToLockKeepsAnExistingMorValue checks.
  EXPECT_EQ(
      Read(env.Driver(), u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID, &status),
      Bytes({0}));
}

// The phases only move forward: a second ready-to-lock notification must
// not write the memory-overwrite lock back to 0 (unlocked) once it is set.
TEST(Lifecycle, ASecondReadyToLockChangesNothing) {
  SmmEnv env;
  env.BootOk();
  env.platform.SignalReadyToLock();
  const UINT8 one = 1;
  ASSERT_EQ(SetVariableUntrusted(env.Driver(), u"MemoryOverwriteRequestControlLock",
                                 &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, kNvBsRt, 1, &one),
            EFI_SUCCESS);
  // Were the phase run again, it would write 0 over the 1 set above, and the read below would show
  // it.
  env.platform.SignalReadyToLock();
  EFI_STATUS status;
  EXPECT_EQ(Read(env.Driver(), u"MemoryOverwriteRequestControlLock",
                 MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, &status),
            Bytes({1}));
}

TEST(Lifecycle, ReadyToLockKeepsAnExistingMorValue) {
  SmmEnv env;
  env.BootOk();
  const UINT8 one = 1;
  // The value is set before the signal and differs from the default 0, so an overwrite at
  // ready-to-lock would be noticed.
  ASSERT_EQ(InternalSetVariable(env.Driver(), u"MemoryOverwriteRequestControl",
                                &MEMORY_ONLY_RESET_CONTROL_GUID, kNvBsRt, 1, &one),
            EFI_SUCCESS);
  env.platform.SignalReadyToLock();
  EFI_STATUS status;
  EXPECT_EQ(
      Read(env.Driver(), u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID, &status),
      Bytes({1}));
}

TEST(Lifecycle, ALockedVariableIsWritableUntilReadyToLock) {
  SmmEnv env;
  env.BootOk();
  ASSERT_EQ(env.Set(u"Locked", kGuidA, kNvBs, Bytes({1})), EFI_SUCCESS);
  ASSERT_EQ(env.client.LockVariable(u"Locked", kGuidA), EFI_SUCCESS);
  // The lock request was accepted but does not bind yet. Startup code can still update the
  // variable until the platform signals ready-to-lock.
  EXPECT_EQ(env.Set(u"Locked", kGuidA, kNvBs, Bytes({2})), EFI_SUCCESS);
  env.platform.SignalReadyToLock();
  EXPECT_EQ(env.Set(u"Locked", kGuidA, kNvBs, Bytes({3})), EFI_WRITE_PROTECTED);
  // The value is the one from the second write, so the refused third write left the data
  // untouched.
  EXPECT_EQ(env.Get(u"Locked", kGuidA), Bytes({2}));
  // The SET above was the first one after ready-to-lock. It applied the check lock even though the
  // write itself was refused.
  EXPECT_TRUE(env.Module().ChecksLockApplied);
}

TEST(Lifecycle, SecureBootEnableIsGuardedOnceBootServicesEnd) {
  const EFI_GUID setupGuid = {
      0xF0A30BC7, 0xAF08, 0x4556, {0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44}};
  SmmEnv env;
  env.BootOk();
  env.platform.SignalReadyToLock();
  // This write comes after ready-to-lock and still succeeds, so the guard depends on the end of
  // boot services and not on the earlier phase.
  EXPECT_EQ(env.Set(u"SecureBootEnable", setupGuid, kNvBs, Bytes({1})), EFI_SUCCESS);
  env.platform.SignalExitBootServices();
  EXPECT_TRUE(env.Driver().Flags.ExitBootServicesSeen);
  EXPECT_EQ(env.Set(u"SecureBootEnable", setupGuid, kNvBs, Bytes({0})), EFI_WRITE_PROTECTED);
}

// Stands in for the platform's InSmm and reports success with false, so the driver believes that
// it was started outside SMM.
EFI_STATUS NotInSmm(const EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* InSmram) {
  *InSmram = false;
  return EFI_SUCCESS;
}

TEST(Lifecycle, ExitBootServicesOutsideSmmArrivesAsAnEvent) {
  SmmEnv env;
  void* interface = nullptr;
  ASSERT_EQ(env.platform.BootServices()->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr,
                                                        &interface),
            EFI_SUCCESS);
  // The replacement must be in place before BootOk, because the driver picks its way of learning
  // about ExitBootServices while it starts.
  static_cast<EFI_SMM_BASE2_PROTOCOL*>(interface)->InSmm = NotInSmm;
  env.BootOk();
  // Exactly one event is registered for the group. The signal below then has to reach the driver
  // through it.
  EXPECT_EQ(env.platform.Events().Count(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES), 1u);
  env.platform.SignalExitBootServices();
  EXPECT_TRUE(env.Driver().Flags.ExitBootServicesSeen);
}

TEST(Lifecycle, RuntimeHidesBootServiceVariablesAndDropsTheCache) {
  SmmEnv env;
  env.BootOk();
  // Without runtime access this variable stays in the store but is no longer reported once boot
  // services have ended, so the caller sees EFI_NOT_FOUND.
  ASSERT_EQ(env.Set(u"BootOnly", kGuidA, kNvBs, Bytes({1})), EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"Both", kGuidA, kNvBsRt, Bytes({2})), EFI_SUCCESS);
  ASSERT_EQ(env.client.ExitBootServices(), EFI_SUCCESS);
  EFI_STATUS status;
  env.Get(u"BootOnly", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(env.Get(u"Both", kGuidA), Bytes({2}));
  // The cache must be gone and its pointer cleared, so that later reads cannot go through it.
  EXPECT_EQ(env.Driver().Cache, nullptr);
}

TEST(Lifecycle, StartupLocksItsOwnVariablesForUntrustedWrites) {
  SmmEnv env;
  // One PEI record is needed, because without it no collection is written and "KovPeiVarStr" would
  // not exist.
  env.platform.Hobs().AddPeiVariableHob(kGuidA, u"Early", {1});
  env.BootOk();
  const EFI_GUID& kov = host::kPeiVariableStoreVendorGuid;
  EFI_STATUS status;
  env.Get(u"KovPeiVarStr", kov, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  env.platform.SignalReadyToLock();
  // The test never asked for this lock. Startup requested it, and it takes effect at ready-to-lock
  // like one requested by a client.
  EXPECT_EQ(env.Set(u"KovPeiVarStr", kov, kNvBs, Bytes({0})), EFI_WRITE_PROTECTED);
  EXPECT_EQ(env.Set(u"HwErrRecSupport", EFI_GLOBAL_VARIABLE, kNvBsRt, Bytes({0, 0})),
            EFI_WRITE_PROTECTED);
  // The value is the two-byte number 1 in little-endian order. Reading it back shows that the
  // refused write of 0 changed nothing.
  EXPECT_EQ(env.Get(u"HwErrRecSupport", EFI_GLOBAL_VARIABLE), Bytes({1, 0}));
}

}  // namespace
}  // namespace nvar::test
