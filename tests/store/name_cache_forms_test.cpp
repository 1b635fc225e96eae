// The cache answers what a walk of the stores answers when one store holds
// the same name in both name forms (a foreign image): the first record in
// address order, even when a rebuild moved the node of one form to this
// store from a later one.
#include <gtest/gtest.h>

#include "store/name_cache.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::NameForm;
using fixture::RecordPlan;
using fixture::Var;

TEST(NameCacheForms, SameNameInBothFormsInOneStoreAnswersTheFirstRecord) {
  StoreEnv env;
  ImageBuilder nv(1024), later(1024);
  RecordPlan ucs2 = Var(u"Foo", kGuidA, {1});
  ucs2.Name_Form = NameForm::Ucs2;
  nv.Append(ucs2);
  nv.Append(Var(u"Foo", kGuidA, {2}));     // ASCII form, behind the UCS-2 one
  later.Append(Var(u"Foo", kGuidA, {3}));  // ASCII form, same volatility
  env.AddStore(nv.Bytes(), STORE_NON_VOLATILE);
  env.AddStore(later.Bytes(), STORE_DEFAULTS_FLAGS, false);

  EFI_STATUS s = EFI_ABORTED;
  const auto walked = Read(env.driver, u"Foo", kGuidA, &s);
  ASSERT_EQ(s, EFI_SUCCESS);
  ASSERT_EQ(walked, std::vector<uint8_t>({1}));
  env.EnableCache();
  EXPECT_EQ(Read(env.driver, u"Foo", kGuidA, &s), walked);
  EXPECT_EQ(s, EFI_SUCCESS);
}

}  // namespace
}  // namespace nvar::test
