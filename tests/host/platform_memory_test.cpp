// SMRAM and boot-services memory of the host platform: where blocks come
// from, how misuse is counted, and the pattern that proves nothing outside
// an allocation changed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "host/platform/host_platform.h"

namespace nvar::host {
namespace {

HostPlatformOptions SmallSmram(size_t ranges = 1) {
  HostPlatformOptions o;
  o.SmramSize = 1u << 20;
  o.SmramRangeCount = ranges;
  return o;
}

TEST(PlatformMemory, SmmPoolAndPagesLieInsideTheReportedRangesBootPoolOutside) {
  HostPlatform p(SmallSmram(2));
  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  void* pool = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 100, &pool), EFI_SUCCESS);
  ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &pages),
            EFI_SUCCESS);
  EXPECT_EQ(pages % kEfiPageSize, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 8, 0u);

  // What the driver sees: the ranges of GetCapabilities.
  void* access = nullptr;
  ASSERT_EQ(p.BootServices()->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &access),
            EFI_SUCCESS);
  auto* smmAccess = static_cast<EFI_SMM_ACCESS2_PROTOCOL*>(access);
  UINTN size = 0;
  ASSERT_EQ(smmAccess->GetCapabilities(smmAccess, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(size, 2 * sizeof(EFI_SMRAM_DESCRIPTOR));
  EFI_SMRAM_DESCRIPTOR map[2];
  ASSERT_EQ(smmAccess->GetCapabilities(smmAccess, &size, map), EFI_SUCCESS);
  auto inside = [&](UINT64 a) {
    for (const auto& d : map) {
      if (a >= d.PhysicalStart && a < d.PhysicalStart + d.PhysicalSize) return true;
    }
    return false;
  };
  EXPECT_EQ(map[0].PhysicalStart + map[0].PhysicalSize, map[1].PhysicalStart);
  EXPECT_TRUE(inside(reinterpret_cast<UINT64>(pool)));
  EXPECT_TRUE(inside(pages));

  void* boot = nullptr;
  ASSERT_EQ(p.BootServices()->AllocatePool(EfiBootServicesData, 100, &boot), EFI_SUCCESS);
  EXPECT_FALSE(inside(reinterpret_cast<UINT64>(boot)));

  EXPECT_EQ(smst->SmmFreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmFreePages(pages, 3), EFI_SUCCESS);
  EXPECT_EQ(p.BootServices()->FreePool(boot), EFI_SUCCESS);
  EXPECT_EQ(p.Smram().LivePoolBlocks() + p.Smram().LivePageBlocks(), 0u);
  EXPECT_EQ(p.BootMemory().LiveBlocks(), 0u);
  EXPECT_EQ(p.WrongServiceFrees() + p.BadFrees(), 0u);
}

TEST(PlatformMemory, BlocksFreedThroughTheWrongServiceAreCountedAndKept) {
  HostPlatform p(SmallSmram());
  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  EFI_BOOT_SERVICES* bs = p.BootServices();
  void* smmBlock = nullptr;
  void* bootBlock = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 64, &smmBlock), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &bootBlock), EFI_SUCCESS);
  ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &pages),
            EFI_SUCCESS);

  struct Case {
    const char* what;
    std::function<EFI_STATUS()> free;
  } cases[] = {
      {"SMRAM pool block to boot FreePool", [&] { return bs->FreePool(smmBlock); }},
      {"boot block to SmmFreePool", [&] { return smst->SmmFreePool(bootBlock); }},
      {"SMRAM pool block to SmmFreePages",
       [&] { return smst->SmmFreePages(reinterpret_cast<UINT64>(smmBlock), 1); }},
      {"SMM pages to SmmFreePool",
       [&] { return smst->SmmFreePool(reinterpret_cast<void*>(pages)); }},
      {"SMM pages with another page count", [&] { return smst->SmmFreePages(pages, 1); }},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(EFI_ERROR(c.free()));
    EXPECT_EQ(p.WrongServiceFrees(), ++expected);
  }
  // Nothing was released by the mistakes; the right services still work.
  EXPECT_EQ(smst->SmmFreePool(smmBlock), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(bootBlock), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmFreePages(pages, 2), EFI_SUCCESS);
  // A second free is a bad free, not a wrong-service one.
  EXPECT_TRUE(EFI_ERROR(smst->SmmFreePool(smmBlock)));
  EXPECT_TRUE(EFI_ERROR(bs->FreePool(bootBlock)));
  EXPECT_EQ(p.BadFrees(), 2u);
  EXPECT_EQ(p.WrongServiceFrees(), expected);
}

TEST(PlatformMemory, PatternRevealsWritesOutsideAllocationsOnly) {
  HostPlatform p(SmallSmram());
  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  EXPECT_TRUE(p.Smram().VerifyPattern().Clean());

  void* a = nullptr;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 20, &a), EFI_SUCCESS);
  auto* bytes = static_cast<UINT8*>(a);
  std::memset(bytes, 0, 20);  // the block itself is the owner's to write
  EXPECT_TRUE(p.Smram().VerifyPattern().Clean());

  p.Smram().Scribble(bytes + 20, 0xFF);  // one byte past the end
  PatternReport overrun = p.Smram().VerifyPattern();
  EXPECT_EQ(overrun.Mismatches, 1u);
  ASSERT_TRUE(overrun.FirstOffset);
  EXPECT_EQ(*overrun.FirstOffset, static_cast<size_t>(bytes + 20 - p.Smram().Base()));
  p.Smram().Scribble(bytes + 20, 0xFF);

  // Freeing restores the pattern over the whole block, so a write through
  // a stale pointer is caught.
  ASSERT_EQ(smst->SmmFreePool(a), EFI_SUCCESS);
  EXPECT_TRUE(p.Smram().VerifyPattern().Clean());
  p.Smram().Scribble(bytes + 3, 0x01);
  EXPECT_EQ(p.Smram().VerifyPattern().Mismatches, 1u);
}

TEST(PlatformMemory, ReservedSmramBlockIsReportedInsideAndCheckedWhole) {
  HostPlatform p(SmallSmram());
  UINT8* block = p.Smram().Reserve(64);
  EXPECT_TRUE(p.Smram().Contains(block));
  EXPECT_TRUE(p.Smram().ReservedUnchanged(block));
  block[63] ^= 1;
  EXPECT_FALSE(p.Smram().ReservedUnchanged(block));
  EXPECT_TRUE(p.Smram().VerifyPattern().Clean());  // inside the block: not free space
}

TEST(PlatformMemory, InjectedAllocationFailuresHitTheNthCallOnceOrFromThenOn) {
  HostPlatform p(SmallSmram());
  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  void* b = nullptr;
  p.Smram().FailPoolAllocation(2);
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 8, &b), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 8, &b), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 8, &b), EFI_SUCCESS);

  EFI_PHYSICAL_ADDRESS pages = 0;
  p.Smram().FailPageAllocation(1, true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &pages),
              EFI_OUT_OF_RESOURCES);
  }
  // More than SMRAM holds fails without injection.
  p.Smram().FailPageAllocation(0);
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1000, &pages),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &pages),
            EFI_SUCCESS);
}

TEST(PlatformMemory, FreedSpaceIsReusedSoLongRunsDoNotExhaustSmram) {
  HostPlatform p(SmallSmram());
  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  for (int i = 0; i < 1000; ++i) {
    void* b = nullptr;
    EFI_PHYSICAL_ADDRESS pg = 0;
    ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 3000, &b), EFI_SUCCESS);
    ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 16, &pg),
              EFI_SUCCESS);
    ASSERT_EQ(smst->SmmFreePool(b), EFI_SUCCESS);
    ASSERT_EQ(smst->SmmFreePages(pg, 16), EFI_SUCCESS);
  }
  EXPECT_TRUE(p.Smram().VerifyPattern().Clean());
  EXPECT_EQ(p.Smram().LiveBytes(), 0u);
}

// A checkpoint puts back bytes and blocks: what was allocated, written or
// freed after it is undone, and the pattern holds again.
TEST(PlatformMemory, CheckpointRestoresBytesAndBlocks) {
  HostPlatform p(SmallSmram());
  SmramArena& smram = p.Smram();
  void* kept = nullptr;
  ASSERT_EQ(smram.AllocatePool(64, &kept), EFI_SUCCESS);
  std::memset(kept, 0x11, 64);
  const SmramCheckpoint checkpoint = smram.Checkpoint();
  const size_t blocks = smram.LivePoolBlocks();

  void* later = nullptr;
  ASSERT_EQ(smram.AllocatePool(200, &later), EFI_SUCCESS);
  std::memset(kept, 0x22, 64);
  ASSERT_EQ(smram.FreePool(kept), EFI_SUCCESS);
  smram.Restore(checkpoint);

  EXPECT_EQ(smram.LivePoolBlocks(), blocks);
  EXPECT_EQ(static_cast<const UINT8*>(kept)[63], 0x11);
  EXPECT_TRUE(smram.VerifyPattern().Clean());
  EXPECT_EQ(smram.FreePool(kept), EFI_SUCCESS);  // the block exists again
  EXPECT_EQ(smram.FreePool(later), EFI_INVALID_PARAMETER);  // and this one never did
}

// The plain rule the arena's bookkeeping must give: the lowest aligned
// offset whose span overlaps no live block (pool blocks: size rounded up to
// 16 plus a 16-byte guard; pages: the pages plus one guard page).
struct FirstFitModel {
  explicit FirstFitModel(size_t Size) : size(Size) {}
  // The lowest such offset is 0 or the aligned end of a live block.
  std::optional<size_t> Take(size_t Span, size_t Align) {
    std::optional<size_t> best;
    auto consider = [&](size_t at) {
      if (at + Span > size || (best && *best <= at)) return;
      for (const auto& [offset, span] : live) {
        if (at < offset + span && offset < at + Span) return;
      }
      best = at;
    };
    consider(0);
    for (const auto& [offset, span] : live) consider((offset + span + Align - 1) / Align * Align);
    if (best) live[*best] = Span;
    return best;
  }
  size_t size;
  std::map<size_t, size_t> live;  // offset -> span
};

// Random pool and page traffic, with a checkpoint taken and restored half
// way: every address the arena hands out is the one the plain rule picks,
// and freeing everything leaves one clean free range.
TEST(PlatformMemory, AllocationsFollowLowestFirstFitUnderRandomTraffic) {
  HostPlatform p(SmallSmram());
  SmramArena& smram = p.Smram();
  FirstFitModel model(smram.Size());
  std::mt19937 random(20261225);
  struct Live {
    size_t offset;
    UINTN pages;  // 0: a pool block
  };
  std::vector<Live> live;
  auto freeOne = [&](size_t index, FirstFitModel& m) {
    const Live block = live[index];
    UINT8* at = smram.Base() + block.offset;
    if (block.pages == 0) {
      ASSERT_EQ(smram.FreePool(at), EFI_SUCCESS);
    } else {
      ASSERT_EQ(smram.FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(at), block.pages),
                EFI_SUCCESS);
    }
    m.live.erase(block.offset);
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
  };
  std::optional<SmramCheckpoint> checkpoint;
  FirstFitModel atCheckpoint = model;
  std::vector<Live> liveAtCheckpoint;
  for (int step = 0; step < 3000; ++step) {
    if (step == 1000) {
      checkpoint = smram.Checkpoint();
      atCheckpoint = model;
      liveAtCheckpoint = live;
    }
    if (step == 2000) {
      smram.Restore(*checkpoint);
      model = atCheckpoint;
      live = liveAtCheckpoint;
    }
    if (!live.empty() && random() % 100 < 45) {
      freeOne(random() % live.size(), model);
      continue;
    }
    if (random() % 8 == 0) {
      const UINTN pages = 1 + random() % 4;
      EFI_PHYSICAL_ADDRESS at = 0;
      const auto expected = model.Take(pages * kEfiPageSize + kEfiPageSize, kEfiPageSize);
      const EFI_STATUS status = smram.AllocatePages(pages, &at);
      ASSERT_EQ(status == EFI_SUCCESS, expected.has_value()) << "step " << step;
      if (!expected) continue;
      ASSERT_EQ(at - reinterpret_cast<EFI_PHYSICAL_ADDRESS>(smram.Base()), *expected)
          << "step " << step;
      live.push_back({*expected, pages});
    } else {
      const UINTN size = random() % 2 == 0 ? random() % 64 : random() % 6000;
      const size_t span = ((size == 0 ? 1 : size) + 15) / 16 * 16 + SmramArena::kPoolGuard;
      void* at = nullptr;
      const auto expected = model.Take(span, SmramArena::kPoolAlign);
      const EFI_STATUS status = smram.AllocatePool(size, &at);
      ASSERT_EQ(status == EFI_SUCCESS, expected.has_value()) << "step " << step;
      if (!expected) continue;
      ASSERT_EQ(static_cast<UINT8*>(at) - smram.Base(), static_cast<ptrdiff_t>(*expected))
          << "step " << step;
      live.push_back({*expected, 0});
    }
  }
  while (!live.empty()) freeOne(live.size() - 1, model);
  EXPECT_TRUE(smram.VerifyPattern().Clean());
  EXPECT_EQ(smram.Checkpoint().Free, (std::map<size_t, size_t>{{0, smram.Size()}}));
}

}  // namespace
}  // namespace nvar::host

#if defined(__SANITIZE_ADDRESS__)
namespace nvar::host {
namespace {

TEST(PlatformMemoryDeathTest, UnderAddressSanitizerAStraySmramWriteFaultsAtOnce) {
  HostPlatform p(SmallSmram());
  void* a = nullptr;
  ASSERT_EQ(p.Smst()->SmmAllocatePool(EfiRuntimeServicesData, 20, &a), EFI_SUCCESS);
  volatile UINT8* bytes = static_cast<UINT8*>(a);
  bytes[19] = 1;  // the block's own last byte
  EXPECT_DEATH(bytes[20] = 1, "use-after-poison");
}

}  // namespace
}  // namespace nvar::host
#endif
