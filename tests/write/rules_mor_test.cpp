// The memory-overwrite-request rules: the control variable's values, the
// lock variable's one-byte lock and its 8-byte key sequence.
#include <gtest/gtest.h>

#include <algorithm>

#include "nvar/variable_guids.h"
#include "smm/set_variable_entry.h"
#include "tests/write/rules_env.h"

namespace nvar::test {
namespace {

const char16_t* const kLock = u"MemoryOverwriteRequestControlLock";
const char16_t* const kControl = u"MemoryOverwriteRequestControl";
const EFI_GUID& kLockGuid = MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID;
const EFI_GUID& kControlGuid = MEMORY_ONLY_RESET_CONTROL_GUID;

const std::vector<uint8_t> kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const std::vector<uint8_t> kWrongKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89};

class MorTest : public testing::Test {
 protected:
  void SetUp() override {
    Recorder.Reset();
    env.driver.SetVariableHooks = RecordingSetHooks;
    env.driver.PostSetVariableHooks = RecordingPostHooks;
    env.driver.Flags.ReadyToLockSeen = true;
    env.driver.Flags.MorLockActive = true;
  }
  void TearDown() override { Recorder.Reset(); }

  EFI_STATUS Rules(const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes, size_t Size,
                   const void* Data) {
    return MorRules(env.driver, Name, &Guid, Attributes, Size, Data);
  }
  EFI_STATUS SetLock(const std::vector<uint8_t>& Value) {
    return SetVariableUntrusted(env.driver, kLock, &kLockGuid, 0x07, Value.size(), Value.data());
  }
  EFI_STATUS SetControl(uint8_t Value) {
    return SetVariableUntrusted(env.driver, kControl, &kControlGuid, 0x07, 1, &Value);
  }
  // The data of the last write that reached the hooks, or {} when none.
  std::vector<uint8_t> LastWritten() {
    return Recorder.Sets.empty() ? std::vector<uint8_t>{} : Recorder.Sets.back().Data;
  }

  RulesEnv env;
};

TEST_F(MorTest, InactiveUntilReadyToLock) {
  env.driver.Flags.MorLockActive = false;
  const uint8_t bad = 0x10;
  EXPECT_EQ(Rules(kControl, kControlGuid, 0x07, 1, &bad), EFI_UNSUPPORTED);
  EXPECT_EQ(Rules(kLock, kLockGuid, 0, 0, nullptr), EFI_UNSUPPORTED);
}

// Before ready-to-lock an 8-byte value of the lock variable would be stored
// as plain data and outlive the lock's own writes as an old record on
// flash: it is refused, and a one-byte value still passes on.
TEST_F(MorTest, NoKeyReachesAStoreBeforeReadyToLock) {
  env.driver.Flags.MorLockActive = false;
  EXPECT_EQ(SetLock(kKey), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Recorder.Sets.empty());
  EXPECT_EQ(Rules(kLock, kLockGuid, 0x07, 1, kKey.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(Rules(kLock, kLockGuid, 0, 8, kKey.data()), EFI_UNSUPPORTED);  // a deletion
}

TEST_F(MorTest, OtherVariablesAndMalformedRequestsPassOn) {
  const uint8_t one = 1;
  EXPECT_EQ(Rules(kControl, fixture::kGuidA, 0x07, 1, &one), EFI_UNSUPPORTED);  // other GUID
  EXPECT_EQ(Rules(u"MemoryOverwriteRequestControlLoc", kLockGuid, 0, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(MorRules(env.driver, nullptr, &kLockGuid, 0x07, 1, &one), EFI_UNSUPPORTED);
  EXPECT_EQ(MorRules(env.driver, kLock, nullptr, 0x07, 1, &one), EFI_UNSUPPORTED);
}

TEST_F(MorTest, ControlVariable) {
  struct Case {
    uint32_t Attributes;
    size_t Size;
    int Value;  // -1: no data
    EFI_STATUS Expected;
  };
  const Case cases[] = {
      {0x07, 1, 0x11, EFI_UNSUPPORTED},       {0x07, 1, 0x01, EFI_UNSUPPORTED},
      {0x07, 1, 0x00, EFI_UNSUPPORTED},       {0x07, 1, 0x10, EFI_INVALID_PARAMETER},
      {0x07, 1, 0x02, EFI_INVALID_PARAMETER}, {0x07, 1, 0x80, EFI_INVALID_PARAMETER},
      {0x00, 0, -1, EFI_INVALID_PARAMETER},   {0x03, 1, 0x01, EFI_INVALID_PARAMETER},
      {0x07, 2, 0x01, EFI_INVALID_PARAMETER}, {0x07, 1, -1, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    const uint8_t value[2] = {static_cast<uint8_t>(c.Value), 0};
    EXPECT_EQ(Rules(kControl, kControlGuid, c.Attributes, c.Size, c.Value < 0 ? nullptr : value),
              c.Expected)
        << "attributes " << c.Attributes << " size " << c.Size << " value " << c.Value;
  }
}

TEST_F(MorTest, LockVariableArguments) {
  const uint8_t bytes[2] = {0, 0};
  const uint8_t two = 2;
  EXPECT_EQ(Rules(kLock, kLockGuid, 0x07, 5, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rules(kLock, kLockGuid, 0, 1, bytes), EFI_WRITE_PROTECTED);  // no deletion
  EXPECT_EQ(Rules(kLock, kLockGuid, 0x07, 0, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Rules(kLock, kLockGuid, 0x03, 1, bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rules(kLock, kLockGuid, 0x07, 2, bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rules(kLock, kLockGuid, 0x07, 1, &two), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rules(kLock, kLockGuid, 0x07, 1, bytes), EFI_UNSUPPORTED);  // 0 is written as is
  EXPECT_FALSE(env.driver.Mor.Locked);
}

TEST_F(MorTest, OneByteLockHoldsUntilReset) {
  EXPECT_EQ(SetLock({1}), EFI_SUCCESS);  // written normally
  EXPECT_EQ(LastWritten(), std::vector<uint8_t>{1});
  EXPECT_TRUE(env.driver.Mor.Locked);
  Recorder.Reset();
  EXPECT_EQ(SetLock({0}), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetLock(kKey), EFI_ACCESS_DENIED);  // no key was set
  EXPECT_EQ(SetControl(0x01), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Recorder.Sets.empty());
}

TEST_F(MorTest, KeySequence) {
  EXPECT_EQ(SetLock(kKey), EFI_SUCCESS);
  EXPECT_EQ(LastWritten(), std::vector<uint8_t>{2});
  EXPECT_EQ(SetControl(0x01), EFI_ACCESS_DENIED);

  EXPECT_EQ(SetLock(kKey), EFI_SUCCESS);  // the right key unlocks
  EXPECT_EQ(LastWritten(), std::vector<uint8_t>{0});
  EXPECT_FALSE(env.driver.Mor.Locked);
  EXPECT_EQ(SetControl(0x01), EFI_SUCCESS);

  EXPECT_EQ(SetLock(kKey), EFI_SUCCESS);
  EXPECT_EQ(SetLock(kWrongKey), EFI_ACCESS_DENIED);
  EXPECT_EQ(LastWritten(), std::vector<uint8_t>{1});
  const size_t writes = Recorder.Sets.size();
  // The wrong key used up the key: the right one no longer unlocks.
  EXPECT_EQ(SetLock(kKey), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetLock({0}), EFI_ACCESS_DENIED);
  EXPECT_EQ(Recorder.Sets.size(), writes);
  EXPECT_TRUE(env.driver.Mor.Locked);

  // Neither the hooks before the store write nor those told afterwards
  // ever saw the key.
  for (const auto* calls : {&Recorder.Sets, &Recorder.Posts}) {
    for (const SeenCall& c : *calls) {
      EXPECT_EQ(std::search(c.Data.begin(), c.Data.end(), kKey.begin(), kKey.end()), c.Data.end());
      if (c.Name == kLock) {
        EXPECT_EQ(c.Data.size(), 1u);
      }
    }
  }
}

TEST_F(MorTest, StateWriteResultIsTheResult) {
  Recorder.SetAnswer = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(SetLock(kKey), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(env.driver.Mor.Locked);
  Recorder.SetAnswer = EFI_DEVICE_ERROR;
  EXPECT_EQ(SetLock(kKey), EFI_DEVICE_ERROR);
  EXPECT_FALSE(env.driver.Mor.Locked);
}

}  // namespace
}  // namespace nvar::test
