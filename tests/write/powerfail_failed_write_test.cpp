// A flash write or erase that fails part-way (the part stays powered and
// has programmed a prefix of the range) must never leave the memory image
// claiming bytes that flash does not hold. Each step of each power-fail
// scenario fails in turn with a prefix of none, half, all but one and all of
// its bytes (the last: programming completed but the part reported a
// failure); afterwards the image equals flash, the variables are the old or
// the new state, and the next writes succeed and survive a boot.
#include <gtest/gtest.h>

#include <set>

#include "tests/write/powerfail_scenarios.h"

namespace nvar::test {
namespace {

class PowerFailFailedStep : public ::testing::TestWithParam<PowerFailScenario> {};

std::set<UINTN> Prefixes(UINTN Length) {
  return {0, Length / 2, Length > 0 ? Length - 1 : 0, Length};
}

TEST_P(PowerFailFailedStep, ImageEqualsFlashAfterEveryFailure) {
  const PowerFailScenario& s = GetParam();
  FlashStoreEnv env(s.Options);
  ReferenceRun reference;
  ASSERT_TRUE(RecordReference(s, env, &reference));

  uint64_t writes = 0;
  uint64_t erases = 0;
  for (const FlashOp& op : reference.Ops) {
    if (op.Status != EFI_SUCCESS) continue;
    const uint64_t n = op.Erase ? ++erases : ++writes;
    for (UINTN prefix : Prefixes(op.Length)) {
      const std::string id = s.Id + (op.Erase ? "/erase " : "/write ") + std::to_string(n) +
                             "/prefix " + std::to_string(prefix);
      SCOPED_TRACE(id);
      env.Restore(reference.Initial);
      ASSERT_EQ(env.Boot(), EFI_SUCCESS);
      if (op.Erase) {
        env.flash.FailNthErase(n, prefix);
      } else {
        env.flash.FailNthWrite(n, prefix);
      }
      s.Run(env);
      EXPECT_EQ(env.Image(), env.MainAreaContent());
      EXPECT_EQ(env.flash.BitSetViolations(), 0u);
      const Snapshot state = env.Variables();
      if (!s.RefilledByCopy) {
        EXPECT_TRUE(Sorted(state) == Sorted(reference.Before) ||
                    Sorted(state) == Sorted(reference.After))
            << Describe(state);
      }
      const std::string problems = FollowUp(s, env, state);
      EXPECT_TRUE(problems.empty()) << problems;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Store, PowerFailFailedStep, ::testing::ValuesIn(PowerFailScenarios()),
                         [](const ::testing::TestParamInfo<PowerFailScenario>& Info) {
                           return Info.param.Id;
                         });

}  // namespace
}  // namespace nvar::test
