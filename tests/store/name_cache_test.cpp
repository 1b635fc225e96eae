// Name cache: hits, sure and unsure misses, forgetting, rebuild order and pool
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

// A cache lookup: true on a hit, with the hit's store index.
bool Lookup(StoreEnv& Env, const CHAR16* Name, const EFI_GUID& Guid, UINT32* Store = nullptr,
            bool* Unsure = nullptr, UINTN* NameSize = nullptr) {
  CacheHit hit{};
  if (!CacheLookup(Env.driver, Name, &Guid, &hit, Unsure)) return false;
  if (Store != nullptr) *Store = hit.Store;
  if (NameSize != nullptr) *NameSize = hit.NameSize;
  return true;
}

std::u16string Numbered(const char* Prefix, int I) {
  std::u16string n(Prefix, Prefix + std::char_traits<char>::length(Prefix));
  for (char ch : std::to_string(I)) n += static_cast<char16_t>(ch);
  return n;
}

// Names that share everything but their last characters (option numbers)
// are told apart by the full-name hash: every one hits, every neighbour
// misses for sure.
TEST(NameCache, NumberedNamesHitAndTheirNeighboursMissForSure) {
  StoreEnv env;
  ImageBuilder b(64 * 1024);
  for (int i = 0; i < 400; ++i) b.Append(Var(Numbered("Driver00", i), kGuidA, {static_cast<uint8_t>(i)}));
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  env.EnableCache();
  for (int i = 0; i < 400; ++i) {
    const std::u16string hit = Numbered("Driver00", i);
    const std::u16string miss = Numbered("Driver00", i + 400);
    UINTN nameSize = 0;
    ASSERT_TRUE(Lookup(env, hit.c_str(), kGuidA, nullptr, nullptr, &nameSize)) << i;
    EXPECT_EQ(nameSize, hit.size() + 1);  // ASCII form
    bool unsure = true;
    EXPECT_FALSE(Lookup(env, miss.c_str(), kGuidA, nullptr, &unsure));
    EXPECT_FALSE(unsure);
  }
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
    const bool hit = Lookup(env, c.name, kGuidA, &store, &unsure, &nameSize);
    if (c.value != 0) {
      ASSERT_TRUE(hit);
      EXPECT_EQ(store, 0u);
      EFI_STATUS s;
      EXPECT_EQ(Read(env.driver, c.name, kGuidA, &s), Bytes({c.value}));
    } else {
      EXPECT_FALSE(hit);
      EXPECT_FALSE(unsure);  // every variable has a node
    }
  }
  bool unsure = true;
  EXPECT_FALSE(Lookup(env, u"Boot0001", kGuidB, nullptr, &unsure));
  EXPECT_FALSE(unsure);
}

// Sized from the stores, the cache has a node for every variable even far
// beyond a fixed pool's few thousand: every one hits, every neighbour
// misses for sure, no chain overflows.
TEST(NameCache, EveryVariableOfALargeStoreHasANode) {
  StoreEnv env;
  constexpr int kCount = 20000;
  ImageBuilder b(512 * 1024);
  for (int i = 0; i < kCount; ++i) b.Append(Var(Numbered("V", i), kGuidA, {}));
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  env.EnableCache();
  EXPECT_FALSE(env.driver.Cache->Overflowed);
  EXPECT_EQ(env.driver.Cache->Used, static_cast<CacheNodeIndex>(kCount + 1));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(Lookup(env, Numbered("V", i).c_str(), kGuidA)) << i;
    bool unsure = true;
    EXPECT_FALSE(Lookup(env, Numbered("V", i + kCount).c_str(), kGuidA, nullptr, &unsure));
    ASSERT_FALSE(unsure) << i;
  }
}

TEST(NameCache, ExhaustedPoolMakesMissesUnsureButHitsStillWork) {
  StoreEnv env;
  constexpr CacheNodeIndex kNodes = 1001;  // a cache sized for fewer variables than the stores hold
  constexpr int kCount = static_cast<int>(kNodes) + 200;
  env.driver.CacheNodeLimit = kNodes;
  ImageBuilder b(64 * 1024);
  for (int i = 0; i < kCount; ++i) b.Append(Var(Numbered("Var", i), kGuidA, {static_cast<uint8_t>(i)}));
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  // The volatile store is indexed first (rebuild runs from the last store),
  // so its copy of the last variable has a node while the NV copy has none.
  const std::u16string last = Numbered("Var", kCount - 1);
  ImageBuilder vol(1024);
  vol.Append(Var(last, kGuidA, {0xEE}));
  env.AddStore(vol.Bytes(), 0);
  env.EnableCache();
  EXPECT_EQ(env.driver.Cache->Used, kNodes);
  bool unsure = false;
  EXPECT_TRUE(Lookup(env, u"Var5", kGuidA, nullptr, &unsure));
  EXPECT_FALSE(Lookup(env, last.c_str(), kGuidA, nullptr, &unsure));
  EXPECT_TRUE(unsure);
  // Every variable reads what the walk reads, with or without a node.
  for (int i = 0; i < kCount; i += 97) {
    EFI_STATUS s;
    EXPECT_EQ(Read(env.driver, Numbered("Var", i).c_str(), kGuidA, &s), Bytes({static_cast<uint8_t>(i)}));
  }
  EFI_STATUS s;
  EXPECT_EQ(Read(env.driver, last.c_str(), kGuidA, &s), Bytes({static_cast<uint8_t>(kCount - 1)}));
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
  ASSERT_TRUE(Lookup(env, u"Setup", kGuidA, &store));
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
  EXPECT_FALSE(Lookup(env, u"Temp", kGuidA, nullptr, &unsure));
  EXPECT_FALSE(unsure);
  const CacheNodeIndex freed = env.driver.Cache->FreeList;
  EXPECT_NE(freed, 0u);
  // The freed node is reused before the pool hands out another, so the
  // nodes in use stay as few as the variables.
  const CacheNodeIndex used = env.driver.Cache->Used;
  CacheInsert(env.driver, env.list.Stores[0].First, 0);
  EXPECT_EQ(env.driver.Cache->FreeList, 0u);
  EXPECT_EQ(env.driver.Cache->Used, used);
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
  ASSERT_TRUE(Lookup(env, u"Dup", kGuidA, &store));
  EXPECT_EQ(store, 0u);
  // Two nodes (node 0 is the null link): the defaults/NV one and the
  // volatile one.
  EXPECT_EQ(env.driver.Cache->Used, 3u);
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
  ASSERT_TRUE(Lookup(env, u"Setup", kGuidA, &store));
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
  EXPECT_FALSE(Lookup(env, u"Gone", kGuidA, nullptr, &unsure));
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
