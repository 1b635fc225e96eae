// A flash write that reports failure although every byte landed (a status
// poll that times out after programming completed). Whatever the request
// answers, the memory image must equal flash, and later writes must be what
// the next boot sees: a deletion that landed leaves no cache node behind,
// and a single-area rewrite whose header landed goes on over the erased
// area instead of keeping records flash no longer holds.
#include <gtest/gtest.h>

#include <string>

#include "tests/write/powerfail_scenarios.h"

namespace nvar::test {
namespace {

const PowerFailScenario& ScenarioNamed(const std::string& Id) {
  static const std::vector<PowerFailScenario> all = PowerFailScenarios();
  for (const PowerFailScenario& s : all) {
    if (s.Id == Id) return s;
  }
  ADD_FAILURE() << "no scenario " << Id;
  return all.front();
}

class FirstWriteLandsButFails : public ::testing::TestWithParam<std::string> {};

TEST_P(FirstWriteLandsButFails, LaterWritesSurviveTheNextBoot) {
  const PowerFailScenario& s = ScenarioNamed(GetParam());
  FlashStoreEnv env(s.Options);
  ReferenceRun reference;
  ASSERT_TRUE(RecordReference(s, env, &reference));
  const FlashOp* first = nullptr;
  for (const FlashOp& op : reference.Ops) {
    if (!op.Erase && op.Status == EFI_SUCCESS) {
      first = &op;
      break;
    }
  }
  ASSERT_NE(first, nullptr);

  env.Restore(reference.Initial);
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);
  env.flash.FailNthWrite(1, first->Length);  // all bytes programmed, failure reported
  s.Run(env);
  EXPECT_TRUE(env.Image() == env.MainAreaContent());
  const std::string problems = FollowUp(s, env, env.Variables());
  EXPECT_TRUE(problems.empty()) << problems;
}

INSTANTIATE_TEST_SUITE_P(Store, FirstWriteLandsButFails,
                         ::testing::Values("delete", "reclaim_single_area"),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                           return Info.param;
                         });

}  // namespace
}  // namespace nvar::test
