// The SMRAM map decides which hand-over addresses of the non-SMM half are
// refused; start-up fails closed when the map cannot be had, takes the range
// count from what the platform filled, and request data does not stay in
// SMRAM after a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "nvar/smm_module_state.h"
#include "nvar/smm_protocols.h"
#include "support/driver_instance.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

EFI_SMM_ACCESS2_PROTOCOL* Access(host::HostPlatform& Platform) {
  void* found = nullptr;
  Platform.BootServices()->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &found);
  return static_cast<EFI_SMM_ACCESS2_PROTOCOL*>(found);
}

EFI_SMM_CAPABILITIES2 gRealCapabilities = nullptr;

EFI_STATUS FailingCapabilities(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN*, EFI_SMRAM_DESCRIPTOR*) {
  return EFI_DEVICE_ERROR;
}

// Sizing succeeds, the filling call fails.
EFI_STATUS FailingSecondCall(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* Size,
                             EFI_SMRAM_DESCRIPTOR* Map) {
  if (Map == nullptr) return gRealCapabilities(This, Size, Map);
  return EFI_DEVICE_ERROR;
}

// Asks for room for one descriptor more than it then fills.
EFI_STATUS OverstatingCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* Size,
                                   EFI_SMRAM_DESCRIPTOR* Map) {
  if (Map == nullptr) {
    const EFI_STATUS status = gRealCapabilities(This, Size, Map);
    *Size += sizeof(EFI_SMRAM_DESCRIPTOR);
    return status;
  }
  // The spare descriptor would describe nothing: leave it as garbage.
  std::memset(Map, 0xA5, *Size);
  UINTN real = *Size - sizeof(EFI_SMRAM_DESCRIPTOR);
  const EFI_STATUS status = gRealCapabilities(This, &real, Map);
  *Size = real;
  return status;
}

EFI_STATUS EmptyCapabilities(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN* Size,
                             EFI_SMRAM_DESCRIPTOR*) {
  *Size = 0;
  return EFI_SUCCESS;
}

struct MapFault {
  const char* Situation;
  std::function<void(host::HostPlatformOptions&)> Configure;
  std::function<void(host::HostPlatform&)> Prepare;
  EFI_STATUS Expected;
};

// Without the map a hostile non-SMM half could have SMRAM served, written
// by mirroring or called as PeerReady: start-up refuses, before it reads the
// hand-over record or calls anything of the non-SMM half.
TEST(SmramMap, StartupRefusesWithoutTheMap) {
  const MapFault faults[] = {
      {"no SMM access protocol", [](auto& o) { o.InstallSmmAccess2 = false; }, nullptr,
       EFI_NOT_FOUND},
      {"capabilities call fails", nullptr,
       [](auto& p) { Access(p)->GetCapabilities = FailingCapabilities; }, EFI_DEVICE_ERROR},
      {"filling call fails", nullptr,
       [](auto& p) {
         gRealCapabilities = Access(p)->GetCapabilities;
         Access(p)->GetCapabilities = FailingSecondCall;
       },
       EFI_DEVICE_ERROR},
      {"no ranges", nullptr, [](auto& p) { Access(p)->GetCapabilities = EmptyCapabilities; },
       EFI_NOT_FOUND},
      // The instance block is the first pool allocation, the map the second.
      {"pool exhausted", nullptr, [](auto& p) { p.Smram().FailPoolAllocation(2); },
       EFI_OUT_OF_RESOURCES},
  };
  for (const MapFault& f : faults) {
    SCOPED_TRACE(f.Situation);
    host::HostPlatformOptions options;
    if (f.Configure) f.Configure(options);
    SmmEnv env(options);
    env.platform.SystemTable();
    if (f.Prepare) f.Prepare(env.platform);
    // The hostile half: its volatile image is SMRAM.
    UINT8* smram = env.platform.Smram().Reserve(0x10000);
    env.platform.Peer().Volatile()->Begin = smram;
    EXPECT_EQ(env.Boot(), f.Expected);
    EXPECT_EQ(env.platform.Peer().ReadyCalls(), 0u);
    EXPECT_TRUE(env.platform.Smram().ReservedUnchanged(smram));
    EXPECT_EQ(env.platform.Smram().BadFrees(), 0u);
    EXPECT_TRUE(env.platform.Smram().VerifyPattern().Clean());
    ASSERT_NE(ActiveDriver(), nullptr);
    EXPECT_EQ(env.Module().SmramRanges, nullptr);
  }
}

TEST(SmramMap, RangeCountIsWhatTheSecondCallFilled) {
  host::HostPlatformOptions options;
  options.SmramRangeCount = 3;
  SmmEnv env(options);
  env.platform.SystemTable();
  gRealCapabilities = Access(env.platform)->GetCapabilities;
  Access(env.platform)->GetCapabilities = OverstatingCapabilities;
  env.BootOk();
  EXPECT_EQ(env.Module().SmramRangeCount, 3u);
  // Every range is still honoured: the last one holds the reserved block.
  const auto& ranges = env.platform.Smram().Ranges();
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(env.Module().SmramRanges[i].CpuStart, ranges[i].CpuStart);
  }
}

// Records what every freed SMM pool block still held.
EFI_FREE_POOL gRealFreePool = nullptr;
std::vector<uint8_t> gSecret;
size_t gFreedWithSecret = 0;

EFI_STATUS InspectingFreePool(void* Buffer) {
  host::SmramArena& smram = host::HostPlatform::Active()->Smram();
  if (smram.Contains(Buffer)) {
    const size_t offset = static_cast<UINT8*>(Buffer) - smram.Base();
    if (const std::optional<host::SmramBlock> block = smram.BlockAt(offset)) {
      const UINT8* begin = static_cast<UINT8*>(Buffer);
      const UINT8* end = begin + block->Size;
      if (std::search(begin, end, gSecret.begin(), gSecret.end()) != end) ++gFreedWithSecret;
    }
  }
  return gRealFreePool(Buffer);
}

TEST(SmramMap, PrivateCopiesAreClearedBeforeTheyAreFreed) {
  SmmEnv env;
  env.BootOk();
  gSecret = {0x5E, 0xC7, 0x37, 0x11, 0x9A, 0x42, 0xD0, 0x0D, 0x77, 0x31, 0xE5, 0x6B};
  gFreedWithSecret = 0;
  gRealFreePool = env.platform.Smst()->SmmFreePool;
  env.platform.Smst()->SmmFreePool = InspectingFreePool;
  ASSERT_EQ(env.Set(u"Secret", kGuidA, kNvBs, gSecret), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Secret", kGuidA), gSecret);
  env.platform.Smst()->SmmFreePool = gRealFreePool;
  EXPECT_EQ(gFreedWithSecret, 0u);
}

}  // namespace
}  // namespace nvar::test
