// The default stores embedded in the non-volatile store stay bound to
// their own variables after the image is rebuilt, also when the layout
// names "MfgDefaults" but the store holds none.
#include <gtest/gtest.h>

#include "nvar/variable_attributes.h"
#include "tests/write/write_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGuidA;
using fixture::Var;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::vector<uint8_t> DefaultsImage(uint8_t Mode, bool WithOther) {
  ImageBuilder d(512);
  d.Append(Var(u"Mode", kGuidA, {Mode}));
  if (WithOther) d.Append(Var(u"Other", kGuidA, {0xD1}));
  return d.Bytes();
}

TEST(RebindDefaults, ReclaimKeepsEachDefaultsStoreOnItsVariable) {
  struct Case {
    const char* Name;
    uint32_t Layout;
    bool Mfg;      // the store holds "MfgDefaults"
    uint8_t Mode;  // visible default of "Mode"
  };
  const Case cases[] = {
      {"mfg layout, no MfgDefaults", LAYOUT_MFG_DEFAULTS, false, 0xD0},
      {"mfg and defaults-first layout, no MfgDefaults",
       LAYOUT_MFG_DEFAULTS | LAYOUT_DEFAULTS_FIRST, false, 0xD0},
      {"mfg layout with MfgDefaults", LAYOUT_MFG_DEFAULTS, true, 0xE0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ImageBuilder nv(16 * 1024);
    nv.Append(Var(u"StdDefaults", kDefaultsGuid, DefaultsImage(0xD0, true)));
    if (c.Mfg) nv.Append(Var(u"MfgDefaults", kDefaultsGuid, DefaultsImage(0xE0, false)));
    nv.AppendRaw({0x00, 0x01, 0x02});  // unclean tail: the next write reclaims
    WriteEnv env(nv.Bytes(), WriteEnvOptions{.Layout = c.Layout | LAYOUT_MEMORY_ONLY});
    ASSERT_EQ(env.Get(u"Mode", kGuidA), (std::vector<uint8_t>{c.Mode}));
    ASSERT_EQ(env.Get(u"Other", kGuidA), (std::vector<uint8_t>{0xD1}));

    ASSERT_EQ(env.Set(u"New", kGuidA, kNvBs, {2}), EFI_SUCCESS);
    EXPECT_EQ(env.Get(u"Mode", kGuidA), (std::vector<uint8_t>{c.Mode}));
    EXPECT_EQ(env.Get(u"Other", kGuidA), (std::vector<uint8_t>{0xD1}));
    EXPECT_EQ(env.Get(u"New", kGuidA), (std::vector<uint8_t>{2}));
  }
}

// "MfgDefaults" written while the store runs: the "StdDefaults" store
// registered at start-up stays on "StdDefaults".
TEST(RebindDefaults, NewMfgDefaultsDoesNotTakeOverTheStdDefaultsStore) {
  ImageBuilder nv(16 * 1024);
  nv.Append(Var(u"StdDefaults", kDefaultsGuid, DefaultsImage(0xD0, true)));
  WriteEnv env(nv.Bytes(), WriteEnvOptions{.Layout = LAYOUT_MFG_DEFAULTS | LAYOUT_MEMORY_ONLY});
  ASSERT_EQ(env.Set(u"MfgDefaults", kDefaultsGuid, kNvBs, DefaultsImage(0xE0, false)),
            EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Mode", kGuidA), (std::vector<uint8_t>{0xD0}));
  EXPECT_EQ(env.Get(u"Other", kGuidA), (std::vector<uint8_t>{0xD1}));
}

}  // namespace
}  // namespace nvar::test
