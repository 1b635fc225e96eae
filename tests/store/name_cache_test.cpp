// Name cache: hits, unsure misses, forgetting, rebuild order and pool
// exhaustion; every answer equals the walk's.
#include <gtest/gtest.h>

#include "store/name_cache.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

TEST(NameCache, BucketsByFirstLetter) {
  EXPECT_EQ(CacheBucketOf(u'A'), 0u);
  EXPECT_EQ(CacheBucketOf(u'a'), 0u);
  EXPECT_EQ(CacheBucketOf(u'z'), 25u);
  EXPECT_EQ(CacheBucketOf(u'0'), 26u);
  EXPECT_EQ(CacheBucketOf(u'_'), 26u);
  EXPECT_EQ(CacheBucketOf(0x00C4), 26u);
}

TEST(NameCache, HitsAndSureMisses) {
  StoreEnv env;
  ImageBuilder b(4096);
  b.Append(Var(u"Boot0001", kGuidA, {1}));
  b.Append(Var(u"boot0001", kGuidA, {2}));  // same bucket, other variable
  b.Append(Var(u"B", kGuidA, {3}));         // empty tail: candidate for every B query
  b.Append(Var(u"_under", kGuidA, {4}));
  b.Append(Var(u"9digit", kGuidA, {5}));
  b.Append(Var(u"X\u00E9\u00E8\u00FFabcdefgh", kGuidA, {6}));  // 0x80-0xFF in the tail, ASCII form
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  env.EnableCache();
  struct Case {
    const char16_t* name;
    uint8_t value;  // 0: absent
  };
  const Case cases[] = {{u"Boot0001", 1}, {u"boot0001", 2}, {u"B", 3},       {u"_under", 4},
                        {u"9digit", 5},   {u"X\u00E9\u00E8\u00FFabcdefgh", 6}, {u"Boot0002", 0},
                        {u"Bo", 0},       {u"_", 0},        {u"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    UINTN nameSize = 0;
    UINT32 store = 99;
    bool unsure = true;
    CacheNode* node = CacheLookup(env.driver, c.name, &kGuidA, &nameSize, &store, &unsure);
    if (c.value != 0) {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(store, 0u);
      EFI_STATUS s;
      EXPECT_EQ(Read(env.driver, c.name, kGuidA, &s), Bytes({c.value}));
    } else {
      EXPECT_EQ(node, nullptr);
      EXPECT_FALSE(unsure);  // every variable of the bucket has a node
    }
  }
  bool unsure = true;
  EXPECT_EQ(CacheLookup(env.driver, u"Boot0001", &kGuidB, nullptr, nullptr, &unsure), nullptr);
  EXPECT_FALSE(unsure);
}

TEST(NameCache, ExhaustedPoolMakesMissesUnsureButHitsStillWork) {
  StoreEnv env;
  ImageBuilder b(256 * 1024);
  for (int i = 0; i < 1300; ++i) {  // more variables than the 1170 nodes
    std::u16string n = u"Var";
    for (char ch : std::to_string(i)) n += static_cast<char16_t>(ch);
    b.Append(Var(n, kGuidA, {static_cast<uint8_t>(i)}));
  }
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  // The volatile store is indexed first (rebuild runs from the last store),
  // so its copy of Var1299 has a node while the NV copy has none.
  ImageBuilder vol(1024);
  vol.Append(Var(u"Var1299", kGuidA, {0xEE}));
  env.AddStore(vol.Bytes(), 0);
  env.EnableCache();
  EXPECT_EQ(env.driver.Cache->Pool.Used, 1170u * sizeof(CacheNode));
  EXPECT_EQ(env.driver.Cache->Buckets[CacheBucketOf(u'V')].Count, 1301u);
  bool unsure = false;
  EXPECT_NE(CacheLookup(env.driver, u"Var5", &kGuidA, nullptr, nullptr, &unsure), nullptr);
  EXPECT_EQ(CacheLookup(env.driver, u"Var1299", &kGuidA, nullptr, nullptr, &unsure), nullptr);
  EXPECT_TRUE(unsure);
  EFI_STATUS s;
  EXPECT_EQ(Read(env.driver, u"Var1299", kGuidA, &s), Bytes({1299 & 0xFF}));
  EXPECT_EQ(s, EFI_SUCCESS);
}

TEST(NameCache, ForgettingANvVariableFallsBackToItsDefault) {
  StoreEnv env;
  ImageBuilder nv(2048), d(1024);
  const size_t at = nv.Append(Var(u"Setup", kGuidA, {0x01}));
  d.Append(Var(u"Setup", kGuidA, {0xDE}));
  env.AddStore(nv.Bytes(), STORE_NON_VOLATILE);
  env.AddStore(d.Bytes(), STORE_DEFAULTS_FLAGS, false);
  env.EnableCache();
  EFI_STATUS s;
  EXPECT_EQ(Read(env.driver, u"Setup", kGuidA, &s), Bytes({0x01}));
  // Delete in the NV image as the writer does, then tell the cache.
  env.list.Stores[0].Begin[at + 9] &= static_cast<uint8_t>(~NVAR_LIVE);
  CacheForget(env.driver, u"Setup", &kGuidA, 0);
  EXPECT_EQ(Read(env.driver, u"Setup", kGuidA, &s), Bytes({0xDE}));
  UINT32 store = 0;
  ASSERT_NE(CacheLookup(env.driver, u"Setup", &kGuidA, nullptr, &store, nullptr), nullptr);
  EXPECT_EQ(store, 1u);
}

TEST(NameCache, ForgettingAVolatileVariableRemovesTheNode) {
  StoreEnv env;
  ImageBuilder v(1024);
  const size_t at = v.Append(Var(u"Temp", kGuidA, {1}));
  env.AddStore(v.Bytes(), 0);
  env.EnableCache();
  env.list.Stores[0].Begin[at + 9] &= static_cast<uint8_t>(~NVAR_LIVE);
  CacheForget(env.driver, u"Temp", &kGuidA, 0);
  bool unsure = true;
  EXPECT_EQ(CacheLookup(env.driver, u"Temp", &kGuidA, nullptr, nullptr, &unsure), nullptr);
  EXPECT_FALSE(unsure);
  EXPECT_EQ(env.driver.Cache->FreeList.Count, 1u);
  // The freed node is reused before the pool is exhausted only when the
  // pool is; here the next insert still comes from the pool.
  CacheInsert(env.driver, env.list.Stores[0].First, 0);
  EXPECT_EQ(env.driver.Cache->FreeList.Count, 1u);
}

TEST(NameCache, RebuildKeepsTheEarliestStoreOfTheSameVolatility) {
  StoreEnv env;
  ImageBuilder d(1024), nv(1024), vol(1024);
  d.Append(Var(u"Dup", kGuidA, {1}));
  nv.Append(Var(u"Dup", kGuidA, {2}));
  vol.Append(Var(u"Dup", kGuidA, {3}));
  env.AddStore(d.Bytes(), STORE_DEFAULTS_FLAGS, false);
  env.AddStore(nv.Bytes(), STORE_NON_VOLATILE | STORE_HIDE_SHADOWED);
  env.AddStore(vol.Bytes(), 0);
  env.EnableCache();
  UINT32 store = 9;
  ASSERT_NE(CacheLookup(env.driver, u"Dup", &kGuidA, nullptr, &store, nullptr), nullptr);
  EXPECT_EQ(store, 0u);
  // Two nodes: the defaults/NV one and the volatile one.
  EXPECT_EQ(env.driver.Cache->Buckets[CacheBucketOf(u'D')].Count, 2u);
  VariableLocation where{};
  ASSERT_TRUE(FindVariable(env.driver, u"Dup", &kGuidA, &where, true));
  EXPECT_EQ(where.WritableStore, &env.list.Stores[1]);
}

// Two live full records of one variable in one store (a damaged or foreign
// image): the cache answers the first, as the walk does.
TEST(NameCache, RebuildKeepsTheFirstOfTwoLiveRecordsInOneStore) {
  StoreEnv env;
  ImageBuilder b(1024);
  b.Append(Var(u"A", kGuidA, {1}));
  b.Append(Var(u"A", kGuidA, {2}));
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  EFI_STATUS s;
  const auto walked = Read(env.driver, u"A", kGuidA, &s);
  env.EnableCache();
  EXPECT_EQ(Read(env.driver, u"A", kGuidA, &s), walked);
  EXPECT_EQ(walked, std::vector<uint8_t>({1}));
}

TEST(NameCache, UpdateFromALaterStoreKeepsTheEarlierCopyVisible) {
  StoreEnv env;
  ImageBuilder d(1024), nv(1024);
  d.Append(Var(u"Setup", kGuidA, {0xDE}));
  nv.Append(Var(u"Setup", kGuidA, {0x01}));
  env.AddStore(d.Bytes(), STORE_DEFAULTS_FLAGS, false);
  env.AddStore(nv.Bytes(), STORE_NON_VOLATILE | STORE_HIDE_SHADOWED);
  env.EnableCache();
  // A writer that has just written the NV copy tells the cache about it.
  CacheUpdate(env.driver, env.list.Stores[1].First, 1);
  UINT32 store = 9;
  ASSERT_NE(CacheLookup(env.driver, u"Setup", &kGuidA, nullptr, &store, nullptr), nullptr);
  EXPECT_EQ(store, 0u);
  EFI_STATUS s;
  EXPECT_EQ(Read(env.driver, u"Setup", kGuidA, &s), Bytes({0xDE}));
}

TEST(NameCache, StaleNodeMakesTheMissUnsure) {
  StoreEnv env;
  ImageBuilder v(1024);
  v.Append(Var(u"Gone", kGuidA, {1}));
  env.AddStore(v.Bytes(), 0);
  env.EnableCache();
  env.list.Stores[0].Begin[0] = 0xFF;  // the record's signature no longer reads "NVAR"
  bool unsure = false;
  EXPECT_EQ(CacheLookup(env.driver, u"Gone", &kGuidA, nullptr, nullptr, &unsure), nullptr);
  EXPECT_TRUE(unsure);
}

TEST(NameCache, AllocationFailureLeavesNoCacheAndNothingAllocated) {
  for (size_t n : {1u, 2u}) {
    StoreEnv env;
    env.smm.FailPoolAllocation(n);
    EXPECT_EQ(NameCacheCreate(env.driver), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(env.driver.Cache, nullptr);
    EXPECT_EQ(env.smm.LiveBlocks(), 0u);
  }
}

TEST(NameCache, DestroyReturnsEverything) {
  StoreEnv env;
  env.EnableCache();
  EXPECT_EQ(env.smm.LiveBlocks(), 2u);
  NameCacheDestroy(env.driver);
  EXPECT_EQ(env.smm.LiveBlocks(), 0u);
  EXPECT_EQ(env.smm.BadFrees(), 0u);
}

}  // namespace
}  // namespace nvar::test
