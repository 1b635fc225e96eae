// Free space that is not erased (damage, a stray write, leftovers of other
// firmware) behind the last record: programming can only clear bits, so a
// record written over such a byte would land as something else and the
// memory image would no longer equal flash. The write goes through a reclaim
// instead, the value is what the next boot serves, and no write ever asks
// flash to set a bit.
#include <gtest/gtest.h>

#include "tests/fixture/image_builder.h"
#include "tests/write/flash_store_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

struct StrayCase {
  const char* What;
  size_t StrayFromFree;  // offset of the stray byte behind the last record
  bool Update;           // rewrite "Kept" instead of creating "Fresh"
  bool NewGuid;          // the new variable's GUID needs a GuidTable entry
};

TEST(UnerasedFreeSpace, WritesOverAStrayByteReclaimFirst) {
  const StrayCase cases[] = {
      {"creation over a stray byte in the record's range", 40, false, false},
      {"update over a stray byte in the record's range", 40, true, false},
      {"creation whose GuidTable entry holds a stray byte", 0, false, true},
  };
  for (const StrayCase& c : cases) {
    SCOPED_TRACE(c.What);
    FlashStoreOptions options;
    options.AreaSize = 0x2000;
    FlashStoreEnv env(options);
    fixture::ImageBuilder records(options.AreaSize, kStoreRecordsOffset);
    records.Append(Var(u"Kept", kGuidA, Bytes(100, 0x11)));
    const size_t free = records.Cursor();
    if (c.NewGuid) {
      // The next entry's last byte (entry 1 lies 32 bytes below the end).
      records.SetByte(options.AreaSize - 32 + 15, 0x5A);
    } else {
      records.SetByte(free + c.StrayFromFree, 0x5A);
    }
    env.PlaceMain(StoreArea(records));
    ASSERT_EQ(env.Boot(), EFI_SUCCESS);

    const Bytes value(200, 0x77);
    const std::u16string name = c.Update ? u"Kept" : u"Fresh";
    const EFI_GUID& guid = c.NewGuid ? kGuidB : kGuidA;
    EXPECT_EQ(env.Set(name, guid, 0x3, value), EFI_SUCCESS);
    EXPECT_EQ(env.flash.BitSetViolations(), 0u);
    EXPECT_TRUE(env.Image() == env.MainAreaContent());

    ASSERT_EQ(env.Boot(), EFI_SUCCESS);
    EXPECT_EQ(env.Get(name, guid), value);
    if (!c.Update) {
      EXPECT_EQ(env.Get(u"Kept", kGuidA), Bytes(100, 0x11));
    }
  }
}

}  // namespace
}  // namespace nvar::test
