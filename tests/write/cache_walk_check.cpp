/*
 * Looks a name up twice, once through the name cache and once with the cache pointer removed, and
 * compares both outcomes. It also checks that chained nodes are exactly the nodes holding a
 * record, and renumbers nodes without changing their meaning. Index 0 ends a chain, so node loops
 * start at 1.
 */
#include "tests/write/cache_walk_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "store/name_cache.h"
#include "store/variable_lookup.h"
#include "tests/store/location_check.h"

namespace nvar::test {

void ExpectCacheAgreesWithWalk(DriverState& Driver, const std::u16string& Name,
                               const EFI_GUID& Guid) {
  std::vector<CHAR16> name(Name.begin(), Name.end());
  name.push_back(0);
  VariableLocation cached{}, walked{};
  const bool c = FindVariable(Driver, name.data(), &Guid, &cached, true);
  NameCache* cache = Driver.Cache;
  Driver.Cache = nullptr;
  const bool w = FindVariable(Driver, name.data(), &Guid, &walked, true);
  // Put back before the assertions, since a failing ASSERT returns at once and would leave the
  // driver without its cache.
  Driver.Cache = cache;
  ASSERT_EQ(c, w) << std::string(Name.begin(), Name.end());
  ExpectSameLocation(cached, walked);
}

void ExpectCacheNodesChained(const DriverState& Driver) {
  const NameCache* cache = Driver.Cache;
  if (cache == nullptr) return;
  std::vector<bool> chained(cache->Used, false);
  for (UINTN h = 0; h < cache->HeadCount; ++h) {
    const CacheNodeIndex head = cache->Heads[h];
    if (head & kChainOverflowed) {
      EXPECT_TRUE(cache->Overflowed) << "chain " << h;
    }
    UINTN steps = 0;
    for (CacheNodeIndex i = head & kChainIndexMask; i != 0; i = cache->Nodes[i].Next) {
      ASSERT_LT(i, cache->Used);
      // With Used at 4, only nodes 1 to 3 can be chained, so a fourth step fails.
      ASSERT_LT(++steps, cache->Used) << "chain " << h << " loops";
      ASSERT_FALSE(chained[i]) << "node " << i << " in two chains";
      chained[i] = true;
    }
  }
  for (CacheNodeIndex i = 1; i < cache->Used; ++i) {
    // Catches both a filled node no chain reaches and an emptied node still linked.
    EXPECT_EQ(cache->Nodes[i].Record != 0, chained[i]) << "node " << i;
  }
}

void PermuteCacheNodes(DriverState& Driver, std::mt19937& Random) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || cache->Used < 3) return;
  std::vector<CacheNodeIndex> to(cache->Used);  // node i becomes node to[i]; 0 stays 0
  std::iota(to.begin(), to.end(), CacheNodeIndex{0});
  // Position 0 is left out so that end-of-chain links stay 0.
  std::shuffle(to.begin() + 1, to.end(), Random);
  for (UINTN h = 0; h < cache->HeadCount; ++h) {
    const CacheNodeIndex head = cache->Heads[h];
    cache->Heads[h] = (head & kChainOverflowed) | to[head & kChainIndexMask];
  }
  cache->FreeList = to[cache->FreeList];
  // Nodes are moved out of a copy, because moving them in place would overwrite some not yet read.
  std::vector<CacheNode> nodes(cache->Nodes, cache->Nodes + cache->Used);
  for (CacheNodeIndex i = 1; i < cache->Used; ++i) {
    nodes[i].Next = to[nodes[i].Next];
    cache->Nodes[to[i]] = nodes[i];
  }
}

}  // namespace nvar::test
