// ValidateDefaultsImage: a new "StdDefaults" image may only restate the
// current one.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "tests/fixture/case_name.h"
#include "tests/write/rules_env.h"
#include "write/set_variable_rules.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::RecordPlan;
using fixture::Var;

// A multiple of 8, so kImageSize - 8 is still a whole slice size that is just too small.
constexpr size_t kImageSize = 512;

// The default values describe the image the store already holds, so a case differs from it only in
// the fields it changes. Size is separate from the records, so the image can grow without a
// variable growing, and the reverse.
struct DefaultsContent {
  std::vector<uint8_t> Lang = Ascii("en-US");
  std::vector<uint8_t> Timeout = {5, 0};
  std::vector<uint8_t> Setup = {1, 2, 3, 4};
  bool SetupRuntime = false;
  bool OmitSetup = false;
  bool AddExtra = false;
  size_t Size = kImageSize;
};

// PlatformLang has to stay the first record, because the damaged-image test overwrites its name at
// fixed offsets.
std::vector<uint8_t> BuildDefaults(const DefaultsContent& s) {
  ImageBuilder b(s.Size);
  RecordPlan lang = Var(u"PlatformLang", EFI_GLOBAL_VARIABLE, s.Lang);
  lang.Runtime = true;
  b.Append(lang);
  RecordPlan timeout = Var(u"Timeout", EFI_GLOBAL_VARIABLE, s.Timeout);
  timeout.Runtime = true;
  b.Append(timeout);
  if (!s.OmitSetup) {
    RecordPlan setup = Var(u"Setup", kGuidA, s.Setup);
    setup.Runtime = s.SetupRuntime;
    b.Append(setup);
  }
  if (s.AddExtra) b.Append(Var(u"Extra", kGuidB, {9}));
  return b.Bytes();
}

// The image is placed in the store bytes directly, without passing the rules, so even an
// unacceptable one can be the current image. RulesEnv cannot be copied or moved and its driver
// points into it, so callers get a pointer.
std::unique_ptr<RulesEnv> EnvWithDefaults(const DefaultsContent& Current, size_t SliceSize = 8192) {
  ImageBuilder nv(8192);
  nv.Append(Var(u"StdDefaults", DefaultsVendorGuid, BuildDefaults(Current)));
  return std::make_unique<RulesEnv>(nv.Bytes(), std::vector<uint8_t>{}, SliceSize);
}

EFI_STATUS Validate(RulesEnv& Env, const std::vector<uint8_t>& Image) {
  return ValidateDefaultsImage(Env.driver, u"StdDefaults", Image.size(), Image.data());
}

struct ImageCase {
  const char* Label;
  DefaultsContent New;
  EFI_STATUS Expected;
};
void PrintTo(const ImageCase& C, std::ostream* Out) { PrintCaseLabel(C, Out); }

DefaultsContent With(void (*Change)(DefaultsContent&)) {
  DefaultsContent s;
  Change(s);
  return s;
}

// The total size may change only by as much as the PlatformLang value does. Terminators count:
// "en-GB-oxendict" takes 15 bytes against 6 for "en-US", hence kImageSize + 9, and "fr" takes 3,
// hence kImageSize - 3.
const ImageCase kImageCases[] = {
    {"restated", DefaultsContent{}, EFI_SUCCESS},
    {"lang grows with image",
     With([](DefaultsContent& s) { s.Lang = Ascii("en-GB-oxendict"), s.Size = kImageSize + 9; }),
     EFI_SUCCESS},
    {"lang shrinks with image",
     With([](DefaultsContent& s) { s.Lang = Ascii("fr"), s.Size = kImageSize - 3; }), EFI_SUCCESS},
    {"lang grows, variable added", With([](DefaultsContent& s) {
       // The 9 extra bytes match the longer language value exactly, which leaves the added
       // variable as the only ground for refusal.
       s.Lang = Ascii("en-GB-oxendict"), s.Size = kImageSize + 9, s.AddExtra = true;
     }),
     EFI_ACCESS_DENIED},
    {"lang grows, image does not",
     With([](DefaultsContent& s) { s.Lang = Ascii("en-GB-oxendict"); }), EFI_ACCESS_DENIED},
    {"image grows alone", With([](DefaultsContent& s) { s.Size = kImageSize + 9; }),
     EFI_ACCESS_DENIED},
    {"other variable grows",
     With([](DefaultsContent& s) { s.Setup = {1, 2, 3, 4, 5, 6}, s.Size = kImageSize + 2; }),
     EFI_ACCESS_DENIED},
    {"other variable changes bytes", With([](DefaultsContent& s) {
       // Still four bytes, so only the contents differ, not the length.
       s.Setup = {4, 3, 2, 1};
     }),
     EFI_SUCCESS},
    {"attributes change", With([](DefaultsContent& s) { s.SetupRuntime = true; }),
     EFI_ACCESS_DENIED},
    {"variable left out", With([](DefaultsContent& s) { s.OmitSetup = true; }), EFI_SUCCESS},
    {"invalid lang value", With([](DefaultsContent& s) { s.Lang = Ascii("en;fr"); }),
     EFI_ACCESS_DENIED},
};

class DefaultsImageTable : public testing::TestWithParam<ImageCase> {};

TEST_P(DefaultsImageTable, AgainstCurrentImage) {
  auto env = EnvWithDefaults(DefaultsContent{});
  EXPECT_EQ(Validate(*env, BuildDefaults(GetParam().New)), GetParam().Expected);
  EXPECT_EQ(env->driver.ScratchInUse, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, DefaultsImageTable, testing::ValuesIn(kImageCases),
                         CaseName<ImageCase>);

// The variables of the image pass the request rules, even when the
// current image holds the same value.
TEST(DefaultsImage, RequestRulesApplyToEachVariable) {
  DefaultsContent badTimeout;
  // Timeout is a UINT16 in UEFI, so four bytes break its rule. Old and new image are identical, so
  // a mere comparison would accept them.
  badTimeout.Timeout = {1, 2, 3, 4};
  auto env = EnvWithDefaults(badTimeout);
  EXPECT_EQ(Validate(*env, BuildDefaults(badTimeout)), EFI_ACCESS_DENIED);
}

TEST(DefaultsImage, MissingCurrentAndNoSlice) {
  const auto image = BuildDefaults(DefaultsContent{});
  {
    auto env = EnvWithDefaults(DefaultsContent{});
    // Only StdDefaults is stored, so a MfgDefaults image has nothing to be compared with.
    EXPECT_EQ(ValidateDefaultsImage(env->driver, u"MfgDefaults", image.size(), image.data()),
              EFI_NOT_FOUND);
  }
  // Slices are whole 8-byte units: one unit short of the image.
  auto small = EnvWithDefaults(DefaultsContent{}, kImageSize - 8);
  EXPECT_EQ(Validate(*small, image), EFI_OUT_OF_RESOURCES);
}

// Cut or damaged images are read only within their bytes (the vectors are
// exactly the image size, so a sanitizer build sees any overread).
TEST(DefaultsImage, DamagedImagesAreRefusedWithinBounds) {
  auto env = EnvWithDefaults(DefaultsContent{});
  const auto full = BuildDefaults(DefaultsContent{});
  // The cuts leave nothing, part of the 10-byte header, the header and index byte without a name,
  // part of the name, and then longer pieces.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{11}, size_t{20}, size_t{40}, size_t{100}}) {
    std::vector<uint8_t> image(full.begin(), full.begin() + cut);
    EXPECT_EQ(Validate(*env, image), EFI_ACCESS_DENIED) << cut;
  }
  EXPECT_EQ(ValidateDefaultsImage(env->driver, u"StdDefaults", 0, nullptr), EFI_ACCESS_DENIED);
  // The first record's name loses its terminator: it cannot be read.
  std::vector<uint8_t> image = full;
  // Offset 11 is the 10-byte header plus one GUID index byte; 13 is the 12 letters of PlatformLang
  // plus the terminator.
  for (size_t i = 11; i < 11 + 13; ++i) image[i] = 'A';
  EXPECT_EQ(Validate(*env, image), EFI_ACCESS_DENIED);
  EXPECT_EQ(env->driver.ScratchInUse, 0);
}

// An ASCII name takes twice its stored size once widened; a name that does
// not fit the name buffer is refused without writing past it.
TEST(DefaultsImage, WideNameStaysInsideItsSlice) {
  const std::u16string longName(150, u'N');
  RecordPlan plan = Var(longName, kGuidA, {});
  plan.Guid_Form = fixture::GuidForm::Inline;
  // 26 is the 10-byte header plus the 16-byte inline GUID. With 150 letters and a terminator this
  // one record without data fills all 177 bytes, while its widened name needs 302.
  const size_t size = 26 + longName.size() + 1;
  ImageBuilder b(size);
  b.Append(plan);

  auto env = EnvWithDefaults(DefaultsContent{}, size);
  const uint8_t* next = env->list.ScratchBase + size;  // the slice behind the name buffer
  // Kept for comparison after the call: a full 302-byte name written from ScratchBase would reach
  // 125 bytes into this range.
  const std::vector<uint8_t> before(next, next + size);
  EXPECT_EQ(Validate(*env, b.Bytes()), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::vector<uint8_t>(next, next + size), before);
}

}  // namespace
}  // namespace nvar::test
