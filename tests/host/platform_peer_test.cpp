// The non-SMM half: its StoreList and descriptors in the shared layout, the
// "NvramMailBox" record, PeerReady and the images it starts from.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform/host_platform.h"
#include "nvar/uefi_system_table.h"

namespace nvar::host {
namespace {

UINT64 U64(const UINT8* p) {
  UINT64 v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

using ReadyFn = EFI_STATUS (*)();

std::vector<UINT8> ReadMailBox(HostPlatform& p, EFI_STATUS* status, UINTN room = 32) {
  std::vector<UINT8> out(room);
  UINTN size = room;
  UINT32 attributes = 0;
  *status = p.SystemTable()->RuntimeServices->GetVariable(u"NvramMailBox", &SMM_VARIABLE_GUID,
                                                          &attributes, &size, out.data());
  out.resize(*status == EFI_SUCCESS ? size : 0);
  return out;
}

TEST(PlatformPeer, MailBoxNamesTheStoreListReadyFunctionAndStatusBytes) {
  HostPlatformOptions o;
  o.Peer.CommitPeerNv = 1;
  o.Peer.EraseSuperseded = 1;
  o.Peer.ReadyStatus = EFI_DEVICE_ERROR;
  HostPlatform p(o);
  EFI_STATUS status = EFI_SUCCESS;
  const std::vector<UINT8> box = ReadMailBox(p, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  ASSERT_EQ(box.size(), 32u);

  const auto* list = reinterpret_cast<const UINT8*>(U64(&box[0]));
  EXPECT_EQ(list, reinterpret_cast<const UINT8*>(p.Peer().List()));
  EXPECT_EQ(U64(&box[16]), reinterpret_cast<UINT64>(p.Peer().Status()));
  EXPECT_EQ(box[24], 1);
  EXPECT_EQ(box[25], 1);

  // PeerReady: callable through the published address, counted, configured.
  auto ready = reinterpret_cast<ReadyFn>(U64(&box[8]));
  EXPECT_EQ(p.Peer().ReadyCalls(), 0u);
  EXPECT_EQ(ready(), EFI_DEVICE_ERROR);
  EXPECT_EQ(p.Peer().ReadyCalls(), 1u);

  // The StoreList as the SMM half reads it: Nv at 736, Volatile at 744,
  // descriptors with Begin at 0, Size at 8, RecordsOffset at 60.
  const auto* nv = reinterpret_cast<const UINT8*>(U64(list + 736));
  const auto* vol = reinterpret_cast<const UINT8*>(U64(list + 744));
  EXPECT_EQ(U64(nv + 0), reinterpret_cast<UINT64>(p.Peer().NvImage().data()));
  EXPECT_EQ(U64(nv + 8), kPeerDefaultNvSize);  // no NVRAM HOB
  EXPECT_EQ(U64(vol + 0), reinterpret_cast<UINT64>(p.Peer().VolatileImage().data()));
  EXPECT_EQ(U64(vol + 8), kPeerVolatileSize);
  UINT32 nvRecords = 0;
  std::memcpy(&nvRecords, nv + 60, 4);
  EXPECT_EQ(nvRecords, 0u);
  EXPECT_FALSE(p.Smram().Contains(p.Peer().NvImage().data()));

  // The record is also the first variable of the volatile image, and the
  // peer's descriptor was opened over it.
  const host::PageBytes& vi = p.Peer().VolatileImage();
  EXPECT_EQ(std::memcmp(vi.data(), "NVAR", 4), 0);
  EXPECT_EQ(vi[4] | vi[5] << 8, 10 + 16 + 13 + 32);
  EXPECT_EQ(vi[9], 0x87);
  EXPECT_EQ(std::memcmp(&vi[26], "NvramMailBox", 13), 0);
  EXPECT_EQ(std::memcmp(&vi[39], box.data(), 32), 0);
  EXPECT_GT(p.Peer().Volatile()->Free, p.Peer().Volatile()->Begin);
}

TEST(PlatformPeer, RuntimeGetVariableServesTheRecordByUefiSizeRules) {
  {
    HostPlatform p;
    EFI_STATUS status = EFI_SUCCESS;
    UINTN size = 0;
    EFI_RUNTIME_SERVICES* rt = p.SystemTable()->RuntimeServices;
    EXPECT_EQ(rt->GetVariable(u"NvramMailBox", &SMM_VARIABLE_GUID, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(rt->GetVariable(u"NvramMailBo", &SMM_VARIABLE_GUID, nullptr, &size, nullptr),
              EFI_NOT_FOUND);
    EXPECT_EQ(rt->GetVariable(u"NvramMailBox", &EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr),
              EFI_NOT_FOUND);
    ReadMailBox(p, &status);
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(p.Peer().GetVariableCalls(), 4u);
  }
  {
    HostPlatformOptions o;
    o.Peer.PublishMailBox = false;
    HostPlatform p(o);
    EFI_STATUS status = EFI_SUCCESS;
    ReadMailBox(p, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND);
  }
  {
    HostPlatformOptions o;
    o.Peer.MailBoxOverride = std::vector<UINT8>(40, 0);
    HostPlatform p(o);
    EFI_STATUS status = EFI_SUCCESS;
    ReadMailBox(p, &status);
    EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  }
}

// A freshly formatted flash area: volume header, then the store file
// header whose State byte holds the given state.
std::vector<UINT8> FormattedArea(size_t size, UINT8 state) {
  std::vector<UINT8> a(size, 0xFF);
  std::memset(a.data(), 0, 72);
  const UINT64 length = size;
  std::memcpy(&a[32], &length, 8);
  std::memcpy(&a[40], "_FVH", 4);
  a[48] = 72;
  a[49] = 0;
  std::memset(&a[52], 0, 2);  // no extended header
  a[72 + 23] = static_cast<UINT8>(~state);
  return a;
}

TEST(PlatformPeer, NonVolatileImageIsTheFlashAreaInUse) {
  constexpr UINT32 kArea = 0x10000;
  HostPlatformOptions o;
  o.FlashSize = 2 * kArea;
  HostPlatform p(o);
  // Main erased, backup holds the store in use: the peer starts from backup.
  std::vector<UINT8> backup = FormattedArea(kArea, 0x0F);
  backup[200] = 0x42;
  p.Flash()->Place(kArea, backup);
  p.AddFlashNvramHob(kArea, 0);
  p.Seal();
  EXPECT_EQ(std::vector<UINT8>(p.Peer().NvImage().begin(), p.Peer().NvImage().end()), backup);
  EXPECT_EQ(p.Peer().Nv()->Size, kArea);
  EXPECT_EQ(p.Peer().Nv()->RecordsOffset, 96u);
}

TEST(PlatformPeer, ErasedFlashGivesAnErasedImageWithTheFormattedRecordsOffset) {
  HostPlatformOptions o;
  o.FlashSize = 0x20000;
  HostPlatform p(o);
  p.AddFlashNvramHob(0x8000, 0);
  p.Seal();
  EXPECT_EQ(p.Peer().NvImage(), host::PageBytes(0x8000, 0xFF));
  EXPECT_EQ(p.Peer().Nv()->RecordsOffset, 96u);
}

TEST(PlatformPeer, PrefilledImagesAndRecordsOffsetAreUsedAsGiven) {
  HostPlatformOptions o;
  o.Peer.VolatileImage = std::vector<UINT8>(0x8000, 0xFF);  // a wrong size, on purpose
  o.Peer.NvImage = std::vector<UINT8>(0x30000, 0xFF);
  o.Peer.NvRecordsOffset = 0;
  HostPlatform p(o);
  p.Seal();
  EXPECT_EQ(p.Peer().Volatile()->Size, 0x8000u);
  EXPECT_EQ(p.Peer().Nv()->Size, 0x30000u);
  // The mirror status bytes start clear and are the peer's to change.
  EXPECT_EQ(p.Peer().MirrorLost(), 0);
  EXPECT_EQ(p.Peer().MirrorBits(), 0);
  p.Peer().SetMirrorLost(1);
  EXPECT_EQ(p.Peer().Status()[0], 1);
}

}  // namespace
}  // namespace nvar::host
