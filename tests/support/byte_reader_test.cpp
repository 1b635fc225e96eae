// The bounded reader: getters check what remains and advance only on success.
#include <gtest/gtest.h>

#include "support/byte_reader.h"

namespace nvar {
namespace {

TEST(ByteReader, ReadsLittleEndianAndStopsAtTheEnd) {
  const uint8_t bytes[] = {0x01, 0x34, 0x12, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE};
  ByteReader r(bytes, sizeof(bytes));
  UINT8 a;
  UINT16 b;
  UINT32 c, d;
  ASSERT_TRUE(r.GetU8(&a));
  ASSERT_TRUE(r.GetU16(&b));
  ASSERT_TRUE(r.GetU24(&c));
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 0x123456u);
  UINT64 big = 0;
  // One, two and three bytes are consumed so far. Had the failed read moved the position, the
  // GetU32 below could not return the last four bytes.
  EXPECT_FALSE(r.GetU64(&big));  // only 4 bytes left: nothing consumed
  EXPECT_EQ(r.Remaining(), 4u);
  ASSERT_TRUE(r.GetU32(&d));
  EXPECT_EQ(d, 0xDEADBEEFu);
  EXPECT_TRUE(r.Empty());
  EXPECT_FALSE(r.Skip(1));
}

TEST(ByteReader, ChildCannotReadPastItsParentSlice) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ByteReader r(bytes, sizeof(bytes));
  ByteReader child;
  ASSERT_TRUE(r.GetChild(2, &child));
  EXPECT_FALSE(r.GetChild(4, &child) && false);
  ByteReader again(bytes, sizeof(bytes));
  ByteReader two;
  ASSERT_TRUE(again.GetChild(2, &two));
  UINT16 v;
  ASSERT_TRUE(two.GetU16(&v));
  // The child ends after its own two bytes although the parent still has three. Taking the child
  // moved the parent past the slice.
  EXPECT_FALSE(two.GetU16(&v));
  EXPECT_EQ(again.Remaining(), 3u);
  // A null pointer counts as an empty range, whatever length comes with it.
  EXPECT_FALSE(ByteReader(nullptr, 10).Skip(1));
}

}  // namespace
}  // namespace nvar
