// The largest value a write may store: its full record, the form a reclaim
// rewrites every variable in, must stay a valid record (at most 0xFFFE
// bytes). One byte more is refused with EFI_OUT_OF_RESOURCES and leaves the
// store as it was; the largest accepted value survives a reclaim.
#include <gtest/gtest.h>

#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/set_variable_core.h"
#include "write/store_copy.h"
#include "write/store_maintenance.h"
#include "tests/write/write_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

constexpr uint32_t NV_BS = 0x3, APPEND = 0x40;

enum class Kind { New, Update, Append };

struct LimitCase {
  const char* What;
  std::u16string Name;
  bool Ascii;
  Kind How;
};

void PrintTo(const LimitCase& C, std::ostream* Out) { *Out << C.What; }

// Data bytes of the largest full record with a GUID index: 10-byte header,
// one index byte, the name with its terminator.
size_t LargestValue(const LimitCase& C) {
  const size_t nameBytes = (C.Name.size() + 1) * (C.Ascii ? 1 : 2);
  return kNvarMaxSize - 11 - nameBytes;
}

// Rewrites the store the way a reclaim does and commits it.
void Reclaim(WriteEnv& Env) {
  NvarStore scratch{};
  ASSERT_EQ(CopyStoreToScratch(Env.driver, &Env.Nv(), nullptr, nullptr, &scratch, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(CommitImage(Env.driver, &Env.Nv(), &scratch, false), EFI_SUCCESS);
  ScratchRelease(Env.driver, scratch.Begin);
}

class RecordSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RecordSizeLimit, OneByteOverIsRefusedAndTheLargestSurvivesAReclaim) {
  const LimitCase& c = GetParam();
  WriteEnvOptions options;
  options.NvSize = 512 * 1024;
  WriteEnv env({}, options);
  // The GUID is known to the store already, as in a store in use.
  ASSERT_EQ(env.Set(u"Neighbour", kGuidA, NV_BS, {0x42}), EFI_SUCCESS);
  const size_t largest = LargestValue(c);
  std::vector<uint8_t> before;  // the value before the refused write
  size_t base = 0;              // bytes the write builds on
  if (c.How != Kind::New) {
    base = c.How == Kind::Append ? 1000 : 1;
    before = Data(base, 7);
    ASSERT_EQ(env.Set(c.Name, kGuidA, NV_BS, before), EFI_SUCCESS);
  }
  const uint32_t attributes = c.How == Kind::Append ? NV_BS | APPEND : NV_BS;
  const size_t written = c.How == Kind::Append ? largest - base : largest;

  const std::vector<uint8_t> image = env.NvImage();
  EXPECT_EQ(env.Set(c.Name, kGuidA, attributes, Data(written + 1, 3)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(env.NvImage(), image) << "a refused write changed the store";
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(env.Get(c.Name, kGuidA, &status), before);

  ASSERT_EQ(env.Set(c.Name, kGuidA, attributes, Data(written, 3)), EFI_SUCCESS);
  std::vector<uint8_t> expected = c.How == Kind::Append ? before : std::vector<uint8_t>{};
  const std::vector<uint8_t> added = Data(written, 3);
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(env.Get(c.Name, kGuidA, &status), expected);
  Reclaim(env);
  EXPECT_EQ(env.Get(c.Name, kGuidA, &status), expected) << "the reclaim lost the variable";
  EXPECT_EQ(env.Get(u"Neighbour", kGuidA), std::vector<uint8_t>{0x42});
}

INSTANTIATE_TEST_SUITE_P(
    NewUpdateAppend, RecordSizeLimit,
    ::testing::Values(LimitCase{"NewAscii", u"Big", true, Kind::New},
                      LimitCase{"NewUcs2", u"Gr\u00fc\u00dfe\u4e2d", false, Kind::New},
                      LimitCase{"UpdateAscii", u"Big", true, Kind::Update},
                      LimitCase{"UpdateUcs2", u"Gr\u00fc\u00dfe\u4e2d", false, Kind::Update},
                      LimitCase{"AppendAscii", u"Big", true, Kind::Append},
                      LimitCase{"AppendUcs2", u"Gr\u00fc\u00dfe\u4e2d", false, Kind::Append}),
    [](const auto& Info) { return std::string(Info.param.What); });

}  // namespace
}  // namespace nvar::test
