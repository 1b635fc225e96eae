// A damaged record near the start of a 36-variable store, through the
// tool. A size field the walk cannot step over ends the store walk there,
// and the next reclaim would drop every variable behind it: `check` names
// them, every writing command refuses (exit status 3, nothing written)
// unless --force, and `salvage` writes a fresh image with every variable it
// can recover. Damage the walk steps over hides nothing and stops nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/fixture/image_builder.h"
#include "tests/tools/cli_runner.h"
#include "tools/image/flash_volume_format.h"

namespace nvar::tool::test {
namespace {

using fixture::ImageBuilder;
using fixture::Var;

constexpr size_t kArea = 0x10000;
constexpr size_t kRecords = 96;
const char* kGuid = "11223344-5566-7788-99aa-bbccddeef001";  // fixture::kGuidA
constexpr int kVariables = 36;

std::u16string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "Var%02d", i);
  return std::u16string(text, text + 5);
}

std::string Quoted(int i) {
  const std::u16string name = Name(i);
  return "\"" + std::string(name.begin(), name.end()) + "\"";
}

struct Store {
  std::vector<uint8_t> Image;
  size_t Second = 0;  // offset in the image of the second variable's record
};

// "Var00" .. "Var35", one byte each; "Var20" updated to 0xEE by a record at
// the end of the store, "Gone" deleted behind the damage. With Checksums
// every full record carries one, so a changed size field makes the record
// invalid; without, the record stays valid and swallows those behind it.
Store Build(bool Checksums) {
  ImageBuilder b(kArea, kRecords);
  Store s;
  size_t var20 = 0;
  for (int i = 0; i < kVariables; ++i) {
    fixture::RecordPlan plan = Var(Name(i), fixture::kGuidA, {static_cast<uint8_t>(i)});
    plan.Runtime = true;
    if (Checksums) {
      plan.Extension = fixture::ExtensionPlan{};
      plan.Extension->Checksum = true;
    }
    const size_t at = b.Append(plan);
    if (i == 1) s.Second = at;
    if (i == 20) var20 = at;
  }
  b.Delete(b.Append(Var(u"Gone", fixture::kGuidA, {7})));
  b.Link(var20, b.Append(fixture::Update({0xEE})));
  s.Image = BuildStoreArea(kArea, kStoredStateInUse);
  std::copy(b.Bytes().begin() + kRecords, b.Bytes().end(), s.Image.begin() + kRecords);
  const std::vector<uint8_t> backup = BuildStoreArea(kArea, kStoredStateNone);
  s.Image.insert(s.Image.end(), backup.begin(), backup.end());
  return s;
}

class BrokenRecordTest : public CliTest {
 protected:
  void Write(const std::vector<uint8_t>& Image) { WriteFile(Path("image.img"), std::string(Image.begin(), Image.end())); }
};

const std::vector<std::vector<std::string>> kWrites = {
    {"set", "image.img", "New", "--guid", kGuid, "--attrs", "NV,BS,RT", "--u8", "1"},
    {"delete", "image.img", "Var00", "--guid", kGuid},
    {"boot", "order", "image.img", "0001"},
};

// The high bit of the second record's size: 0x8000 bytes more.
void BreakSecondRecord(Store& S) { S.Image[S.Second + 5] ^= 0x80; }

TEST_F(BrokenRecordTest, CheckNamesHiddenVariablesAndWritesRefuseUnlessForced) {
  for (const bool checksums : {true, false}) {
    SCOPED_TRACE(checksums ? "records with checksums" : "records without checksums");
    Store s = Build(checksums);
    BreakSecondRecord(s);
    Write(s.Image);

    const RunResult check = Ok({"check", "image.img"});
    EXPECT_NE(check.Out.find("records behind a break"), std::string::npos) << check.Out;
    EXPECT_NE(check.Out.find("the next reclaim loses (34)"), std::string::npos) << check.Out;
    for (int i : {2, 20, 35}) {
      EXPECT_NE(check.Out.find(Quoted(i)), std::string::npos) << i;
    }
    EXPECT_EQ(check.Out.find("\"Gone\""), std::string::npos);

    for (const auto& write : kWrites) {
      const RunResult refused = Nvar(write);
      EXPECT_EQ(refused.Status, 3) << write[0] << ": " << refused.Err;
      EXPECT_NE(refused.Err.find("Nothing was written"), std::string::npos) << refused.Err;
      EXPECT_NE(refused.Err.find("\"Var02\""), std::string::npos) << refused.Err;
      EXPECT_EQ(ReadFile(Path("image.img")), s.Image) << write[0];
    }
    // --force is the user's choice: the write runs and the hidden variables go.
    std::vector<std::string> forced = kWrites[0];
    forced.push_back("--force");
    Ok(forced);
    EXPECT_NE(Nvar({"get", "image.img", "Var05", "--guid", kGuid}).Status, 0);
  }
}

TEST_F(BrokenRecordTest, SalvageRecoversEveryIntactVariable) {
  for (const bool checksums : {true, false}) {
    SCOPED_TRACE(checksums ? "records with checksums" : "records without checksums");
    Store s = Build(checksums);
    BreakSecondRecord(s);
    Write(s.Image);
    std::filesystem::remove(Path("fresh.img"));
    const RunResult salvage = Ok({"salvage", "image.img", "fresh.img"});
    EXPECT_NE(salvage.Out.find("recovered 35 variables"), std::string::npos) << salvage.Out;
    EXPECT_NE(salvage.Out.find("could not recover 1"), std::string::npos) << salvage.Out;
    EXPECT_EQ(ReadFile(Path("image.img")), s.Image);  // only read

    for (int i = 0; i < kVariables; ++i) {
      const std::u16string wide = Name(i);
      const std::string name(wide.begin(), wide.end());
      const RunResult get = Nvar({"get", "fresh.img", name, "--guid", kGuid, "--hex"});
      if (i == 1) {
        EXPECT_NE(get.Status, 0) << "the damaged record itself";
        continue;
      }
      char want[8];
      std::snprintf(want, sizeof want, "%02x\n", i == 20 ? 0xEE : i);
      EXPECT_EQ(get.Out, want) << name << get.Err;
    }
    EXPECT_NE(Nvar({"get", "fresh.img", "Gone", "--guid", kGuid}).Status, 0);
    // The fresh image is whole: writes go through without --force.
    Ok({"set", "fresh.img", "New", "--guid", kGuid, "--attrs", "NV,BS,RT", "--u8", "2"});
    // An existing output is only replaced with --force, never the image.
    EXPECT_EQ(Nvar({"salvage", "image.img", "fresh.img"}).Status, 2);
    EXPECT_EQ(Nvar({"salvage", "image.img", "image.img", "--force"}).Status, 2);
  }
}

TEST_F(BrokenRecordTest, DamageTheWalkStepsOverStopsNothing) {
  // A spoiled signature: the walk steps over the record by its size and
  // every other variable stays reachable.
  Store s = Build(true);
  s.Image[s.Second] ^= 0xFF;
  Write(s.Image);
  const RunResult check = Ok({"check", "image.img"});
  EXPECT_EQ(check.Out.find("records behind a break"), std::string::npos) << check.Out;
  Ok(kWrites[0]);
  EXPECT_EQ(Ok({"get", "image.img", "Var35", "--guid", kGuid, "--hex"}).Out, "23\n");
}

}  // namespace
}  // namespace nvar::tool::test
