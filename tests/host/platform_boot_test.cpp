// The driver booted on the host platform: start-up through the entry
// point, then the operating system's path through VariableClient.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "host/platform/hob_guids.h"
#include "host/platform/hob_variable_store_builder.h"
#include "host/platform/host_platform.h"
#include "host/platform/policy_client.h"
#include "host/platform/variable_client.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"
#include "tests/fixture/image_builder.h"

namespace nvar::host {
namespace {

// Runs the driver's real entry point on a simulated platform and checks the outcome through
// variable and policy requests, the peer's images, flash and SMRAM. Boot takes a test from options
// to a running driver: it builds the platform, adds what start-up must find, runs the entry and
// then creates the client. Anything start-up reads therefore has to come in through the options or
// the callback. Tests check status_ before they send requests. The active driver is state outside
// the fixture, so it is cleared between boots.
constexpr EFI_GUID kVendor = {0x6B1A4C2D, 0x0F3E, 0x4A5B, {0x8C, 0x9D, 1, 2, 3, 4, 5, 6}};
constexpr UINT32 kBsRt = 0x2 | 0x4;
// 0x6 with the non-volatile bit 0x1 added gives 0x7; that bit alone decides which of the peer's
// images a write must reach.
constexpr UINT32 kNvBsRt = 0x1 | kBsRt;

class PlatformBoot : public ::testing::Test {
 protected:
  // gtest calls this before the fixture's members are destroyed, so the driver is detached while
  // platform_ still exists.
  void TearDown() override { SetActiveDriver(nullptr); }

  // The HOB and the callback come before RunEntry because start-up consumes both. A flashArea of 0
  // adds no flash HOB. The entry's status is stored, not asserted, so tests of a failing start-up
  // can use Boot too.
  void Boot(HostPlatformOptions options = {}, UINT32 flashArea = 0,
            const std::function<void(HostPlatform&)>& before = {}) {
    platform_.emplace(std::move(options));
    if (flashArea != 0) platform_->AddFlashNvramHob(flashArea, 0);
    if (before) before(*platform_);
    status_ = platform_->RunEntry(&NvarDriverEntry);
    client_.emplace(*platform_);
  }

  // Members are destroyed in reverse order, so client_ goes before the platform it was built on.
  std::optional<HostPlatform> platform_;
  std::optional<VariableClient> client_;
  EFI_STATUS status_ = EFI_NOT_STARTED;
};

TEST_F(PlatformBoot, MemoryOnlyBootServesVariablesAndMirrorsThemToThePeer) {
  Boot();
  ASSERT_EQ(status_, EFI_SUCCESS);
  HostPlatform& p = *platform_;
  EXPECT_EQ(p.Peer().ReadyCalls(), 1u);
  EXPECT_EQ(p.Smi().HandlerCount(SMM_VARIABLE_GUID), 1u);
  EXPECT_NE(p.SmmRuntimeServices()->GetVariable, p.RuntimeServices()->GetVariable);
  // The hand-over record is gone from both halves: the peer's copy of it
  // in its volatile image was deleted (NVAR_LIVE cleared) by mirroring.
  ASSERT_TRUE(p.Peer().MailBoxRecordOffset());
  EXPECT_EQ(p.Peer().VolatileImage()[*p.Peer().MailBoxRecordOffset() + 9] & 0x80, 0);
  EXPECT_EQ(client_->GetVariable(u"NvramMailBox", SMM_VARIABLE_GUID).Status, EFI_NOT_FOUND);

  const std::vector<UINT8> value = {1, 2, 3, 4};
  // Start-up has already mirrored; without this reset its bits would mix with those of the write
  // below.
  p.Peer().ClearMirrorBits();
  // A copy, not a reference, so the comparison after the write still has the earlier bytes.
  const host::PageBytes volatileBefore = p.Peer().VolatileImage();
  ASSERT_EQ(client_->SetVariable(u"HostBoot", kVendor, kBsRt, value), EFI_SUCCESS);
  GetVariableReply got = client_->GetVariable(u"HostBoot", kVendor);
  EXPECT_EQ(got.Status, EFI_SUCCESS);
  EXPECT_EQ(got.Attributes, kBsRt);
  EXPECT_EQ(got.Data, value);
  // A volatile write is mirrored into the peer's volatile image only.
  EXPECT_EQ(p.Peer().MirrorBits(), kPeerMirrorVolatile);
  EXPECT_NE(p.Peer().VolatileImage(), volatileBefore);

  // Everything the driver allocated is inside SMRAM; nothing else changed
  // and nothing went back through the wrong service.
  EXPECT_TRUE(p.Smram().VerifyPattern().Clean());
  EXPECT_EQ(p.WrongServiceFrees(), 0u);
  EXPECT_EQ(p.BadFrees(), 0u);
}

TEST_F(PlatformBoot, FlashBackedBootWritesNonVolatileVariablesToFlash) {
  HostPlatformOptions o;
  // The part holds two halves of 0x10000 bytes, while the HOB announces 0x10000.
  o.FlashSize = 2 * 0x10000;
  Boot(std::move(o), 0x10000);
  ASSERT_EQ(status_, EFI_SUCCESS);
  HostPlatform& p = *platform_;
  // Start-up may write to flash itself, so only the increase counts.
  const UINT64 writesBefore = p.Flash()->Writes();
  const std::vector<UINT8> value = {0xAA, 0xBB};
  ASSERT_EQ(client_->SetVariable(u"Persist", kVendor, kNvBsRt, value), EFI_SUCCESS);
  EXPECT_GT(p.Flash()->Writes(), writesBefore);
  EXPECT_EQ(p.Flash()->BitSetViolations(), 0u);
  EXPECT_EQ(client_->GetVariable(u"Persist", kVendor).Data, value);
  EXPECT_NE(p.Peer().MirrorBits() & kPeerMirrorNv, 0);
  // The peer's non-volatile image equals the flash area after mirroring.
  const auto flash = p.Flash()->Content();
  const host::PageBytes& nv = p.Peer().NvImage();
  // Either half may be the one in use. The second comparison starts at 0x10000 and stays inside
  // the part only while the image is no longer than 0x10000 bytes.
  EXPECT_TRUE(std::equal(nv.begin(), nv.end(), flash.begin()) ||
              std::equal(nv.begin(), nv.end(), flash.begin() + 0x10000));
}

TEST_F(PlatformBoot, MemoryOnlyStoreStartsFromThePeersNonVolatileImage) {
  fixture::ImageBuilder image(0x30000);
  image.Append(fixture::Var(u"Early", kVendor, {5, 6, 7}));
  HostPlatformOptions o;
  // With no flash HOB, this image is the one place the driver can find the variable.
  o.Peer.NvImage = image.Bytes();
  Boot(std::move(o));
  ASSERT_EQ(status_, EFI_SUCCESS);
  GetVariableReply got = client_->GetVariable(u"Early", kVendor);
  EXPECT_EQ(got.Status, EFI_SUCCESS);
  EXPECT_EQ(got.Attributes, 0x1u | 0x2u);  // non-volatile, boot-service access
  EXPECT_EQ(got.Data, (std::vector<UINT8>{5, 6, 7}));
}

TEST_F(PlatformBoot, VariablesLeftInHobsAreAppliedAtStartUp) {
  Boot({}, 0, [](HostPlatform& p) {
    p.Hobs().AddPeiVariableHob(kVendor, u"PeiOne", {0x11});
    p.Hobs().AddPeiVariableHob(kVendor, u"PeiOne", {0x22});  // a duplicate: dropped
    HobVariableStoreBuilder store(HobStoreForm::Plain);
    store.Add({.Name = u"FromHob", .Vendor = kVendor, .Attributes = kNvBsRt, .Data = {9}});
    // Same vendor and attributes as the record above; the State value is what keeps this one from
    // being applied.
    store.Add({.Name = u"Skipped", .Vendor = kVendor, .Attributes = kNvBsRt, .Data = {8},
               .State = 0x3E});
    p.Hobs().AddGuidHob(store.HobName(), store.Build());
  });
  ASSERT_EQ(status_, EFI_SUCCESS);
  EXPECT_EQ(client_->GetVariable(u"FromHob", kVendor).Data, (std::vector<UINT8>{9}));
  EXPECT_EQ(client_->GetVariable(u"Skipped", kVendor).Status, EFI_NOT_FOUND);
  // "KovPeiVarStr": a 16-bit count, then the first record of each name.
  GetVariableReply pei = client_->GetVariable(u"KovPeiVarStr", kPeiVariableStoreVendorGuid);
  ASSERT_EQ(pei.Status, EFI_SUCCESS);
  // 35 bytes in all: 14 are "PeiOne" with its terminator at two bytes a character, and the last 1
  // is its data. A second record would make the variable longer.
  ASSERT_EQ(pei.Data.size(), 2u + 18 + 14 + 1);
  EXPECT_EQ(pei.Data[0] | pei.Data[1] << 8, 1);
  // 0x11 and not 0x22 shows that the first of the two duplicates was kept.
  EXPECT_EQ(pei.Data.back(), 0x11);
}

TEST_F(PlatformBoot, StartUpFailsWithoutTheMailBox) {
  HostPlatformOptions o;
  o.Peer.PublishMailBox = false;
  Boot(std::move(o));
  EXPECT_EQ(status_, EFI_NOT_FOUND);
  // The peer gets its ready call on a good start-up, so a failed one must leave the count at 0.
  EXPECT_EQ(platform_->Peer().ReadyCalls(), 0u);
}

TEST_F(PlatformBoot, StartUpFailsWhenTheFlashProviderHandsOutNothing) {
  // First round: the provider returns an error. Second round: it reports success but hands out a
  // null table. Both must end in EFI_NOT_FOUND, so the provider's own EFI_DEVICE_ERROR does not
  // come through.
  for (bool nullTable : {false, true}) {
    SCOPED_TRACE(nullTable ? "null table" : "failing provider");
    HostPlatformOptions o;
    o.FlashSize = 2 * 0x10000;
    Boot(std::move(o), 0x10000, [&](HostPlatform& p) {
      p.SetFlashProviderFailure(nullTable ? EFI_SUCCESS : EFI_DEVICE_ERROR, nullTable);
    });
    EXPECT_EQ(status_, EFI_NOT_FOUND);
    // TearDown runs once, after the loop, so each round cleans up by hand, with the client
    // released before its platform.
    client_.reset();
    platform_.reset();
    SetActiveDriver(nullptr);
  }
}

TEST_F(PlatformBoot, LifecycleSignalsAndControlRequestsReachTheDriver) {
  Boot();
  ASSERT_EQ(status_, EFI_SUCCESS);
  EXPECT_EQ(client_->LockVariable(u"Locked", kVendor), EFI_SUCCESS);
  // The same request gives EFI_SUCCESS before this signal and EFI_ACCESS_DENIED after it, so the
  // order of these steps is the test.
  platform_->SignalReadyToLock();
  EXPECT_EQ(client_->LockVariable(u"Other", kVendor), EFI_ACCESS_DENIED);
  platform_->SignalExitBootServices();
  EXPECT_EQ(client_->ExitBootServices(), EFI_SUCCESS);
  EXPECT_EQ(client_->ExitBootServices(), EFI_SUCCESS);
  EXPECT_EQ(client_->ArmProtections(), EFI_SUCCESS);
  // Arming twice is reported, whereas a repeated ExitBootServices above succeeds again.
  EXPECT_EQ(client_->ArmProtections(), EFI_ALREADY_STARTED);
  EXPECT_TRUE(platform_->Smram().VerifyPattern().Clean());
}

TEST_F(PlatformBoot, PolicyClientSpeaksVcpcToTheDriversPolicyHandler) {
  Boot();
  ASSERT_EQ(status_, EFI_SUCCESS);
  PolicyClient policy(*platform_);
  std::optional<UINT8> state;
  PolicyReply enabled = policy.IsEnabled(&state);
  // Dispatch and Result are checked apart: a request can be delivered and still be refused, as
  // Disable is below.
  EXPECT_EQ(enabled.Dispatch, EFI_SUCCESS);
  EXPECT_EQ(enabled.Result, EFI_SUCCESS);
  EXPECT_EQ(state, std::optional<UINT8>(1));
  EXPECT_EQ(policy.Disable().Result, EFI_WRITE_PROTECTED);

  // Start-up locks two variables, so the table holds their policies. The
  // whole table arrives (DumpAll checks it against TotalSize), and the
  // snapshot is gone after its last page.
  std::vector<UINT8> table;
  EXPECT_EQ(policy.DumpAll(&table), EFI_SUCCESS);
  EXPECT_FALSE(table.empty());
  EXPECT_EQ(policy.DumpPage(1).Reply.Result, EFI_TIMEOUT);

  // A buffer above 0x4000 bytes is rejected whole: nothing is written.
  std::vector<UINT8> big = PolicyClient::BuildRequest(POLICY_CMD_LOCK, 0x4001);
  EFI_STATUS dispatch = EFI_SUCCESS;
  EXPECT_EQ(policy.SendRaw(big, std::nullopt, &dispatch), big);
  EXPECT_EQ(dispatch, EFI_INVALID_PARAMETER);
  // The refused buffer must not stop later requests from being served.
  EXPECT_EQ(policy.Lock().Result, EFI_SUCCESS);
}

TEST_F(PlatformBoot, ARequestInsideSmramIsDroppedUntouched) {
  Boot();
  ASSERT_EQ(status_, EFI_SUCCESS);
  UINT8* inside = platform_->Smram().Reserve(64);
  // The call reports success even though the request is dropped, so only the unchanged bytes prove
  // that the driver left it alone.
  EXPECT_EQ(platform_->Communicate(SMM_VARIABLE_GUID, inside, 64), EFI_SUCCESS);
  EXPECT_TRUE(platform_->Smram().ReservedUnchanged(inside));
}

}  // namespace
}  // namespace nvar::host
