// The write gate's check handlers: the built-in list, registered handlers,
// trusted and untrusted requests, and the setup-variable guard.
#include <gtest/gtest.h>

#include <vector>

#include "policy/check_handler.h"
#include "policy/check_set_variable.h"
#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "tests/policy/policy_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

// Registered handlers carry no context; they report here.
struct HandlerLog {
  std::vector<int> Calls;
  // Value-initialised to zero, which is EFI_SUCCESS, so a handler agrees unless a test gives it
  // another answer. The index is the handler's number, which must stay below 32.
  EFI_STATUS Answers[32] = {};
};
HandlerLog Log;

// With no context argument, the number has to be part of the function. Each N gives a separate
// function that can be registered on its own and recognised in the log.
template <int N>
EFI_STATUS Handler(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  Log.Calls.push_back(N);
  return Log.Answers[N];
}

constexpr EFI_GUID kSetupGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kBoardInfoGuid = {
    0x1E785E1A, 0x8EC4, 0x49E4, {0x82, 0x75, 0xFB, 0xBD, 0xED, 0xED, 0x18, 0xE7}};
constexpr EFI_GUID kCpuSetupGuid = {
    0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
constexpr EFI_GUID kSecureBootEnableGuid = {
    0xF0A30BC7, 0xAF08, 0x4556, {0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44}};

class CheckGate : public ::testing::Test {
 protected:
  // Log is a global, so calls and answers of one test would otherwise show up in the next.
  void SetUp() override { Log = HandlerLog{}; }
  EFI_STATUS Gate(uint32_t Source, const char16_t* Name = u"V", const EFI_GUID& Guid = kGuidA) {
    // Asks the gate directly with one byte of data, so nothing is stored. Only the answer and the
    // logged calls matter.
    return CheckSetVariable(env.driver, Name, &Guid, 0x03, 1, "x", Source);
  }
  PolicyEnv env;
};

TEST_F(CheckGate, ModuleSetUpPutsPolicyCheckFirstAndTheGuardSecond) {
  const auto& handlers = env.driver.Policy->CheckHandlers;
  // Handlers added later line up behind these two, so the built-in checks have already agreed by
  // the time a registered handler is called.
  ASSERT_EQ(handlers.Count, 2u);
  EXPECT_EQ(handlers.Items[0].Internal, &PolicyCheck);
  EXPECT_EQ(handlers.Items[1].Internal, &SetupVariableGuard);
}

TEST_F(CheckGate, HandlersRunInOrderUntilOneRefuses) {
  ASSERT_EQ(AddCheckHandler(env.driver, Handler<0>), EFI_SUCCESS);
  ASSERT_EQ(AddCheckHandler(env.driver, Handler<1>), EFI_SUCCESS);
  ASSERT_EQ(AddCheckHandler(env.driver, Handler<2>), EFI_SUCCESS);
  // Although the handlers are registered, the gate does not consult them before ready-to-lock.
  EXPECT_EQ(Gate(REQUEST_UNTRUSTED), EFI_SUCCESS);  // open: nothing is called
  EXPECT_TRUE(Log.Calls.empty());
  env.ReadyToLock();

  EXPECT_EQ(Gate(REQUEST_UNTRUSTED), EFI_SUCCESS);
  EXPECT_EQ(Log.Calls, (std::vector<int>{0, 1, 2}));

  // A trusted request overrides EFI_WRITE_PROTECTED and nothing else.
  Log.Calls.clear();
  Log.Answers[1] = EFI_WRITE_PROTECTED;
  // The overridden refusal does not end the walk: handler 2 is still asked after handler 1 and
  // could refuse for another reason.
  EXPECT_EQ(Gate(REQUEST_TRUSTED), EFI_SUCCESS);
  EXPECT_EQ(Log.Calls, (std::vector<int>{0, 1, 2}));
  Log.Calls.clear();
  // For an untrusted request the same answer is final, so handler 2 is not reached.
  EXPECT_EQ(Gate(REQUEST_UNTRUSTED), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Log.Calls, (std::vector<int>{0, 1}));
  Log.Calls.clear();
  Log.Answers[1] = EFI_INVALID_PARAMETER;
  EXPECT_EQ(Gate(REQUEST_TRUSTED), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Log.Calls, (std::vector<int>{0, 1}));

  // ... also through the trusted write path.
  EXPECT_EQ(env.SetTrusted(u"V", kGuidA, 0x03, {1}), EFI_INVALID_PARAMETER);
  // The refusal came before the store was touched: no variable was created.
  EXPECT_FALSE(env.Exists(u"V", kGuidA));
}

TEST_F(CheckGate, RegistrationRulesAndGrowth) {
  EXPECT_EQ(AddCheckHandler(env.driver, nullptr), EFI_INVALID_PARAMETER);
  EFI_STATUS (*handlers[])(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) = {
      Handler<0>,  Handler<1>,  Handler<2>,  Handler<3>,  Handler<4>,  Handler<5>,
      Handler<6>,  Handler<7>,  Handler<8>,  Handler<9>,  Handler<10>, Handler<11>,
      Handler<12>, Handler<13>, Handler<14>, Handler<15>, Handler<16>, Handler<17>};
  for (auto* h : handlers) ASSERT_EQ(AddCheckHandler(env.driver, h), EFI_SUCCESS);
  // Two built-in handlers and these 18 make 20, so the list has grown past its earlier size and
  // has four free places left.
  EXPECT_EQ(env.driver.Policy->CheckHandlers.Capacity, 24u);
  env.smm.FailPoolAllocation(1);  // no room for the 25th
  // These four fill the list to 24 without needing memory, so the prepared allocation failure is
  // still waiting for the 25th handler.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(AddCheckHandler(env.driver, Handler<18>), EFI_SUCCESS);
  EXPECT_EQ(AddCheckHandler(env.driver, Handler<19>), EFI_OUT_OF_RESOURCES);
  // The failed growth left the list as it was, with its 24 handlers still in place.
  EXPECT_EQ(env.driver.Policy->CheckHandlers.Count, 24u);
  LockChecks(env.driver);
  // Once the checks are locked the answer is EFI_ACCESS_DENIED, before the lack of room could
  // matter.
  EXPECT_EQ(AddCheckHandler(env.driver, Handler<20>), EFI_ACCESS_DENIED);
  env.driver.Flags.ReadyToLockSeen = true;
  EXPECT_EQ(Gate(REQUEST_UNTRUSTED), EFI_SUCCESS);
  // 24 handlers less the two built-in ones, which do not write to Log: 18 distinct ones and
  // Handler<18> four times.
  ASSERT_EQ(Log.Calls.size(), 22u);
  // Growing the list must keep the order of registration, since the first refusal decides the
  // answer.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Log.Calls[i], i);
}

TEST_F(CheckGate, SetupVariableGuardAfterBootServices) {
  struct Row {
    const char16_t* Name;
    const EFI_GUID* Guid;
  } rows[] = {
      {u"SetupVolatileData", &kSetupGuid},       {u"InitSetupVariable", &kSetupGuid},
      {u"SetupCpuFeatures", &kSetupGuid},        {u"BoardInfoSetup", &kBoardInfoGuid},
      {u"CpuSetupVolatileData", &kCpuSetupGuid}, {u"SecureBootEnable", &kSecureBootEnableGuid},
  };
  env.ReadyToLock();
  // Ready-to-lock alone does not close these variables. They stay writable until boot services
  // end.
  for (const Row& r : rows) EXPECT_EQ(Gate(REQUEST_UNTRUSTED, r.Name, *r.Guid), EFI_SUCCESS);
  // Created while still allowed, so that the last write of this test is a change to an existing
  // variable.
  EXPECT_EQ(env.Set(u"SecureBootEnable", kSecureBootEnableGuid, 0x03, {1}), EFI_SUCCESS);
  env.ExitBootServices();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::u16string(r.Name).size());
    EXPECT_EQ(Gate(REQUEST_UNTRUSTED, r.Name, *r.Guid), EFI_WRITE_PROTECTED);
    // The guard refuses with EFI_WRITE_PROTECTED, the one status a trusted request overrides.
    EXPECT_EQ(Gate(REQUEST_TRUSTED, r.Name, *r.Guid), EFI_SUCCESS);
  }
  // Name and GUID must both match in full: the same name under another GUID passes, and so does a
  // name that lacks the final "s".
  EXPECT_EQ(Gate(REQUEST_UNTRUSTED, u"SetupCpuFeatures", kGuidA), EFI_SUCCESS);
  EXPECT_EQ(Gate(REQUEST_UNTRUSTED, u"SetupCpuFeature", kSetupGuid), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"SetupCpuFeatures", kSetupGuid, 0x03, {1}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(env.SetTrusted(u"SetupCpuFeatures", kSetupGuid, 0x03, {1}), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"SecureBootEnable", kSecureBootEnableGuid, 0x03, {0}), EFI_WRITE_PROTECTED);
}

// Size and attribute refusals of a policy hold for trusted requests too;
// only its lock gives way to them.
TEST_F(CheckGate, PolicyRulesForTrustedRequests) {
  ASSERT_EQ(RegisterPolicy(env.driver, EntryBytes({.Name = u"V", .MaxSize = 4,
                                                   .LockType = LOCK_ALWAYS}).data()),
            EFI_SUCCESS);
  env.ReadyToLock();
  // Five bytes against a MaxSize of 4. This answer is not the lock's, so being trusted does not
  // help.
  EXPECT_EQ(env.SetTrusted(u"V", kGuidA, 0x03, {1, 2, 3, 4, 5}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(env.SetTrusted(u"V", kGuidA, 0x03, {1}), EFI_SUCCESS);
  // The same one-byte write that has just passed as trusted meets the lock when it comes
  // untrusted.
  EXPECT_EQ(env.Set(u"V", kGuidA, 0x03, {1}), EFI_WRITE_PROTECTED);
}

}  // namespace
}  // namespace nvar::test
