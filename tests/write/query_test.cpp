// QueryVariableInfo: attribute checks and the figures of a reclaimed copy.
#include <gtest/gtest.h>

#include "tests/write/write_env.h"
#include "write/query_variable_info.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

struct Figures {
  EFI_STATUS status;
  UINT64 max, remaining, largest;
};

// The figures start at zero, so a refused call still gives defined values to compare.
Figures Query(WriteEnv& env, uint32_t attributes) {
  Figures f{};
  f.status = QueryVariableInfo(env.driver, attributes, &f.max, &f.remaining, &f.largest);
  return f;
}

TEST(Query, AttributeRules) {
  WriteEnv env;
  struct Case {
    uint32_t attributes;
    EFI_STATUS status;
  };
  // 0x11 also lacks boot-service access (0x02) but answers EFI_UNSUPPORTED, so the count-based bit
  // 0x10 is judged before the missing access. 0x05 has runtime access without boot-service access.
  const Case cases[] = {{0x00, EFI_INVALID_PARAMETER}, {0x01, EFI_INVALID_PARAMETER},
                        {0x11, EFI_UNSUPPORTED},       {0x05, EFI_INVALID_PARAMETER},
                        {0x80, EFI_INVALID_PARAMETER}, {0x03, EFI_SUCCESS},
                        {0x07, EFI_SUCCESS},           {0x02, EFI_SUCCESS},
                        {0x06, EFI_SUCCESS},           {0x4F, EFI_SUCCESS},
                        {0x27, EFI_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    EXPECT_EQ(Query(env, c.attributes).status, c.status);
  }
  UINT64 a, b;
  EXPECT_EQ(QueryVariableInfo(env.driver, 3, nullptr, &a, &b), EFI_INVALID_PARAMETER);
}

TEST(Query, SelectsTheStoreAndMeasuresAReclaimedCopy) {
  WriteEnv env({}, WriteEnvOptions{.NvSize = 16 * 1024, .VolatileSize = 4096});
  EXPECT_EQ(Query(env, 0x07).max, 16u * 1024);
  EXPECT_EQ(Query(env, 0x06).max, 4096u);
  EXPECT_EQ(Query(env, 0x07).remaining, 16u * 1024 - 16);  // empty: all but one GUID entry
  // At least 8000 bytes pass through one variable, yet only its last value may count: superseded
  // data is space a reclaim would win back.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(env.Set(u"Churn", kGuidA, 3, Data(200, i)), EFI_SUCCESS);
  const Figures f = Query(env, 0x03);
  // One live variable of 200 bytes: 10 + 1 + 6 + 200 bytes, two GUID entries.
  EXPECT_EQ(f.remaining, 16u * 1024 - 217 - 32);
  // 16384 - 217 - 32 = 16135 bytes remain, so the largest is 16109.
  EXPECT_EQ(f.largest, f.remaining - 26);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

TEST(Query, LargestVariableIsCappedAndFloored) {
  {
    WriteEnv big({}, WriteEnvOptions{.NvSize = 128 * 1024});
    // 131072 - 16 - 26 would be 131030; the cap of 0xFFFF applies before the 26 is taken off,
    // giving 65509.
    EXPECT_EQ(Query(big, 3).largest, 0xFFFFu - 26);
  }
  WriteEnv tiny({}, WriteEnvOptions{.NvSize = 40, .VolatileSize = 64});
  EXPECT_EQ(Query(tiny, 3).remaining, 24u);
  // 24 - 26 would wrap round in UINT64 to a huge size, so the answer has to stop at 0.
  EXPECT_EQ(Query(tiny, 3).largest, 0u);
}

}  // namespace
}  // namespace nvar::test
