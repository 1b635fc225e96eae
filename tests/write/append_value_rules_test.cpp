// The value rules of global variables hold for the value a write leaves
// behind: an append is judged by the stored value followed by its data, so
// a fixed-size variable never takes another size.
#include <gtest/gtest.h>

#include "nvar/efi_guid.h"
#include "tests/write/write_env.h"

namespace nvar::test {
namespace {

constexpr uint32_t NV_BS_RT = 0x7, APPEND = 0x40;

struct AppendCase {
  const char* What;
  const char16_t* Name;
  std::vector<uint8_t> Stored;  // empty: the variable does not exist
  std::vector<uint8_t> Appended;
  EFI_STATUS Expected;
  std::vector<uint8_t> After;  // the value afterwards (empty: absent)
};

void PrintTo(const AppendCase& C, std::ostream* Out) { *Out << C.What; }

class AppendValueRules : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendValueRules, JudgeTheResultingValue) {
  const AppendCase& c = GetParam();
  WriteEnv env;
  if (!c.Stored.empty()) {
    ASSERT_EQ(env.Set(c.Name, EFI_GLOBAL_VARIABLE, NV_BS_RT, c.Stored), EFI_SUCCESS);
  }
  const std::vector<uint8_t> image = env.NvImage();
  EXPECT_EQ(env.Set(c.Name, EFI_GLOBAL_VARIABLE, NV_BS_RT | APPEND, c.Appended), c.Expected);
  if (EFI_ERROR(c.Expected)) {
    EXPECT_EQ(env.NvImage(), image) << "a refused append changed the store";
  }
  EFI_STATUS status = EFI_SUCCESS;
  const std::vector<uint8_t> after = env.Get(c.Name, EFI_GLOBAL_VARIABLE, &status);
  if (c.After.empty()) {
    EXPECT_EQ(status, EFI_NOT_FOUND);
  } else {
    EXPECT_EQ(after, c.After);
  }
}

const std::vector<uint8_t> kEnUs = {'e', 'n', '-', 'U', 'S', 0};

INSTANTIATE_TEST_SUITE_P(
    FixedSizeAndLanguage, AppendValueRules,
    ::testing::Values(
        AppendCase{"TimeoutTwoOntoTwo", u"Timeout", {5, 0}, {1, 0}, EFI_INVALID_PARAMETER, {5, 0}},
        AppendCase{"TimeoutOneOntoTwo", u"Timeout", {5, 0}, {1}, EFI_INVALID_PARAMETER, {5, 0}},
        AppendCase{"TimeoutNothingOntoTwo", u"Timeout", {5, 0}, {}, EFI_SUCCESS, {5, 0}},
        AppendCase{"TimeoutTwoOntoNone", u"Timeout", {}, {3, 0}, EFI_SUCCESS, {3, 0}},
        AppendCase{"TimeoutOneOntoNone", u"Timeout", {}, {3}, EFI_INVALID_PARAMETER, {}},
        AppendCase{"LanguageOntoLanguage", u"PlatformLang", kEnUs, {'f', 'r', 0},
                   EFI_INVALID_PARAMETER, kEnUs},
        AppendCase{"LanguageOntoNone", u"PlatformLang", {}, kEnUs, EFI_SUCCESS, kEnUs},
        AppendCase{"FreeSizeNamesStillGrow", u"BootOrder", {1, 0}, {2, 0}, EFI_SUCCESS,
                   {1, 0, 2, 0}}),
    [](const auto& Info) { return std::string(Info.param.What); });

}  // namespace
}  // namespace nvar::test
