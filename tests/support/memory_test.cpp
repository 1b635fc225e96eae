// Memory services of the freestanding core.
#include <gtest/gtest.h>

#include <cstring>

#include "support/checked_math.h"
#include "support/memory.h"

namespace nvar {
namespace {

TEST(Memory, CopyIsOverlapSafeBothWays) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CopyMem(buf + 2, buf, 5);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  CopyMem(buf, buf + 3, 5);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{2, 3, 4, 5, 8, 4, 5, 8}));
  EXPECT_EQ(CopyMem(nullptr, nullptr, 0), nullptr);
}

TEST(Memory, CompareIsUnsignedAndFillWorks) {
  const uint8_t a[3] = {1, 0x80, 3};
  const uint8_t b[3] = {1, 0x7F, 3};
  EXPECT_GT(CompareMem(a, b, 3), 0);
  EXPECT_LT(CompareMem(b, a, 3), 0);
  EXPECT_EQ(CompareMem(a, a, 3), 0);
  EXPECT_EQ(CompareMem(a, b, 0), 0);
  uint8_t f[4];
  SetMem(f, 4, 0xAB);
  EXPECT_EQ(f[3], 0xAB);
  ZeroMem(f, 4);
  EXPECT_EQ(f[0] | f[1] | f[2] | f[3], 0);
}

// Every start offset within a word, every length up to three words, and
// one programmed bit at every position (and just past the range, where it
// must not count).
TEST(Memory, ErasedCheckSeesOneClearedBitAnywhereInTheRangeOnly) {
  uint8_t buf[40];
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length = 0; start + length < sizeof(buf); ++length) {
      std::memset(buf, 0xFF, sizeof(buf));
      ASSERT_TRUE(IsErasedMem(buf + start, length));
      buf[start + length] = 0xFE;
      ASSERT_TRUE(IsErasedMem(buf + start, length));
      for (size_t at = 0; at < length; ++at) {
        std::memset(buf, 0xFF, sizeof(buf));
        buf[start + at] = 0x7F;
        ASSERT_FALSE(IsErasedMem(buf + start, length)) << start << " " << length << " " << at;
      }
    }
  }
}

TEST(CheckedMath, OverflowAndRanges) {
  UINTN out = 7;
  EXPECT_FALSE(CheckedAdd(~0ull, 1, &out));
  EXPECT_EQ(out, 7u);
  EXPECT_TRUE(CheckedAdd(2, 3, &out));
  EXPECT_EQ(out, 5u);
  EXPECT_FALSE(CheckedMul(1ull << 33, 1ull << 33, &out));
  EXPECT_TRUE(RangeInside(100, 10, 100, 10));
  EXPECT_FALSE(RangeInside(100, 10, 101, 10));
  EXPECT_FALSE(RangeInside(100, 10, 99, 1));
  EXPECT_FALSE(RangeInside(100, 10, ~0ull, 2));  // no wrap-around
}

}  // namespace
}  // namespace nvar
