// Start-up faced with a non-SMM half whose descriptors carry walk state that
// does not belong to their images.
#include <gtest/gtest.h>

#include <cstring>

#include "nvar/smm_module_state.h"
#include "store/store_ops.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"
#include "tests/smm/store_images.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::Var;

constexpr UINTN kArea = 0x10000;

// Start-up calls out to the DXE services (GetMemorySpaceDescriptor) after it
// has checked the hand-over addresses; code outside SMRAM runs there and can
// change the non-SMM half's descriptors. This stand-in does so.
EFI_STATUS (*gRealDescriptor)(EFI_PHYSICAL_ADDRESS, EFI_GCD_MEMORY_SPACE_DESCRIPTOR*) = nullptr;
NvarStore* gRetargeted = nullptr;
UINT8* gRetargetTo = nullptr;
EFI_STATUS RetargetingDescriptor(EFI_PHYSICAL_ADDRESS Address,
                                 EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Out) {
  if (gRetargeted != nullptr) gRetargeted->Begin = gRetargetTo;
  return gRealDescriptor(Address, Out);
}

// With CommitPeerNv the non-SMM half's non-volatile image is committed. Only
// its Begin, Size and RecordsOffset were checked against SMRAM; the walk
// pointers of its descriptor (First, Free) are the non-SMM half's word and
// may point anywhere, here at records inside SMRAM. The commit must take the
// records from the checked image, never through those pointers.
TEST(PeerHandover, CommitPeerNvReadsOnlyThePeerImage) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, StoreArea(kArea, {Var(u"OnFlash", kGuidA, {1})}));
  host::HostPlatformOptions options = FlashOptions(kArea, &flash);
  options.Peer.NvImage = StoreArea(kArea, {Var(u"InPeer", kGuidA, {2})});
  options.Peer.NvRecordsOffset = kAreaRecordsOffset;
  options.Peer.CommitPeerNv = 1;
  SmmEnv env(options);
  env.platform.AddFlashNvramHob(kArea, 0);
  env.platform.SystemTable();

  UINT8* smram = env.platform.Smram().Reserve(kArea);
  const std::vector<uint8_t> secret = PlainStore(kArea, {Var(u"Secret", kGuidA, {0x5E, 0xC2})});
  std::memcpy(smram, secret.data(), secret.size());
  NvarStore inside{};
  inside.Begin = smram;
  inside.Size = kArea;
  NvarStoreOpen(&inside);
  NvarStoreScan(&inside);
  NvarStore* peerNv = env.platform.Peer().Nv();
  peerNv->First = inside.First;
  peerNv->Free = inside.Free;
  peerNv->TailSize = inside.TailSize;

  env.BootOk();
  EFI_STATUS status;
  EXPECT_EQ(env.Get(u"InPeer", kGuidA), Bytes({2}));
  env.Get(u"Secret", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

// A non-volatile descriptor without an image (Begin null) but with a size
// and walk pointers: there is nothing to commit and nothing to mirror into.
// Start-up must neither read through the pointers nor later copy the store
// to address 0; mirroring stops instead, as for any images that do not
// correspond.
TEST(PeerHandover, PeerNvDescriptorWithoutAnImageIsNotUsed) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, StoreArea(kArea, {Var(u"OnFlash", kGuidA, {1})}));
  host::HostPlatformOptions options = FlashOptions(kArea, &flash);
  options.Peer.NvRecordsOffset = kAreaRecordsOffset;
  options.Peer.CommitPeerNv = 1;
  SmmEnv env(options);
  env.platform.AddFlashNvramHob(kArea, 0);
  env.platform.SystemTable();

  UINT8* smram = env.platform.Smram().Reserve(kArea);
  const std::vector<uint8_t> secret = PlainStore(kArea, {Var(u"Secret", kGuidA, {0x5E, 0xC2})});
  std::memcpy(smram, secret.data(), secret.size());
  NvarStore inside{};
  inside.Begin = smram;
  inside.Size = kArea;
  NvarStoreOpen(&inside);
  NvarStoreScan(&inside);
  NvarStore* peerNv = env.platform.Peer().Nv();
  ASSERT_EQ(peerNv->Size, kArea);
  peerNv->Begin = nullptr;
  peerNv->First = inside.First;
  peerNv->Free = inside.Free;
  peerNv->TailSize = inside.TailSize;

  env.BootOk();
  EFI_STATUS status;
  EXPECT_EQ(env.Get(u"OnFlash", kGuidA), Bytes({1}));
  env.Get(u"Secret", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_TRUE(env.Driver().Flags.MirrorBroken);
  EXPECT_EQ(env.platform.Peer().MirrorLost(), 1);
}

// The addresses start-up copies from and mirrors into are the ones it
// checked: a descriptor changed to point into SMRAM after the check (here
// from inside a DXE-services call) is neither read nor written.
TEST(PeerHandover, PeerDescriptorsChangedAfterTheCheckAreNotFollowed) {
  for (const bool volatileImage : {true, false}) {
    SCOPED_TRACE(volatileImage ? "volatile" : "non-volatile");
    host::NorFlash flash(2 * kArea);
    flash.Place(0, StoreArea(kArea, {Var(u"OnFlash", kGuidA, {1})}));
    host::HostPlatformOptions options = FlashOptions(kArea, &flash);
    options.Peer.NvImage = StoreArea(kArea, {Var(u"InPeer", kGuidA, {2})});
    options.Peer.NvRecordsOffset = kAreaRecordsOffset;
    options.Peer.CommitPeerNv = 1;
    SmmEnv env(options);
    env.platform.AddFlashNvramHob(kArea, 0);
    env.platform.SystemTable();

    // The SMRAM block looks like an image of either kind with one secret.
    const UINTN size = volatileImage ? 0x10000 : kArea;
    UINT8* smram = env.platform.Smram().Reserve(size);
    const std::vector<uint8_t> secret =
        volatileImage ? PlainStore(size, {Var(u"Secret", kGuidA, {0x5E})})
                      : StoreArea(size, {Var(u"Secret", kGuidA, {0x5E})});
    std::memcpy(smram, secret.data(), secret.size());
    gRealDescriptor = env.platform.DxeServices()->GetMemorySpaceDescriptor;
    gRetargeted = volatileImage ? env.platform.Peer().Volatile() : env.platform.Peer().Nv();
    gRetargetTo = smram;
    env.platform.DxeServices()->GetMemorySpaceDescriptor = RetargetingDescriptor;

    const EFI_STATUS booted = env.Boot();
    gRetargeted = nullptr;
    EXPECT_EQ(booted, EFI_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(smram, smram + size), secret);  // never written
    if (booted == EFI_SUCCESS) {
      EFI_STATUS status;
      env.Get(u"Secret", kGuidA, &status);
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_EQ(env.Get(u"InPeer", kGuidA), Bytes({2}));
    }
  }
}

// PeerReady is an address from the non-SMM half like the others; one inside
// SMRAM would make start-up jump to SMRAM code of the peer's choosing.
TEST(PeerHandover, PeerReadyInsideSmramIsRefused) {
  SmmEnv env;
  env.platform.SystemTable();
  UINT8* smram = env.platform.Smram().Reserve(64);
  std::vector<uint8_t> record(env.platform.Peer().MailBox().begin(),
                              env.platform.Peer().MailBox().end());
  const uint64_t inside = reinterpret_cast<uint64_t>(smram);
  std::memcpy(record.data() + 8, &inside, sizeof(inside));
  env.platform.Peer().Options().MailBoxOverride = record;
  EXPECT_EQ(env.Boot(), EFI_ACCESS_DENIED);
  EXPECT_TRUE(env.platform.Smram().ReservedUnchanged(smram));
}

}  // namespace
}  // namespace nvar::test
