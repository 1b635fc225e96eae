// A write behind a broken record must stay within reach of the next boot's
// walk. A broken header whose size field the walk cannot step over (below
// 11 bytes) is not counted as used space: the tail is unclean, the write
// reclaims, and the variable is there after a reboot.
#include <gtest/gtest.h>

#include <string>

#include "tests/write/write_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

constexpr uint32_t NV_BS = 0x3;

class BrokenTail : public ::testing::TestWithParam<uint16_t> {};

TEST_P(BrokenTail, WriteBehindItSurvivesAReboot) {
  const uint16_t sizeField = GetParam();
  std::vector<uint8_t> image;
  {
    WriteEnv env;
    ASSERT_EQ(env.Set(u"Before", kGuidA, NV_BS, {1}), EFI_SUCCESS);
    image = env.NvImage();
    // A write that stopped after programming part of its header.
    const size_t at = static_cast<size_t>(env.Nv().Free - env.Nv().Begin);
    image[at] = 0x4E;
    image[at + 4] = static_cast<uint8_t>(sizeField);
    image[at + 5] = static_cast<uint8_t>(sizeField >> 8);
  }
  std::vector<uint8_t> written;
  {
    WriteEnv booted(image);
    ASSERT_EQ(booted.Set(u"After", kGuidA, NV_BS, {2, 3}), EFI_SUCCESS);
    written = booted.NvImage();
  }
  WriteEnv rebooted(written);
  EXPECT_EQ(rebooted.Get(u"After", kGuidA), (std::vector<uint8_t>{2, 3}))
      << "the next boot's walk does not reach the variable";
  EXPECT_EQ(rebooted.Get(u"Before", kGuidA), std::vector<uint8_t>{1});
}

// 6 to 10: the header's six bytes end before Free, so the space there looks
// erased; 11 and 200: sizes the walk steps over.
INSTANTIATE_TEST_SUITE_P(SizeFields, BrokenTail, ::testing::Values(6, 8, 10, 11, 200),
                         [](const auto& Info) { return std::to_string(Info.param); });

}  // namespace
}  // namespace nvar::test
