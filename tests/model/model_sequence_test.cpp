// The driver against the reference model: seeded random sequences of
// creates, updates, appends and deletes of every size up to the largest
// that fits, phase changes and reboots, first without and then with power
// cuts at random programmed bytes, on a main/backup and a single-area store
// small enough that the churn reclaims again and again.
//
// CI runs a bounded number of sequences per layout. Environment:
//   NVAR_MODEL_SEQUENCES=N   sequences per layout and kind (default 8)
//   NVAR_MODEL_SECONDS=S     instead, run each layout and kind for S seconds
//   NVAR_MODEL_SEED=S        first seed (default 1)
//   NVAR_MODEL_REPLAY=ID     run one replay id (as a failure prints it) only
// scripts/run_model_campaign.sh runs the campaign for as long as asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "host/campaign/campaign_sequence.h"
#include "tests/fixture/case_name.h"
#include "tests/fixture/image_builder.h"

namespace nvar::test {
namespace {

using campaign::CampaignCounters;
using campaign::GenerateOptions;

struct Layout {
  const char* Name;
  UINTN AreaSize;
  bool Single;
};
void PrintTo(const Layout& C, std::ostream* Out) { PrintCaseLabel(C, Out); }

const Layout kLayouts[] = {
    {"dual", 0x4000, false},
    {"single", 0x4000, true},
};

uint64_t EnvNumber(const char* Name, uint64_t Default) {
  const char* v = std::getenv(Name);
  return v != nullptr && *v != 0 ? std::strtoull(v, nullptr, 0) : Default;
}

class ModelSequence : public testing::TestWithParam<Layout> {};

void RunCampaign(const Layout& L, bool Cuts) {
  campaign::ErasedFlashTarget target(L.AreaSize, L.Single);
  GenerateOptions o;
  o.AreaSize = L.AreaSize;
  o.Vendor = fixture::kGuidA;
  o.Cuts = Cuts;
  o.Count = Cuts ? 120 : 200;
  CampaignCounters counters;
  auto report = [&](const std::string& m) {
    ADD_FAILURE() << L.Name << " layout, " << m << "\n(run it alone: NVAR_MODEL_REPLAY="
                  << L.Name << ":<replay id>)";
  };

  if (const char* replay = std::getenv("NVAR_MODEL_REPLAY"); replay != nullptr && *replay != 0) {
    const std::string id = replay;
    const size_t colon = id.find(':');
    if (colon == std::string::npos || id.substr(0, colon) != L.Name) GTEST_SKIP();
    std::vector<size_t> keep;
    bool hasKeep = false;
    ASSERT_TRUE(campaign::ParseReplayId(id.substr(colon + 1), &o, &keep, &hasKeep)) << id;
    if (o.Cuts != Cuts) GTEST_SKIP();
    const auto ops = campaign::GenerateOps(o);
    const auto failure = campaign::RunSequence(target, ops, hasKeep ? &keep : nullptr, &counters);
    EXPECT_FALSE(failure.has_value()) << (failure ? failure->Message : "");
    return;
  }

  const uint64_t first = EnvNumber("NVAR_MODEL_SEED", 1);
  const uint64_t seconds = EnvNumber("NVAR_MODEL_SECONDS", 0);
  const uint64_t sequences = EnvNumber("NVAR_MODEL_SEQUENCES", 8);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0;; ++i) {
    if (seconds == 0 && i >= sequences) break;
    if (seconds != 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) {
      break;
    }
    o.Seed = first + i;
    campaign::RunCampaignSequence(target, o, &counters, report);
  }
  std::printf("[model] %s layout%s: %llu sequences, %llu operations (%llu skipped), %llu cuts, "
              "%llu reboots, %llu area erases, %llu failures\n",
              L.Name, Cuts ? " with power cuts" : "",
              static_cast<unsigned long long>(counters.Sequences),
              static_cast<unsigned long long>(counters.Operations),
              static_cast<unsigned long long>(counters.Skipped),
              static_cast<unsigned long long>(counters.Cuts),
              static_cast<unsigned long long>(counters.Reboots),
              static_cast<unsigned long long>(counters.Erases),
              static_cast<unsigned long long>(counters.Failures));
  if (Cuts) {
    EXPECT_GT(counters.Cuts, 0u);
  }
  // The churn reclaims: more area erases than the one format per sequence.
  EXPECT_GT(counters.Erases, 2 * counters.Sequences);
}

TEST_P(ModelSequence, RandomSequencesMatchTheModel) { RunCampaign(GetParam(), false); }

TEST_P(ModelSequence, PowerCutsLeaveTheOldOrTheNewState) { RunCampaign(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Layouts, ModelSequence, testing::ValuesIn(kLayouts), CaseName<Layout>);

}  // namespace
}  // namespace nvar::test
