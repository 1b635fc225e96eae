#include "tests/write/cache_walk_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/variable_lookup.h"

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
  Driver.Cache = cache;
  ASSERT_EQ(c, w) << std::string(Name.begin(), Name.end());
  EXPECT_EQ(cached.First, walked.First);
  EXPECT_EQ(cached.Newest, walked.Newest);
  EXPECT_EQ(cached.Store, walked.Store);
  EXPECT_EQ(cached.NameSize, walked.NameSize);
  EXPECT_EQ(cached.WritableFirst, walked.WritableFirst);
  EXPECT_EQ(cached.WritableNewest, walked.WritableNewest);
  EXPECT_EQ(cached.WritableStore, walked.WritableStore);
}

}  // namespace nvar::test
