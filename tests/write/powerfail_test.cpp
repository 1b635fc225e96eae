// Power fails at every programming step of each store operation; the next
// boot must find the old or the new state (see powerfail_harness.h for the
// checks and for replaying one cut point).
#include <gtest/gtest.h>

#include "tests/write/powerfail_scenarios.h"

namespace nvar::test {
namespace {

class PowerFail : public ::testing::TestWithParam<PowerFailScenario> {};

TEST_P(PowerFail, EveryProgrammingStep) { RunPowerFailScenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Store, PowerFail, ::testing::ValuesIn(PowerFailScenarios()),
                         [](const ::testing::TestParamInfo<PowerFailScenario>& Info) {
                           return Info.param.Id;
                         });

}  // namespace
}  // namespace nvar::test
