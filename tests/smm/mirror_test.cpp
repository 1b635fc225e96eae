// Mirroring into the non-SMM half: which image a write copies, a failed
// write, a mirror the non-SMM half gave up, and images that stop
// corresponding.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "nvar/variable_attributes.h"
#include "smm/mirror_stores.h"
#include "smm/set_variable_mirrored.h"
#include "write/set_variable_rules.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

// Each test starts from a booted driver with the mirror bits cleared, so bits seen later come from
// the test's own writes and not from startup.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.BootOk();
    env.platform.Peer().ClearMirrorBits();
  }
  EFI_STATUS Write(const char16_t* Name, uint32_t Attributes, const std::vector<uint8_t>& Data) {
    // An empty value is passed as a null pointer with size 0, the form a deletion takes.
    return SetVariableMirrored(env.Driver(), Name, &kGuidA, Attributes, Data.size(),
                               Data.empty() ? nullptr : Data.data());
  }
  // Compares the whole store and not just the written record, so a copy that missed the header or
  // older records would also fail.
  bool NvMirrored() {
    return std::memcmp(env.platform.Peer().NvImage().data(), env.Stores().Nv->Begin,
                       env.Stores().Nv->Size) == 0;
  }
  bool VolatileMirrored() {
    return std::memcmp(env.platform.Peer().VolatileImage().data(), env.Stores().Volatile->Begin,
                       env.Stores().Volatile->Size) == 0;
  }
  SmmEnv env;
};

TEST_F(MirrorTest, WritesCopyOnlyTheImageTheyCanHaveChanged) {
  struct Case {
    const char* Rule;
    const char16_t* Name;
    uint32_t Attributes;
    std::vector<uint8_t> Data;
    UINT8 Bits;
  };
  // The order matters, because the cases share one environment: the third deletes the "Nv" that
  // the second created, and the fourth deletes the "Vol" of the first.
  const std::vector<Case> cases = {
      {"volatile boot-service write: volatile only", u"Vol", kBs, {1}, MIRROR_VOLATILE},
      {"non-volatile boot-service write: non-volatile only", u"Nv", kNvBs, {2}, MIRROR_NV},
      {"write without boot-service access (a deletion): both",
       u"Nv",
       EFI_VARIABLE_NON_VOLATILE,
       {3},
       MIRROR_NV | MIRROR_VOLATILE},
      {"deletion: both", u"Vol", 0, {}, MIRROR_NV | MIRROR_VOLATILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    // The bits add up over several writes, so they are cleared to show what this one write copied.
    env.platform.Peer().ClearMirrorBits();
    ASSERT_EQ(Write(c.Name, c.Attributes, c.Data), EFI_SUCCESS);
    EXPECT_EQ(env.platform.Peer().MirrorBits(), c.Bits);
    if (c.Bits & MIRROR_NV) {
      EXPECT_TRUE(NvMirrored());
    }
    if (c.Bits & MIRROR_VOLATILE) {
      EXPECT_TRUE(VolatileMirrored());
    }
  }
}

// Mirroring copies only the bytes that changed since an image was last
// mirrored; the peer's copy must still equal a whole copy after every kind
// of change: appends, deletions, updates, reclaims that rewrite the image,
// and a change that reached a store without being mirrored (a write made
// with InternalSetVariable), which the next mirroring of that store carries.
TEST_F(MirrorTest, EveryMirroredImageEqualsTheOwnAfterRandomWritesAndReclaims) {
  std::mt19937 random(7);
  unsigned reclaims = 0;
  for (unsigned n = 0; n < 1500; ++n) {
    const unsigned letter = random() % 20;
    const std::u16string name = u"Var" + std::u16string(1, static_cast<char16_t>(u'A' + letter));
    const bool nv = letter % 3 != 0;  // each name keeps its store
    const uint32_t attributes = nv ? kNvBs : kBs;
    const std::vector<uint8_t> data(random() % 5 == 0 ? 0 : 1 + random() % 700, static_cast<uint8_t>(n));
    const UINT8* free = env.Stores().Nv->Free;
    if (n % 50 == 7) {  // not mirrored now; the next mirroring of the store carries it
      InternalSetVariable(env.Driver(), name.c_str(), &kGuidA, attributes, data.size(),
                          data.empty() ? nullptr : data.data());
      continue;
    }
    env.platform.Peer().ClearMirrorBits();
    const EFI_STATUS s = Write(name.c_str(), attributes, data);
    ASSERT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND || s == EFI_OUT_OF_RESOURCES) << s;
    if (env.Stores().Nv->Free < free) ++reclaims;
    const UINT8 bits = env.platform.Peer().MirrorBits();
    if (bits & MIRROR_NV) {
      ASSERT_TRUE(NvMirrored()) << "write " << n;
    }
    if (bits & MIRROR_VOLATILE) {
      ASSERT_TRUE(VolatileMirrored()) << "write " << n;
    }
  }
  EXPECT_GT(reclaims, 0u);
}

TEST_F(MirrorTest, AFailedWriteMirrorsNothing) {
  // Bit 0x80 makes the attributes invalid. The write fails before a store changes, so there is
  // nothing to copy.
  EXPECT_EQ(Write(u"Bad", 0x80 | kNvBs, {1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(env.platform.Peer().MirrorBits(), 0);
}

TEST_F(MirrorTest, LostMirrorStopsMirroringForGood) {
  env.platform.Peer().SetMirrorLost(1);
  EXPECT_EQ(Write(u"After", kNvBs, {1}), EFI_SUCCESS);
  EXPECT_TRUE(env.Driver().Flags.MirrorBroken);
  EXPECT_FALSE(NvMirrored());
  // The non-SMM half takes its report back, but the driver remembers the loss in MirrorBroken.
  // Writes missed in between would leave the two images different.
  env.platform.Peer().SetMirrorLost(0);
  EXPECT_EQ(Write(u"Later", kNvBs, {2}), EFI_SUCCESS);
  EXPECT_EQ(env.platform.Peer().MirrorBits(), 0);
  EXPECT_FALSE(NvMirrored());
  EXPECT_EQ(env.Get(u"Later", kGuidA), Bytes({2}));  // the write itself still happened
}

TEST_F(MirrorTest, ChangedRecordsOffsetBreaksTheMirror) {
  NvarStore& nv = *env.Stores().Nv;
  const UINT32 saved = nv.RecordsOffset;
  // Moving the offset by 8 makes the SMM store disagree with the layout that the non-SMM half was
  // given.
  nv.RecordsOffset = saved + 8;
  MirrorStores(env.Driver(), true, true);
  // The real offset is put back before the next write, which needs it to find the records.
  nv.RecordsOffset = saved;
  EXPECT_TRUE(env.Driver().Flags.MirrorBroken);
  // The driver also tells the non-SMM half that the mirror is lost, so that both sides know not to
  // rely on it.
  EXPECT_EQ(env.platform.Peer().MirrorLost(), 1);
  EXPECT_EQ(env.platform.Peer().MirrorBits(), 0);
  // Once broken, writes are no longer copied even though the offsets agree again.
  EXPECT_EQ(Write(u"Nv", kNvBs, {9}), EFI_SUCCESS);
  EXPECT_FALSE(NvMirrored());
}

}  // namespace
}  // namespace nvar::test
