// The name cache against the store walk on a flash store with a backup
// area: random creates, updates, appends and deletions of values up to
// 2 KiB, so that writes reclaim into the other area and switch areas, with
// a reboot every few hundred writes (the cache is built afresh from what
// the flash holds). After every write the written variable and a few
// random others, and at every reboot and at the end every name, are looked
// up with and without the cache; the answers must be the same records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvar/variable_attributes.h"
#include "tests/fixture/image_builder.h"
#include "tests/write/cache_walk_check.h"
#include "tests/write/flash_store_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::Var;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

const EFI_GUID kVendors[] = {fixture::kGuidA, fixture::kGuidB, fixture::kGuidC};

struct Key {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
};

// Numbered names that differ only in their last characters, a few in
// UCS-2 form, over three vendors.
std::vector<Key> Names(unsigned Count) {
  std::vector<Key> keys;
  const char* stems[] = {"Boot", "Driver", "PlatformData", "Setup"};
  for (unsigned i = 0; i < Count; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%s%04X", stems[i % 4], i / 4);
    Key k{std::u16string(buf, buf + std::strlen(buf)), kVendors[i % 3],
          i % 7 == 0 ? kNvBsRt : kNvBs};
    if (i % 89 == 0) k.name += u'\u0163';
    keys.push_back(k);
  }
  return keys;
}

Bytes Value(size_t Size, uint32_t Seed) {
  Bytes b(Size);
  for (size_t i = 0; i < Size; ++i) b[i] = static_cast<uint8_t>(Seed * 31 + i);
  return b;
}

void ExpectSameAnswer(DriverState& Driver, const Key& K) {
  ExpectCacheAgreesWithWalk(Driver, K.name, K.guid);
}

void ExpectAllSame(DriverState& Driver, const std::vector<Key>& Keys) {
  ExpectCacheNodesChained(Driver);
  for (const Key& k : Keys) {
    ExpectSameAnswer(Driver, k);
    if (testing::Test::HasFatalFailure()) return;
  }
}

struct Run {
  unsigned Count;      // names
  size_t AreaSize;     // each of the two areas
  unsigned Writes;
  unsigned RebootEvery;
  uint32_t Seed;
  size_t CacheNodes = 0;  // a cache sized for fewer variables than the stores hold; 0: sized to them
};

void RunModel(const Run& R) {
  FlashStoreOptions options;
  options.AreaSize = R.AreaSize;
  options.Backup = true;
  options.VolatileSize = 16 * 1024;
  options.CacheNodeLimit = R.CacheNodes;
  FlashStoreEnv env(options);
  const std::vector<Key> keys = Names(R.Count);
  // Three quarters of the names exist from the start, laid out byte by byte.
  ImageBuilder initial(R.AreaSize, kStoreRecordsOffset);
  for (unsigned i = 0; i < keys.size(); i += 4) {
    for (unsigned j = i; j < i + 3 && j < keys.size(); ++j) {
      fixture::RecordPlan plan = Var(keys[j].name, keys[j].guid, Value(1 + j % 9, j));
      plan.Runtime = (keys[j].attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
      initial.Append(plan);
    }
  }
  env.PlaceMain(StoreArea(initial));
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);
  ASSERT_NE(env.Driver().Cache, nullptr);
  ExpectAllSame(env.Driver(), keys);
  std::mt19937 random(R.Seed);
  unsigned reclaims = 0, reboots = 0;
  for (unsigned n = 1; n <= R.Writes; ++n) {
    const UINT8* before = env.Nv().Free;
    const Key& k = keys[random() % keys.size()];
    const unsigned op = random() % 8;
    // Mostly small values, now and then one large enough to fill the store.
    const size_t size = random() % 16 == 0 ? 512 + random() % 1536 : 1 + random() % 48;
    const Bytes data = Value(size, n);
    EFI_STATUS s;
    if (op == 0) s = env.Set(k.name, k.guid, k.attributes, {});
    else if (op == 1) s = env.Set(k.name, k.guid, k.attributes | EFI_VARIABLE_APPEND_WRITE, data);
    else s = env.Set(k.name, k.guid, k.attributes, data);
    ASSERT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND || s == EFI_OUT_OF_RESOURCES)
        << std::hex << s << " at write " << std::dec << n;
    if (env.Nv().Free < before) ++reclaims;
    ExpectSameAnswer(env.Driver(), k);
    for (int j = 0; j < 3; ++j) ExpectSameAnswer(env.Driver(), keys[random() % keys.size()]);
    if (testing::Test::HasFailure()) return;
    if (n % R.RebootEvery == 0) {
      ASSERT_EQ(env.Boot(), EFI_SUCCESS);
      ++reboots;
      ExpectAllSame(env.Driver(), keys);
      if (testing::Test::HasFailure()) return;
    }
  }
  ExpectAllSame(env.Driver(), keys);
  EXPECT_GT(reclaims, 2u);  // writes reclaimed and switched areas several times
  EXPECT_GT(reboots, 2u);
}

TEST(CacheFlashModel, RandomWritesReclaimsAndRebootsOnAThousandVariables) {
  RunModel({1000, 96 * 1024, 4000, 500, 11});
}

// More variables than the cache has nodes.
TEST(CacheFlashModel, RandomWritesReclaimsAndRebootsOnFiveThousandVariables) {
  RunModel({5200, 192 * 1024, 6000, 1500, 12, 4000});
}

}  // namespace
}  // namespace nvar::test
