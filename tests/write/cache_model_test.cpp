// The name cache against the store walk under random writes: creates,
// updates, appends and deletions in the non-volatile and the volatile
// store, variables with a default, and enough churn that writes reclaim
// the store, in every store order start-up builds (the defaults stores in
// front of the non-volatile store, behind it, or on both sides). After
// every write the written variable and a few random others, and at the end
// every name, are looked up with and without the cache; the answers must
// be the same record pointers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvar/variable_attributes.h"
#include "store/name_cache.h"
#include "tests/fixture/image_builder.h"
#include "tests/write/cache_walk_check.h"
#include "tests/write/write_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct Key {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
};

std::u16string Numbered(const char* Prefix, unsigned N) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%s%04X", Prefix, N);
  return std::u16string(buf, buf + std::strlen(buf));
}

// Names of the shapes platforms use: numbered options that differ only in
// their last characters, a few with a default, some in UCS-2 form.
std::vector<Key> Names(unsigned Count) {
  std::vector<Key> keys;
  const char* stems[] = {"Boot", "Driver", "PlatformData", "Setup", "M"};
  for (unsigned i = 0; i < Count; ++i) {
    Key k{Numbered(stems[i % 5], i / 5), i % 3 == 0 ? kGuidB : kGuidA, i % 11 == 0 ? kBs : kNvBs};
    if (i % 97 == 0) k.name += u'\u0163';  // stored in UCS-2 form
    keys.push_back(k);
  }
  keys.push_back({u"Mode", kGuidA, kNvBs});     // a default in "StdDefaults"
  keys.push_back({u"Other", kGuidA, kNvBs});    // in both defaults stores
  keys.push_back({u"MfgMode", kGuidA, kNvBs});  // in "MfgDefaults" only
  return keys;
}

std::vector<uint8_t> NvImageWithDefaults(size_t Size) {
  ImageBuilder std(512);
  std.Append(Var(u"Mode", kGuidA, {0xD0}));
  std.Append(Var(u"Other", kGuidA, {0xD1}));
  ImageBuilder mfg(512);
  mfg.Append(Var(u"Other", kGuidA, {0xE1}));
  mfg.Append(Var(u"MfgMode", kGuidA, {0xE2}));
  ImageBuilder nv(Size);
  nv.Append(Var(u"StdDefaults", fixture::kDefaultsGuid, std.Bytes()));
  nv.Append(Var(u"MfgDefaults", fixture::kDefaultsGuid, mfg.Bytes()));
  return nv.Bytes();
}

void ExpectSameAnswer(WriteEnv& Env, const Key& K) {
  ExpectCacheAgreesWithWalk(Env.driver, K.name, K.guid);
}

struct Run {
  unsigned Count;  // names
  size_t NvSize;
  unsigned Writes;
  uint32_t Seed;
  size_t CacheNodes = 0;  // a cache sized for fewer variables than the stores hold; 0: sized to them
  unsigned FinalStride = 1;  // every how many names the final comparison looks up
  uint32_t Layout = LAYOUT_MEMORY_ONLY;
};

void RunModel(const Run& R) {
  WriteEnvOptions options;
  options.NvSize = R.NvSize;
  options.Layout = R.Layout;
  options.VolatileSize = 64 * 1024;
  options.CacheNodeLimit = R.CacheNodes;
  WriteEnv env(NvImageWithDefaults(options.NvSize), options);
  ASSERT_NE(env.driver.Cache, nullptr);
  const std::vector<Key> keys = Names(R.Count);
  std::mt19937 random(R.Seed);
  // Most variables exist from the start; the rest come and go.
  for (unsigned i = 0; i < keys.size(); ++i) {
    if (i % 10 == 9) continue;
    const uint32_t attributes = keys[i].attributes;
    ASSERT_EQ(env.Set(keys[i].name, keys[i].guid, attributes, Data(1 + i % 5, uint8_t(i))),
              EFI_SUCCESS);
  }
  unsigned reclaims = 0;
  for (unsigned n = 0; n < R.Writes; ++n) {
    const size_t used = env.NvUsed();
    const unsigned i = random() % keys.size();
    const Key& k = keys[i];
    const uint32_t attributes = k.attributes;
    const unsigned op = random() % 8;
    std::vector<uint8_t> data = Data(1 + random() % 40, uint8_t(n));
    EFI_STATUS s;
    if (op == 0) s = env.Set(k.name, k.guid, attributes, {});  // delete
    else if (op == 1) s = env.Set(k.name, k.guid, attributes | EFI_VARIABLE_APPEND_WRITE, data);
    else s = env.Set(k.name, k.guid, attributes, data);
    // Deleting an absent variable and a full store are answers too; the
    // cache must agree with the walk whatever the write did.
    EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND || s == EFI_OUT_OF_RESOURCES)
        << std::hex << s;
    if (env.NvUsed() < used) ++reclaims;
    ExpectSameAnswer(env, k);
    for (int j = 0; j < 3; ++j) ExpectSameAnswer(env, keys[random() % keys.size()]);
    if (n % 16 == 0) ExpectCacheNodesChained(env.driver);
    if (testing::Test::HasFailure()) return;
  }
  for (size_t i = 0; i < keys.size(); i += R.FinalStride) ExpectSameAnswer(env, keys[i]);
  ExpectCacheNodesChained(env.driver);
  EXPECT_GT(reclaims, 0u);  // the writes went through reclaims too
  // Sized to the stores, the cache never runs out of nodes.
  if (R.CacheNodes == 0) {
    EXPECT_FALSE(env.driver.Cache->Overflowed);
  }
}

TEST(CacheModel, RandomWritesOnAThousandVariables) { RunModel({1000, 48 * 1024, 6000, 1}); }

// More variables than the cache has nodes: overflowed chains fall back to
// the walk, every other lookup still comes from a node.
TEST(CacheModel, RandomWritesOnFiveThousandVariablesWithTooFewNodes) {
  RunModel({5200, 160 * 1024, 3000, 2, 4000});
}

// The largest count the speed table measures, with every variable in a
// node. Every lookup compared costs a walk of the whole store, so fewer
// writes and a sample of the names at the end keep it short.
TEST(CacheModel, RandomWritesOnFiftyThousandVariables) {
  RunModel({50000, 1010 * 1024, 1500, 3, 0, 97});
}

// Every layout start-up accepts: "MfgDefaults" searched first, "StdDefaults"
// in front of the non-volatile store or behind it. A write of a variable
// whose only copy is a default behind the non-volatile store makes the new
// record the visible one; a default in front of it stays visible.
TEST(CacheModel, RandomWritesInEveryDefaultsLayout) {
  const uint32_t layouts[] = {LAYOUT_DEFAULTS_FIRST, LAYOUT_MFG_DEFAULTS,
                              LAYOUT_MFG_DEFAULTS | LAYOUT_DEFAULTS_FIRST};
  for (const uint32_t layout : layouts) {
    SCOPED_TRACE(testing::Message() << "layout 0x" << std::hex << layout);
    RunModel({300, 24 * 1024, 2500, 3 + layout, 0, 1, LAYOUT_MEMORY_ONLY | layout});
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace nvar::test
