// The certificate parser's pool: 128-byte units, first fit without split,
// zeroed blocks, exhaustion, reset.
#include "auth/certificate_arena.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/auth/test_arena.h"

namespace nvar::test {
namespace {

bool AllZero(const void* P, size_t N) {
  const auto* b = static_cast<const UINT8*>(P);
  for (size_t i = 0; i < N; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The first descriptor takes the last 16 bytes of the block, and Lowest stays null until something
// has been allocated.
TEST(CertificateArena, HeadDescribesTheBlock) {
  TestArena t;
  ASSERT_NE(t.arena, nullptr);
  const auto* base = reinterpret_cast<const UINT8*>(t.block.get());
  EXPECT_EQ(t.arena->Start, base + sizeof(CertificateArena));
  EXPECT_EQ(t.arena->UsableSize, kCertificateArenaSize - sizeof(CertificateArena));
  EXPECT_EQ(reinterpret_cast<const UINT8*>(t.arena->Highest), base + kCertificateArenaSize - 16);
  EXPECT_EQ(t.arena->Lowest, nullptr);
  EXPECT_EQ(CertificateArenaInit(t.block.get(), 40), nullptr);
  EXPECT_EQ(CertificateArenaInit(nullptr, kCertificateArenaSize), nullptr);
}

TEST(CertificateArena, BlocksAreCarvedUpwardsInUnits) {
  TestArena t;
  auto* a = static_cast<UINT8*>(CertificateArenaAllocate(t.arena, 1));
  // 129 bytes round up to two units, so the next block starts 256 bytes further on.
  auto* b = static_cast<UINT8*>(CertificateArenaAllocate(t.arena, 129));
  auto* c = static_cast<UINT8*>(CertificateArenaAllocate(t.arena, 0));
  EXPECT_EQ(a, t.arena->Start);
  EXPECT_EQ(b, a + 128);
  EXPECT_EQ(c, b + 256);  // a size of 0 takes one unit
  EXPECT_EQ(t.arena->HighWater, c + 128);
  // Descriptors grow downwards from Highest while blocks grow upwards, so three allocations leave
  // Lowest two entries below it.
  EXPECT_EQ(t.arena->Lowest, t.arena->Highest - 2);
  EXPECT_TRUE(AllZero(a, 512));
}

TEST(CertificateArena, FreedBlocksAreZeroedAndReusedWhole) {
  TestArena t;
  auto* a = static_cast<UINT8*>(CertificateArenaAllocate(t.arena, 300));  // 3 units
  auto* b = static_cast<UINT8*>(CertificateArenaAllocate(t.arena, 10));
  // Filling the full 384 bytes, not just the 300 requested, shows that freeing clears the
  // rounded-up block.
  std::memset(a, 0xAB, 384);
  std::memset(b, 0xCD, 128);
  CertificateArenaFree(t.arena, a);
  EXPECT_TRUE(AllZero(a, 384));
  EXPECT_EQ(b[0], 0xCD);
  // First fit: a 1-unit request takes the whole 3-unit block.
  EXPECT_EQ(CertificateArenaAllocate(t.arena, 1), a);
  // Nothing free fits 2 units now: a new block after b.
  EXPECT_EQ(CertificateArenaAllocate(t.arena, 200), b + 128);
  // The pointer lies inside the live block b, whose contents must survive the call.
  CertificateArenaFree(t.arena, b + 1);  // not a block: ignored
  CertificateArenaFree(t.arena, nullptr);
  EXPECT_EQ(b[0], 0xCD);
}

TEST(CertificateArena, ExhaustionAndTheUnitLimit) {
  TestArena t;
  // One byte over 32640 would need 256 units, which is refused although the empty arena has room
  // for it.
  EXPECT_EQ(CertificateArenaAllocate(t.arena, 255 * 128 + 1), nullptr);
  auto* first = static_cast<UINT8*>(CertificateArenaAllocate(t.arena, 255 * 128));
  auto* second = static_cast<UINT8*>(CertificateArenaAllocate(t.arena, 255 * 128));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // 65496 usable bytes: 65280 in blocks, descriptors from 65464 down.
  EXPECT_NE(CertificateArenaAllocate(t.arena, 128), nullptr);
  EXPECT_EQ(CertificateArenaAllocate(t.arena, 128), nullptr);
  // The block is dirtied and left allocated, so the zeroes found below can only come from the
  // reset.
  std::memset(first, 0x11, 255 * 128);
  CertificateArenaReset(t.arena);
  EXPECT_EQ(t.arena->HighWater, t.arena->Start);
  // Start + UsableSize - 16 is the address of Highest, so the check stops just short of that
  // descriptor.
  EXPECT_TRUE(AllZero(t.arena->Start, t.arena->UsableSize - 16));
  EXPECT_EQ(CertificateArenaAllocate(t.arena, 128), t.arena->Start);
}

// Free and reset return nothing to check; they pass by not touching the null arena.
TEST(CertificateArena, NullArenaAnswersNull) {
  EXPECT_EQ(CertificateArenaAllocate(nullptr, 16), nullptr);
  CertificateArenaFree(nullptr, nullptr);
  CertificateArenaReset(nullptr);
}

// With 65496 usable bytes the loop gets 454 blocks. They take 65376 bytes, and the 120 left over
// are too few for another block and its descriptor.
TEST(CertificateArena, ManySmallBlocksUntilTheDescriptorsMeetThem) {
  TestArena t;
  size_t blocks = 0;
  while (CertificateArenaAllocate(t.arena, 1) != nullptr) ++blocks;
  // Each block costs 128 bytes plus a 16-byte descriptor.
  EXPECT_EQ(blocks, t.arena->UsableSize / 144);
  CertificateArenaReset(t.arena);
  EXPECT_TRUE(AllZero(t.arena->Start, t.arena->UsableSize - 16));
}

}  // namespace
}  // namespace nvar::test
