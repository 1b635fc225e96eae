// What the read-only commands print for an image laid out byte by byte,
// compared with golden text: every byte of standard output and standard
// error and the exit status stay as they are. The image holds the cases
// that take different paths through the listing: ASCII and UCS-2 names, a
// value larger than the first GetVariable's room, a superseded and a
// deleted record, a time-based authenticated variable, a boot-services-only
// variable, a variable of an embedded defaults store only, the volatile
// variables the platform publishes, and a variable a board hook withholds
// at runtime. The writes on the same image print their golden text and
// leave the image bytes they left before.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "nvar/platform_guids.h"
#include "tests/fixture/image_builder.h"
#include "tests/tools/cli_runner.h"
#include "tools/image/flash_volume_format.h"

namespace nvar::tool::test {
namespace {

using fixture::ImageBuilder;
using fixture::RecordPlan;
using fixture::Update;
using fixture::Var;

constexpr size_t kArea = 0x10000;
constexpr size_t kRecords = 96;  // the 72-byte volume header, then the 24-byte store header

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> out(Size);
  for (size_t i = 0; i < Size; ++i) out[i] = static_cast<uint8_t>(Seed + i * 7);
  return out;
}

RecordPlan Runtime(RecordPlan Plan) {
  Plan.Runtime = true;
  return Plan;
}

// The records, in address order, of the one area the image holds.
std::vector<uint8_t> GoldenArea() {
  ImageBuilder b(kArea, kRecords);
  b.Append(Runtime(Var(u"Alpha", fixture::kGuidA, {1, 2, 3, 4})));
  const size_t beta = b.Append(Runtime(Var(u"Beta", fixture::kGuidB, {1})));
  const size_t beta1 = b.Append(Update({2, 2}));
  b.Link(beta, beta1);
  const size_t beta2 = b.Append(Update({3, 3, 3}));
  b.Link(beta1, beta2);
  b.Delete(b.Append(Runtime(Var(u"Gone", fixture::kGuidA, {9}))));
  b.Append(Runtime(Var(u"Gr\u00f6\u00dfe\u0416", fixture::kGuidC, Pattern(37, 5))));
  b.Append(Runtime(Var(u"Large", fixture::kGlobalGuid, Pattern(5000, 1))));
  b.Append(Var(u"BootOnly", fixture::kGuidB, {0x42}));
  const uint8_t time[8] = {0xE8, 0x07, 12, 25, 11, 30, 0, 0};
  uint8_t digest[32];
  for (size_t i = 0; i < sizeof digest; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  RecordPlan signedVar = Runtime(Var(u"Signed", fixture::kGuidA, Pattern(64, 9)));
  signedVar.Authenticated = true;
  signedVar.Extension = fixture::TimeAuthExtension(time, digest);
  b.Append(signedVar);
  RecordPlan inlineGuid = Runtime(Var(u"InlineGuid", fixture::kGuidC, Pattern(300, 4)));
  inlineGuid.Guid_Form = fixture::GuidForm::Inline;
  b.Append(inlineGuid);
  // Withheld from the operating system by a board hook: listed at runtime
  // as unreadable.
  b.Append(Runtime(Var(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, {1, 2, 3})));

  // The embedded defaults store: records from offset 0, its GUID table at
  // its end. "Alpha" is also in the store itself, "DefaultOnly" is not.
  ImageBuilder defaults(1024, 0);
  defaults.Append(Var(u"Alpha", fixture::kGuidA, {0xDD}));
  defaults.Append(Var(u"DefaultOnly", fixture::kGuidB, {5, 6}));
  b.Append(Var(u"StdDefaults", fixture::kDefaultsGuid, defaults.Bytes()));

  // The volume header of images made before `create` wrote the FFS2 GUID:
  // such images are read and written to the same bytes as ever.
  std::vector<uint8_t> area = BuildStoreArea(kArea, kStoredStateInUse, kSystemNvDataFvGuid);
  std::copy(b.Bytes().begin() + kRecords, b.Bytes().end(), area.begin() + kRecords);
  return area;
}

std::string Golden(const std::string& Name) {
  std::ifstream in(std::string(NVAR_SOURCE_DIR) + "/tests/tools/golden/" + Name, std::ios::binary);
  EXPECT_TRUE(in) << "golden file " << Name << " is missing";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Status, standard output and standard error in one text, as the golden
// files hold them.
std::string Transcript(const RunResult& R) {
  return "status " + std::to_string(R.Status) + "\n--- stdout\n" + R.Out + "--- stderr\n" + R.Err;
}

class CliGolden : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const std::vector<uint8_t> area = GoldenArea();
    WriteFile(Path("image.img"), std::string(area.begin(), area.end()));
  }
};

TEST_F(CliGolden, ReadOnlyCommandsPrintExactlyTheGoldenText) {
  const std::vector<uint8_t> before = ReadFile(Path("image.img"));
  const struct {
    std::vector<std::string> Args;
    const char* File;
  } cases[] = {
      {{"list", "image.img"}, "list.txt"},
      {{"list", "image.img", "--json"}, "list_json.txt"},
      {{"list", "image.img", "--phase", "runtime"}, "list_runtime.txt"},
      {{"get", "image.img", "Large"}, "get_large.txt"},
      {{"get", "image.img", "Signed", "--guid", "11223344-5566-7788-99aa-bbccddeef001", "--hex"},
       "get_signed.txt"},
      {{"get", "image.img", "Missing"}, "get_missing.txt"},
      {{"query", "image.img", "--attrs", "NV,BS,RT"}, "query.txt"},
      {{"export", "image.img", "-"}, "export.txt"},
      {{"export", "image.img", "-", "--phase", "runtime"}, "export_runtime.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Transcript(Nvar(c.Args)), Golden(c.File)) << c.File;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), before) << "a read-only command changed the image";
}

// 64-bit FNV-1a of the image file: the golden files name the bytes the
// writes below left, without holding the image itself.
std::string ImageHash(const std::vector<uint8_t>& Bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : Bytes) h = (h ^ b) * 0x100000001b3ull;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(h));
  return text;
}

TEST_F(CliGolden, WritesPrintTheGoldenTextAndLeaveTheGoldenImage) {
  const char* kVendor = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";  // fixture::kGuidC
  WriteFile(Path("big.bin"), std::string(6000, '\x3c'));
  const struct {
    std::vector<std::string> Args;
    const char* File;
  } cases[] = {
      {{"set", "image.img", "Fresh", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "0102"}, "set_fresh.txt"},
      {{"set", "image.img", "Alpha", "--guid", "11223344-5566-7788-99aa-bbccddeef001", "--hex", "05"},
       "set_alpha.txt"},
      {{"set", "image.img", "Fresh", "--guid", kVendor, "--hex", "03", "--append"}, "set_append.txt"},
      {{"set", "image.img", "Bulk", "--guid", kVendor, "--attrs", "NV,BS", "--file", "big.bin"}, "set_bulk.txt"},
      // The same value again.
      {{"set", "image.img", "Bulk", "--guid", kVendor, "--attrs", "NV,BS", "--file", "big.bin"}, "set_same.txt"},
      {{"delete", "image.img", "Beta", "--guid", "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90"}, "delete_beta.txt"},
      {{"set", "image.img", "Signed", "--guid", "11223344-5566-7788-99aa-bbccddeef001", "--hex", "00"},
       "set_signed.txt"},
      {{"list", "image.img"}, "list_after_writes.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Transcript(Nvar(c.Args)), Golden(c.File)) << c.File;
  }
  EXPECT_EQ(ImageHash(ReadFile(Path("image.img"))), Golden("image_after_writes.txt"));
}

}  // namespace
}  // namespace nvar::tool::test
