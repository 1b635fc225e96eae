// SetVariableCore on memory stores: create, update, append, delete, store
// choice, defaults, and reclaim-and-write when a store is full.
#include <gtest/gtest.h>

#include "nvar/variable_attributes.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "tests/write/write_env.h"
#include "write/record_writer.h"
#include "write/set_variable_core.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

// UEFI attribute bits: 1 is non-volatile, 2 boot service, 4 runtime and 0x40 append write, so
// NV_BS_RT is 1 + 2 + 4 = 7.
constexpr uint32_t NV_BS = 0x3, NV_BS_RT = 0x7, BS = 0x2, BS_RT = 0x6, APPEND = 0x40;

TEST(Core, CreateUpdateAppendDelete) {
  WriteEnv env;
  ASSERT_EQ(env.Set(u"Var", kGuidA, NV_BS_RT, {1, 2}), EFI_SUCCESS);
  uint32_t attributes = 0;
  EXPECT_EQ(env.Get(u"Var", kGuidA, nullptr, &attributes), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(attributes, NV_BS_RT);
  ASSERT_EQ(env.Set(u"Var", kGuidA, NV_BS_RT, {3}), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Var", kGuidA), (std::vector<uint8_t>{3}));
  // APPEND joins the new bytes to the stored {3}; a plain set with the same attributes would
  // replace them, as the step before shows.
  ASSERT_EQ(env.Set(u"Var", kGuidA, NV_BS_RT | APPEND, {4, 5}), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Var", kGuidA), (std::vector<uint8_t>{3, 4, 5}));
  ASSERT_EQ(env.Set(u"Var", kGuidA, NV_BS_RT, {}), EFI_SUCCESS);
  EXPECT_FALSE(env.Exists(u"Var", kGuidA));
  // The variable is gone by now, so a second deletion has nothing to act on and must say so.
  EXPECT_EQ(env.Set(u"Var", kGuidA, NV_BS_RT, {}), EFI_NOT_FOUND);
}

TEST(Core, DeletionForms) {
  WriteEnv env;
  ASSERT_EQ(env.Set(u"A", kGuidA, NV_BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"B", kGuidA, NV_BS, {1}), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"A", kGuidA, 0, {9, 9}), EFI_SUCCESS);  // attributes 0 deletes
  EXPECT_FALSE(env.Exists(u"A", kGuidA));
  EXPECT_EQ(env.Set(u"B", kGuidA, NV_BS, {}), EFI_SUCCESS);  // size 0 deletes
  EXPECT_FALSE(env.Exists(u"B", kGuidA));
}

TEST(Core, UnchangedValueWritesNothing) {
  WriteEnv env;
  ASSERT_EQ(env.Set(u"Same", kGuidA, NV_BS, {7, 7}), EFI_SUCCESS);
  const size_t used = env.NvUsed();
  // The image is compared as well as the used size, since a change made inside existing records
  // would leave the size alone.
  const std::vector<uint8_t> before = env.NvImage();
  EXPECT_EQ(env.Set(u"Same", kGuidA, NV_BS, {7, 7}), EFI_SUCCESS);
  EXPECT_EQ(env.NvUsed(), used);
  EXPECT_EQ(env.NvImage(), before);
}

// An update has to carry the attributes the variable was stored with. A mismatch is refused
// instead of moving the variable to the other store or changing its access.
TEST(Core, VariablesNeverChangeVolatility) {
  WriteEnv env;
  ASSERT_EQ(env.Set(u"Vol", kGuidA, BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"Nv", kGuidA, NV_BS, {1}), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"Vol", kGuidA, NV_BS, {2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(env.Set(u"Nv", kGuidA, BS, {2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(env.Set(u"Nv", kGuidA, NV_BS_RT, {2}), EFI_INVALID_PARAMETER);  // RT differs
  uint32_t attributes = 0;
  // Reads the attributes back to show that the refused update left the stored variable volatile.
  env.Get(u"Vol", kGuidA, nullptr, &attributes);
  EXPECT_EQ(attributes, BS);
}

// Size 0 means deletion in a plain set, but not together with APPEND: a missing variable is not
// created, and an existing one keeps its data.
TEST(Core, ZeroByteAppend) {
  WriteEnv env;
  EXPECT_EQ(env.Set(u"None", kGuidA, NV_BS | APPEND, {}), EFI_SUCCESS);
  EXPECT_FALSE(env.Exists(u"None", kGuidA));
  ASSERT_EQ(env.Set(u"Some", kGuidA, NV_BS, {1}), EFI_SUCCESS);
  const size_t used = env.NvUsed();
  EXPECT_EQ(env.Set(u"Some", kGuidA, NV_BS | APPEND, {}), EFI_SUCCESS);
  EXPECT_GT(env.NvUsed(), used);  // a data-only record repeating the data
  EXPECT_EQ(env.Get(u"Some", kGuidA), (std::vector<uint8_t>{1}));
}

TEST(Core, RuntimeRestrictions) {
  WriteEnv env;
  ASSERT_EQ(env.Set(u"BsOnly", kGuidA, NV_BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"VolRt", kGuidA, BS_RT, {1}), EFI_SUCCESS);
  // Set after both variables exist, so they are created under boot rules. From here the new
  // non-volatile runtime variable is accepted, while the update of BsOnly and the deletion of the
  // volatile one are refused.
  env.driver.Flags.AtRuntime = true;
  EXPECT_EQ(env.Set(u"BsOnly", kGuidA, NV_BS_RT, {2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(env.Set(u"VolRt", kGuidA, 0, {}), EFI_INVALID_PARAMETER);  // volatile delete
  EXPECT_EQ(env.Set(u"New", kGuidA, NV_BS_RT, {1}), EFI_SUCCESS);
}

// Defaults stores embedded in the NV store.
std::vector<uint8_t> NvWithDefaults() {
  // The complete 512-byte defaults image becomes the data of the StdDefaults variable, so one
  // store lies nested inside a record of the other.
  ImageBuilder d(512);
  d.Append(Var(u"Mode", kGuidA, {0xD0}));
  d.Append(Var(u"Other", kGuidA, {0xD1}));
  ImageBuilder nv(16 * 1024);
  nv.Append(Var(u"StdDefaults", kDefaultsGuid, d.Bytes()));
  return nv.Bytes();
}

// A variable found just in the defaults reads like a stored one, but has no NV record of its own.
// Sets are compared with the default value, and deletion finds nothing to delete until a real copy
// has been written.
TEST(Core, DefaultsOnlyVariable) {
  WriteEnv env(NvWithDefaults());
  ASSERT_EQ(env.list.Count, 3u);  // NV, StdDefaults, volatile
  EXPECT_EQ(env.Get(u"Mode", kGuidA), (std::vector<uint8_t>{0xD0}));
  const size_t used = env.NvUsed();
  EXPECT_EQ(env.Set(u"Mode", kGuidA, NV_BS, {0xD0}), EFI_SUCCESS);  // its default: no write
  EXPECT_EQ(env.NvUsed(), used);
  // The default counts as non-volatile, so a volatile set under its name is an attribute mismatch.
  EXPECT_EQ(env.Set(u"Mode", kGuidA, BS, {1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(env.Set(u"Mode", kGuidA, NV_BS, {}), EFI_NOT_FOUND);
  // The append starts from the default's data, so the new NV record holds D0 followed by A1, not
  // A1 alone.
  ASSERT_EQ(env.Set(u"Mode", kGuidA, NV_BS | APPEND, {0xA1}), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Mode", kGuidA), (std::vector<uint8_t>{0xD0, 0xA1}));
  // Deleting the NV copy makes the default visible again.
  ASSERT_EQ(env.Set(u"Mode", kGuidA, NV_BS, {}), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Mode", kGuidA), (std::vector<uint8_t>{0xD0}));
  EXPECT_EQ(env.Set(u"StdDefaults", kDefaultsGuid, NV_BS, {}), EFI_WRITE_PROTECTED);
}

TEST(Core, FullStoreIsReclaimedAndTheWriteLands) {
  WriteEnv env({}, WriteEnvOptions{.NvSize = 4096});
  // Fill the store with superseded versions of one variable.
  int writes = 0;
  // The bound stops the test if no reclaim comes: 200 writes of 100 bytes are 20000 bytes of data,
  // far more than the 4096-byte store holds.
  for (; writes < 200; ++writes) {
    const size_t used = env.NvUsed();
    ASSERT_EQ(env.Set(u"Churn", kGuidA, NV_BS, Data(100, static_cast<uint8_t>(writes))),
              EFI_SUCCESS);
    // Used space grows with each superseding record, so a drop shows a reclaim. Breaking here
    // skips the increment, and writes still gives the fill byte of the last value for the check
    // below.
    if (env.NvUsed() < used) break;  // a reclaim happened
  }
  ASSERT_LT(writes, 200) << "the store never filled";
  EXPECT_EQ(env.Get(u"Churn", kGuidA), Data(100, static_cast<uint8_t>(writes)));
  // After the reclaim the store holds one record of the variable.
  int records = 0;
  // Counts records rather than variables, so a superseded version left behind by the reclaim would
  // raise the number.
  for (NvarRecord* r = env.Nv().First; r; r = NvarNextRecord(r, &env.Nv())) ++records;
  EXPECT_EQ(records, 1);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

TEST(Core, GrowingInAFullStoreNeedsTheSecondPassRule) {
  struct Case {
    const char* what;
    const char16_t* name;
    EFI_GUID guid;
    EFI_STATUS expected;
  };
  const EFI_GUID monotonic = {0x01368881, 0xC4AD, 0x4B1D,
                              {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
  const Case cases[] = {
      {"ordinary variable: one pass only", u"Big", kGuidA, EFI_OUT_OF_RESOURCES},
      {"retained on overflow: second pass drops the others", u"Counter", monotonic, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 8 KiB filled with 20 variables of 300 bytes: no room for 2 KiB more.
    WriteEnv env(FilledImage(8192, 20, 300, kGuidB), WriteEnvOptions{.NvSize = 8192});
    // This small write has to fit, so that the next one grows an existing variable and the old
    // value can be checked if it fails.
    ASSERT_EQ(env.Set(c.name, c.guid, NV_BS, Data(16, 1)), EFI_SUCCESS);
    // The 20 variables hold 6000 bytes of data, leaving under 2192 of 8192 for the 2048 new bytes
    // plus record overhead. The fillers are live, so dropping superseded records alone cannot make
    // enough room.
    EXPECT_EQ(env.Set(c.name, c.guid, NV_BS, Data(2048, 2)), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(env.Get(c.name, c.guid), Data(2048, 2));
      EXPECT_FALSE(env.Exists(u"Var0000", kGuidB));  // dropped by the second pass
    } else {
      EXPECT_EQ(env.Get(c.name, c.guid), Data(16, 1));  // old value kept
      EXPECT_TRUE(env.Exists(u"Var0000", kGuidB));
    }
    EXPECT_EQ(env.driver.ScratchInUse, 0);
  }
}

TEST(Core, UncleanTailIsReclaimedBeforeWriting) {
  ImageBuilder b(8192);
  b.Append(Var(u"Keep", kGuidA, {1}));
  b.AppendRaw({0x00, 0x01, 0x02});  // junk behind the last record
  WriteEnv env(b.Bytes(), WriteEnvOptions{.NvSize = 8192});
  EXPECT_FALSE(TailIsClean(&env.Nv()));
  ASSERT_EQ(env.Set(u"New", kGuidA, NV_BS, {2}), EFI_SUCCESS);
  // A clean tail after the write shows that the junk was removed, not just skipped; Keep must have
  // survived that.
  EXPECT_TRUE(TailIsClean(&env.Nv()));
  EXPECT_EQ(env.Get(u"Keep", kGuidA), (std::vector<uint8_t>{1}));
  EXPECT_EQ(env.Get(u"New", kGuidA), (std::vector<uint8_t>{2}));
}

TEST(Core, OversizedRequests) {
  WriteEnv env;
  // 0x10000 is one more than a 16-bit size can hold.
  EXPECT_EQ(env.Set(u"Huge", kGuidA, NV_BS, std::vector<uint8_t>(0x10000, 1)),
            EFI_OUT_OF_RESOURCES);
  // 20000 would fit in 16 bits, so here the store's capacity is the limit.
  EXPECT_EQ(env.Set(u"TooBig", kGuidA, NV_BS, std::vector<uint8_t>(20000, 1)),
            EFI_OUT_OF_RESOURCES);  // larger than the 16 KiB store
  // Refused requests must give back the scratch buffer too, or later writes would find it taken.
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

TEST(Core, CacheFollowsEveryChange) {
  WriteEnv env(NvWithDefaults());
  // Looks the name up with the cache and again with it hidden, then compares the record pointers
  // themselves. Two records with equal data would not pass for each other. The message prints the
  // first two characters, which the names used here all have.
  auto same = [&](const char16_t* name) {
    VariableLocation cached{}, walked{};
    const bool c = FindVariable(env.driver, name, &kGuidA, &cached, true);
    NameCache* cache = env.driver.Cache;
    env.driver.Cache = nullptr;
    const bool w = FindVariable(env.driver, name, &kGuidA, &walked, true);
    env.driver.Cache = cache;
    EXPECT_EQ(c, w) << std::string(name, name + 2);
    EXPECT_EQ(cached.First, walked.First);
    EXPECT_EQ(cached.Newest, walked.Newest);
    EXPECT_EQ(cached.WritableFirst, walked.WritableFirst);
  };
  // Covers a default later overridden in NV, a name found just in the defaults, a plain NV
  // variable and a volatile one.
  const char16_t* names[] = {u"Mode", u"Other", u"New", u"Vol"};
  ASSERT_EQ(env.Set(u"New", kGuidA, NV_BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"Vol", kGuidA, BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"Mode", kGuidA, NV_BS, {5}), EFI_SUCCESS);
  for (auto n : names) same(n);
  // The second round updates one variable and deletes another, so the cache must follow a newer
  // record and drop a removed one.
  ASSERT_EQ(env.Set(u"Mode", kGuidA, NV_BS, {6}), EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"New", kGuidA, NV_BS, {}), EFI_SUCCESS);
  for (auto n : names) same(n);
  // Deleting the NV copy brings the default back, so the cache must lead to the record in the
  // defaults store again.
  ASSERT_EQ(env.Set(u"Mode", kGuidA, NV_BS, {}), EFI_SUCCESS);
  for (auto n : names) same(n);
}

}  // namespace
}  // namespace nvar::test
