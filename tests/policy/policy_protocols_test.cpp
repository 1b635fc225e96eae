// The installed protocol tables reach the running driver.
#include <gtest/gtest.h>

#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "policy/policy_protocols.h"
#include "support/driver_instance.h"
#include "tests/policy/policy_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

// Only its registration matters here: the test writes no variable, so the handler is counted but
// not called.
EFI_STATUS Refuse(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  return EFI_ACCESS_DENIED;
}

// The table functions take no driver argument and find it through the active driver. The test
// therefore uses the same pointers twice, first with a driver and then after
// SetActiveDriver(nullptr).
TEST(PolicyProtocols, TablesActOnTheRunningDriver) {
  PolicyEnv env;
  auto* policy = static_cast<VariablePolicyProtocol*>(VariablePolicyProtocolInterface(env.driver));
  auto* property =
      static_cast<VariablePropertyProtocol*>(VariablePropertyProtocolInterface(env.driver));
  ASSERT_NE(policy, nullptr);
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(policy->Revision, 0x10000u);

  const auto entry = NamedEntry(u"V", LOCK_ALWAYS);
  EXPECT_EQ(policy->RegisterPolicy(reinterpret_cast<const PolicyEntry*>(entry.data())),
            EFI_SUCCESS);
  UINT32 size = 0;
  // A null buffer with size 0 asks for the needed size, here the 48 bytes of the one entry.
  EXPECT_EQ(policy->DumpPolicies(nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, entry.size());
  BOOLEAN enabled = false;
  EXPECT_EQ(policy->IsPolicyEnabled(&enabled), EFI_SUCCESS);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(policy->DisablePolicy(), EFI_WRITE_PROTECTED);

  const VariableProperty ro = {1, PROPERTY_READ_ONLY, 0, 0, 16};
  EXPECT_EQ(property->SetProperty(u"P", &kGuidA, &ro), EFI_SUCCESS);
  VariableProperty out{};
  EXPECT_EQ(property->GetProperty(u"P", &kGuidA, &out), EFI_SUCCESS);
  EXPECT_EQ(out.MaxSize, 16u);
  EXPECT_EQ(property->AddCheckHandler(Refuse), EFI_SUCCESS);
  // Two handlers were in the list before Refuse was added.
  EXPECT_EQ(env.driver.Policy->CheckHandlers.Count, 3u);

  // Comes after the registrations, which a locked engine refuses.
  EXPECT_EQ(policy->LockPolicies(), EFI_SUCCESS);
  EXPECT_TRUE(env.driver.Flags.PoliciesLocked);

  // Without a running driver the tables answer EFI_NOT_READY.
  SetActiveDriver(nullptr);
  EXPECT_EQ(policy->RegisterPolicy(reinterpret_cast<const PolicyEntry*>(entry.data())),
            EFI_NOT_READY);
  // The one call that still succeeds: without a driver it reports the policy as disabled.
  EXPECT_EQ(policy->IsPolicyEnabled(&enabled), EFI_SUCCESS);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(property->GetProperty(u"P", &kGuidA, &out), EFI_NOT_READY);
  UINTN bufferSize = 64;
  std::vector<uint8_t> b = PolicyRequest(5, 64);
  // The request is well framed and within the size limits, so the refusal comes from the missing
  // driver. It is the return value, not a result in the buffer.
  EXPECT_EQ(Platform.Handler(nullptr, nullptr, b.data(), &bufferSize), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace nvar::test
