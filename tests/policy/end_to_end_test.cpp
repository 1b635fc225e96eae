// The policy subsystem inside a booted driver on the host platform: the
// policy SMI handler, the variable requests that reach it, the installed
// protocols, and the phases of a boot (start-up, ready-to-lock, end of boot
// services).
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/uefi_system_table.h"
#include "nvar/variable_guids.h"
#include "policy/policy_guids.h"
#include "policy/policy_protocols.h"
#include "policy/policy_request.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"
#include "tests/policy/policy_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::kGuidB;

constexpr EFI_GUID kSetupGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

class Booted : public ::testing::Test {
 protected:
  // The active driver is global to the process. It is cleared before the entry point runs and
  // again afterwards, so no test sees the driver of a previous one.
  Booted() : client(platform) { SetActiveDriver(nullptr); }
  ~Booted() override { SetActiveDriver(nullptr); }
  // Run here and not in the constructor because ASSERT_EQ returns from the enclosing function,
  // which a constructor does not allow.
  void SetUp() override { ASSERT_EQ(platform.RunEntry(NvarDriverEntry), EFI_SUCCESS); }

  // A policy request through the SMI dispatcher.
  EFI_STATUS Policy(std::vector<uint8_t>& Buffer) {
    // Two results are involved. Communicate reports whether the buffer reached the handler and
    // must succeed even for a refused request; the handler's own answer lies in the buffer and is
    // what this method returns.
    EXPECT_EQ(platform.Communicate(VARIABLE_POLICY_HANDLER_GUID, Buffer.data(), Buffer.size()),
              EFI_SUCCESS);
    return ResultOf(Buffer);
  }
  EFI_STATUS Register(const std::vector<uint8_t>& Entry) {
    // The entry follows a 20-byte header. Small entries still get a buffer of 64 bytes, and larger
    // ones get exactly 20 bytes plus their own size.
    auto b = PolicyRequest(POLICY_CMD_REGISTER, std::max<size_t>(64, 20 + Entry.size()));
    std::memcpy(b.data() + 20, Entry.data(), Entry.size());
    return Policy(b);
  }
  template <typename T>
  T* Protocol(const EFI_GUID& Guid) {
    void* interface = nullptr;
    // A missing protocol leaves the pointer null and only records a failure, so callers that use
    // the result straight away rely on the driver having installed it.
    EXPECT_EQ(platform.SmmProtocols().Locate(&Guid, nullptr, &interface), EFI_SUCCESS);
    return static_cast<T*>(interface);
  }
  EFI_STATUS SetTrusted(const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes,
                        std::vector<uint8_t> Data) {
    // Writing through this protocol is what makes the request trusted; requests through the client
    // are treated as untrusted.
    auto* services = Protocol<VariableServices>(TRUSTED_SMM_VARIABLE_GUID);
    return services->SetVariable(Name, &Guid, Attributes, Data.size(), Data.data());
  }

  // Must stay before client, which is constructed from it: members are built in the order of
  // declaration and destroyed in reverse.
  host::HostPlatform platform;
  host::VariableClient client;
};

TEST_F(Booted, LockVariableRequestBeforeAndAfterReadyToLock) {
  EXPECT_EQ(client.LockVariable(u"Locked", kGuidA), EFI_SUCCESS);
  // The lock is registered but does not act before ready-to-lock, so the variable can still be
  // given its value.
  EXPECT_EQ(client.SetVariable(u"Locked", kGuidA, 0x03, std::vector<uint8_t>{1}), EFI_SUCCESS);
  platform.SignalReadyToLock();
  EXPECT_EQ(client.SetVariable(u"Locked", kGuidA, 0x03, std::vector<uint8_t>{2}),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(client.DeleteVariable(u"Locked", kGuidA), EFI_WRITE_PROTECTED);
  // New locks are refused from ready-to-lock on, even for a name that has none.
  EXPECT_EQ(client.LockVariable(u"Other", kGuidA), EFI_ACCESS_DENIED);
  // Neither the refused write nor the refused deletion changed the value from before the lock.
  EXPECT_EQ(client.GetVariable(u"Locked", kGuidA).Data, std::vector<uint8_t>{1});
  // Start-up locked "HwErrRecSupport" itself.
  EXPECT_EQ(client.SetVariable(u"HwErrRecSupport", EFI_GLOBAL_VARIABLE, 0x07,
                               std::vector<uint8_t>{1, 0}),
            EFI_WRITE_PROTECTED);
}

TEST_F(Booted, PolicyRequestsAndPagedDump) {
  // The payload starts at byte 20, so 21 bytes leave just enough room for the one-byte state in
  // the answer.
  auto b = PolicyRequest(POLICY_CMD_IS_ENABLED, 21);
  EXPECT_EQ(Policy(b), EFI_SUCCESS);
  EXPECT_EQ(b[POLICY_STATE_AT], 1);
  ASSERT_EQ(Register(NamedEntry(u"Once", LOCK_IF_EXISTS, kGuidB)), EFI_SUCCESS);
  ASSERT_EQ(Register(EntryBytes({.Guid = kGuidB, .Name = u"Small", .MaxSize = 2})),
            EFI_SUCCESS);

  // The dump holds start-up's own locks and the two entries, in order.
  auto page = PolicyRequest(POLICY_CMD_DUMP, 16360);
  // The first request, page 0, supplies the total size and the sign that more follows. The entries
  // themselves are fetched with page 1.
  ASSERT_EQ(Policy(page), EFI_SUCCESS);
  const uint32_t total = U32At(page, POLICY_TOTAL_SIZE_AT);
  EXPECT_EQ(page[POLICY_HAS_MORE_AT], 1);
  // The same buffer is sent again with only the page number changed, so the rest of the request
  // carries over from the previous answer.
  page[POLICY_PAGE_REQUESTED_AT] = 1;
  ASSERT_EQ(Policy(page), EFI_SUCCESS);
  // The whole table fits in one page: its size equals the total, and no further page is announced.
  EXPECT_EQ(U32At(page, POLICY_PAGE_SIZE_AT), total);
  EXPECT_EQ(page[POLICY_HAS_MORE_AT], 0);
  const auto small = EntryBytes({.Guid = kGuidB, .Name = u"Small", .MaxSize = 2});
  // Table data starts at byte 33 of the buffer, so the last entry ends at 33 + total. "Small" was
  // registered last and must therefore be the tail of the dump.
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 33 + total - small.size(),
                                 page.begin() + 33 + total),
            small);

  platform.SignalReadyToLock();
  EXPECT_EQ(Register(NamedEntry(u"Late")), EFI_WRITE_PROTECTED);
  // Three bytes against a MaxSize of 2: a size rule answers EFI_INVALID_PARAMETER, unlike a lock.
  EXPECT_EQ(client.SetVariable(u"Small", kGuidB, 0x03, std::vector<uint8_t>{1, 2, 3}),
            EFI_INVALID_PARAMETER);
  // LOCK_IF_EXISTS lets the creation pass even after ready-to-lock; the next write finds the
  // variable there and is refused.
  EXPECT_EQ(client.SetVariable(u"Once", kGuidB, 0x03, std::vector<uint8_t>{1}), EFI_SUCCESS);
  EXPECT_EQ(client.SetVariable(u"Once", kGuidB, 0x03, std::vector<uint8_t>{2}),
            EFI_WRITE_PROTECTED);

  // A buffer inside SMRAM is refused by the platform's buffer check.
  void* inside = platform.Smram().Reserve(64);
  ASSERT_NE(inside, nullptr);
  auto lock = PolicyRequest(POLICY_CMD_LOCK, 64);
  // The bytes are a well-formed lock request, so the refusal can be due only to where the buffer
  // lies.
  std::memcpy(inside, lock.data(), lock.size());
  // Sent without the Policy helper, which expects delivery to succeed.
  EXPECT_EQ(platform.Communicate(VARIABLE_POLICY_HANDLER_GUID, inside, 64), EFI_INVALID_PARAMETER);
}

TEST_F(Booted, PropertiesThroughRequestsAndProtocols) {
  // The last member is MaxSize, which is read back as 64 further down.
  const VariableProperty ro = {1, PROPERTY_READ_ONLY, 0, 0, 64};
  EXPECT_EQ(client.SetProperty(u"Fixed", kGuidA, ro), EFI_SUCCESS);
  auto* property = Protocol<VariablePropertyProtocol>(VARIABLE_PROPERTY_PROTOCOL_GUID);
  const VariableProperty boot = {1, PROPERTY_READ_ONLY, 0x07, 0, 64};
  EXPECT_EQ(property->SetProperty(u"Boot####", &EFI_GLOBAL_VARIABLE, &boot), EFI_SUCCESS);
  // In a property name "#" stands for a digit or an upper-case hex letter: "00A1" fits the pattern
  // and "00a1" does not. The wildcards of policy entries accept both cases.
  EXPECT_EQ(client.GetProperty(u"Boot00A1", EFI_GLOBAL_VARIABLE).Status, EFI_SUCCESS);
  EXPECT_EQ(client.GetProperty(u"Boot00a1", EFI_GLOBAL_VARIABLE).Status, EFI_NOT_FOUND);
  // Read-only is not enforced before ready-to-lock, so the variable can still be created.
  EXPECT_EQ(client.SetVariable(u"Fixed", kGuidA, 0x03, std::vector<uint8_t>{1}), EFI_SUCCESS);

  platform.SignalReadyToLock();
  EXPECT_EQ(client.SetProperty(u"Late", kGuidA, ro), EFI_ACCESS_DENIED);
  // The protocol closes at the same moment as the client's request path.
  EXPECT_EQ(property->SetProperty(u"Late", &kGuidA, &ro), EFI_ACCESS_DENIED);
  EXPECT_EQ(client.GetProperty(u"Fixed", kGuidA).Property.MaxSize, 64u);
  EXPECT_EQ(client.SetVariable(u"Fixed", kGuidA, 0x03, std::vector<uint8_t>{2}),
            EFI_WRITE_PROTECTED);
  // "Boot0003" was never created. The read-only pattern refuses even the first write of a name
  // that fits it.
  EXPECT_EQ(client.SetVariable(u"Boot0003", EFI_GLOBAL_VARIABLE, 0x07, std::vector<uint8_t>{1}),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(SetTrusted(u"Fixed", kGuidA, 0x03, {3}), EFI_SUCCESS);
  EXPECT_EQ(client.GetVariable(u"Fixed", kGuidA).Data, std::vector<uint8_t>{3});
}

TEST_F(Booted, SetupVariablesCloseAtTheEndOfBootServices) {
  platform.SignalReadyToLock();
  // After ready-to-lock but before the end of boot services: the setup guard does not act yet.
  EXPECT_EQ(client.SetVariable(u"SetupCpuFeatures", kSetupGuid, 0x03, std::vector<uint8_t>{1}),
            EFI_SUCCESS);
  platform.SignalExitBootServices();
  EXPECT_EQ(client.SetVariable(u"SetupCpuFeatures", kSetupGuid, 0x03, std::vector<uint8_t>{2}),
            EFI_WRITE_PROTECTED);
  // The trusted path stays open after boot services, and the value read back shows that the write
  // was really stored.
  EXPECT_EQ(SetTrusted(u"SetupCpuFeatures", kSetupGuid, 0x03, {3}), EFI_SUCCESS);
  EXPECT_EQ(client.GetVariable(u"SetupCpuFeatures", kSetupGuid).Data, std::vector<uint8_t>{3});
}

TEST_F(Booted, PolicyProtocolIsInstalled) {
  auto* policy = Protocol<VariablePolicyProtocol>(VARIABLE_POLICY_PROTOCOL_GUID);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->Revision, 0x10000u);
  const auto entry = NamedEntry(u"ViaProtocol", LOCK_ALWAYS);
  // The entry is passed as raw bytes: the fixed part with the name packed behind it, as in a
  // request buffer.
  EXPECT_EQ(policy->RegisterPolicy(reinterpret_cast<const PolicyEntry*>(entry.data())),
            EFI_SUCCESS);
  EXPECT_EQ(policy->LockPolicies(), EFI_SUCCESS);
  // Ready-to-lock has not been signalled here, so the refusal comes from LockPolicies. A lock made
  // through the protocol also binds requests through the SMI handler.
  EXPECT_EQ(Register(NamedEntry(u"Late")), EFI_WRITE_PROTECTED);
}

}  // namespace
}  // namespace nvar::test
