// An update whose attributes disagree with the stored variable is refused
// the same way whether the store's tail is clean (a data-only record would
// be appended) or not (the store is reclaimed and the variable rewritten).
#include <gtest/gtest.h>

#include "nvar/variable_attributes.h"
#include "tests/write/write_env.h"
#include "write/record_writer.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::Var;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

TEST(UpdateAttributes, MismatchIsRefusedWhateverTheTail) {
  struct Case {
    const char* Name;
    bool Runtime;         // the stored variable has NVAR_RUNTIME
    uint32_t Attributes;  // the update's attributes
  };
  const Case cases[] = {
      {"runtime access added", false, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS},
      {"runtime access dropped", true, kNvBs},
  };
  for (const Case& c : cases) {
    for (const bool uncleanTail : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (uncleanTail ? ", unclean tail" : ", clean tail"));
      ImageBuilder b(8192);
      auto plan = Var(u"Var", kGuidA, {1});
      plan.Runtime = c.Runtime;
      b.Append(plan);
      if (uncleanTail) b.AppendRaw({0x00, 0x01, 0x02});
      WriteEnv env(b.Bytes(), WriteEnvOptions{.NvSize = 8192});
      ASSERT_EQ(TailIsClean(&env.Nv()), !uncleanTail);

      EXPECT_EQ(env.Set(u"Var", kGuidA, c.Attributes, {2}), EFI_INVALID_PARAMETER);
      uint32_t attributes = 0;
      EXPECT_EQ(env.Get(u"Var", kGuidA, nullptr, &attributes), (std::vector<uint8_t>{1}));
      EXPECT_EQ(attributes, kNvBs | (c.Runtime ? EFI_VARIABLE_RUNTIME_ACCESS : 0u));
      EXPECT_EQ(env.driver.ScratchInUse, 0);
    }
  }
}

}  // namespace
}  // namespace nvar::test
