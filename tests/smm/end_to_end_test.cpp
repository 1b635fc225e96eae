// End to end: boot on flash, write through communication buffers, boot
// again on the same flash and read the values back.
#include <gtest/gtest.h>

#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::kGuidB;

constexpr UINTN kArea = 0x10000;

TEST(EndToEnd, ValuesSurviveAReboot) {
  // The flash is declared outside the inner block, so its contents outlive the first environment.
  // That is what makes the second boot a reboot and not a fresh start.
  host::NorFlash flash(2 * kArea);
  {
    SmmEnv env(FlashOptions(kArea, &flash));
    env.platform.AddFlashNvramHob(kArea, 0);
    env.BootOk();
    ASSERT_EQ(env.Set(u"Kept", kGuidA, kNvBsRt, Bytes({1, 2, 3})), EFI_SUCCESS);
    ASSERT_EQ(env.Set(u"Updated", kGuidA, kNvBs, Bytes({1})), EFI_SUCCESS);
    // The value grows from 1 to 200 bytes, so the second boot must find the newer value and not
    // the first one.
    ASSERT_EQ(env.Set(u"Updated", kGuidA, kNvBs, Filled(200, 9)), EFI_SUCCESS);
    ASSERT_EQ(env.Set(u"Deleted", kGuidB, kNvBs, Bytes({4})), EFI_SUCCESS);
    ASSERT_EQ(env.client.DeleteVariable(u"Deleted", kGuidB), EFI_SUCCESS);
    // Without the non-volatile attribute this value must be gone after the reboot, although the
    // write succeeds.
    ASSERT_EQ(env.Set(u"Fleeting", kGuidB, kBs, Bytes({5})), EFI_SUCCESS);
    env.platform.SignalReadyToLock();
    ASSERT_EQ(env.client.ExitBootServices(), EFI_SUCCESS);
    // Written after ExitBootServices, this covers the runtime path to flash; the variable needs
    // runtime access for it.
    ASSERT_EQ(env.Set(u"AtRuntime", kGuidB, kNvBsRt, Bytes({6})), EFI_SUCCESS);
  }
  flash.PowerOn();
  SmmEnv env(FlashOptions(kArea, &flash));
  env.platform.AddFlashNvramHob(kArea, 0);
  env.BootOk();
  EFI_STATUS status;
  uint32_t attributes = 0;
  EXPECT_EQ(env.Get(u"Kept", kGuidA, &status, &attributes), Bytes({1, 2, 3}));
  EXPECT_EQ(attributes, kNvBsRt);
  EXPECT_EQ(env.Get(u"Updated", kGuidA), Filled(200, 9));
  EXPECT_EQ(env.Get(u"AtRuntime", kGuidB), Bytes({6}));
  env.Get(u"Deleted", kGuidB, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  env.Get(u"Fleeting", kGuidB, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  // Programming NOR flash can only clear bits, and setting one takes an erase. A count of 0 means
  // that no write broke this rule.
  EXPECT_EQ(flash.BitSetViolations(), 0u);
  // The hand-over record of either boot never reached flash.
  env.Get(u"NvramMailBox", SMM_VARIABLE_GUID, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

}  // namespace
}  // namespace nvar::test
