// Power cuts through the whole driver: an update that makes the store
// reclaim into the other area is cut at each flash operation (nothing or
// half of it programmed) and at byte counts across the whole rewrite; the
// next boot of a fresh driver on the same part must show the old or the new
// value, every other variable unchanged, no bit ever set, and must accept
// the next write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

constexpr UINTN kArea = 0x4000;
constexpr int kKept = 18;

std::u16string KeptName(int I) { return u"Kept" + std::u16string(1, char16_t(u'A' + I)); }

// The part after a first boot that filled the store so far that growing
// "Target" needs a reclaim.
std::vector<UINT8> FilledPart() {
  host::NorFlash flash(2 * kArea);
  SmmEnv env(FlashOptions(kArea, &flash));
  env.platform.AddFlashNvramHob(kArea, 0);
  env.BootOk();
  for (int i = 0; i < kKept; ++i) {
    EXPECT_EQ(env.Set(KeptName(i), kGuidA, kNvBs, Filled(600, UINT8(i))), EFI_SUCCESS);
  }
  EXPECT_EQ(env.Set(u"Target", kGuidA, kNvBs, Filled(1500, 0x11)), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"Target", kGuidA, kNvBs, Filled(1500, 0x22)), EFI_SUCCESS);
  return std::vector<UINT8>(flash.Content().begin(), flash.Content().end());
}

const std::vector<UINT8> kOld = Filled(1500, 0x22);
const std::vector<UINT8> kNew = Filled(3000, 0x33);

struct Outcome {
  UINT64 Operations = 0;
  UINT64 Bytes = 0;
};

// Boots on the flash part Flash, arms the cut, runs the update; the counts it took.
Outcome RunUpdate(host::NorFlash& Flash, const std::function<void(host::NorFlash&)>& Arm) {
  SmmEnv env(FlashOptions(kArea, &Flash));
  env.platform.AddFlashNvramHob(kArea, 0);
  env.BootOk();
  const UINT64 ops = Flash.Operations();
  const UINT64 bytes = Flash.ProgrammedBytes();
  Arm(Flash);
  env.Set(u"Target", kGuidA, kNvBs, kNew);
  return {Flash.Operations() - ops, Flash.ProgrammedBytes() - bytes};
}

void CheckNextBoot(host::NorFlash& Flash, const std::string& Id) {
  SCOPED_TRACE(Id);
  Flash.PowerOn();
  SmmEnv env(FlashOptions(kArea, &Flash));
  env.platform.AddFlashNvramHob(kArea, 0);
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);
  EFI_STATUS status;
  const std::vector<uint8_t> target = env.Get(u"Target", kGuidA, &status);
  EXPECT_TRUE(target == kOld || target == kNew) << "Target holds " << target.size() << " bytes";
  for (int i = 0; i < kKept; ++i) {
    EXPECT_EQ(env.Get(KeptName(i), kGuidA), Filled(600, UINT8(i))) << i;
  }
  EXPECT_EQ(env.Set(u"After", kGuidA, kNvBs, Bytes({7})), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"After", kGuidA), Bytes({7}));
  EXPECT_EQ(Flash.BitSetViolations(), 0u);
}

TEST(PowerCutBoot, ReclaimingUpdateCutAnywhereBootsToOldOrNew) {
  const std::vector<UINT8> part = FilledPart();
  host::NorFlash reference(2 * kArea);
  reference.Place(0, part);
  const Outcome full = RunUpdate(reference, [](host::NorFlash&) {});
  ASSERT_GT(full.Operations, 2u);
  CheckNextBoot(reference, "uncut");
  {
    SmmEnv env(FlashOptions(kArea, &reference));
    env.platform.AddFlashNvramHob(kArea, 0);
    env.BootOk();
    ASSERT_EQ(env.Get(u"Target", kGuidA), kNew);  // the update did reclaim and land
  }

  for (UINT64 n = 1; n <= full.Operations; ++n) {
    for (const UINTN prefix : {UINTN{0}, UINTN{kArea / 2}}) {
      host::NorFlash flash(2 * kArea);
      flash.Place(0, part);
      RunUpdate(flash, [&](host::NorFlash& f) { f.CutPowerAtOperation(n, prefix); });
      CheckNextBoot(flash, "operation " + std::to_string(n) + " prefix " + std::to_string(prefix));
      if (::testing::Test::HasFailure()) return;
    }
  }
  const UINT64 stride = full.Bytes / 64 + 1;
  for (UINT64 k = 0; k < full.Bytes; k += stride) {
    host::NorFlash flash(2 * kArea);
    flash.Place(0, part);
    RunUpdate(flash, [&](host::NorFlash& f) { f.CutPowerAfterBytes(k); });
    CheckNextBoot(flash, "byte " + std::to_string(k));
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace nvar::test
