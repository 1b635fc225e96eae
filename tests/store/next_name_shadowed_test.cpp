// Enumeration whose last store ends in variables that an earlier store
// shadows: the end of the enumeration is EFI_NOT_FOUND, never a success
// with an empty name (which would start every caller's loop over).
#include <gtest/gtest.h>

#include "store/next_variable_name.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::Var;

TEST(NextNameShadowed, ShadowedTailOfTheLastStoreEndsWithNotFound) {
  StoreEnv env;
  ImageBuilder d(1024), nv(1024);
  d.Append(Var(u"A", kGuidA, {1}));
  nv.Append(Var(u"A", kGuidA, {2}));  // shadowed by the defaults copy
  env.AddStore(d.Bytes(), STORE_DEFAULTS_FLAGS, false);
  env.AddStore(nv.Bytes(), STORE_NON_VOLATILE | STORE_HIDE_SHADOWED);

  EFI_STATUS last = EFI_SUCCESS;
  const auto all = EnumerateAll(env.driver, &last);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Name, u"A");
  EXPECT_EQ(last, EFI_NOT_FOUND);
  EXPECT_EQ(env.list.EnumState, 0u);

  // The same when the last store holds nothing but shadowed variables and
  // the enumeration starts there directly.
  char16_t name[16] = {u'A', 0};
  EFI_GUID guid = kGuidA;
  UINTN size = sizeof(name);
  EXPECT_EQ(GetNextVariableName(env.driver, &size, name, &guid), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace nvar::test
