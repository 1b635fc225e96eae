// One flipped bit in a store volume header, through the tool: the image
// has a superseded first area (the old value of "Current" and "Old") and a
// current second area ("Current" and "Keep"). Whatever bit of a length,
// signature or file name flips, no command may show the superseded copy as
// if it were current without saying so, and no write may run until the
// user chooses, so nothing readable is erased.
#include <algorithm>

#include "tests/fixture/image_builder.h"
#include "tests/tools/cli_runner.h"
#include "tools/image/flash_volume_format.h"

namespace nvar::tool::test {
namespace {

using fixture::ImageBuilder;
using fixture::Var;

constexpr size_t kArea = 0x10000;
constexpr size_t kRecords = 96;  // volume header, then the store file's header
constexpr uint8_t kStoredSuperseded = 0xE0;
const char* kGuid = "11223344-5566-7788-99aa-bbccddeef001";  // fixture::kGuidA

std::vector<uint8_t> Area(uint8_t StoredState, const std::vector<std::pair<std::u16string, uint8_t>>& Vars) {
  ImageBuilder b(kArea, kRecords);
  for (const auto& [name, value] : Vars) {
    fixture::RecordPlan plan = Var(name, fixture::kGuidA, {value});
    plan.Runtime = true;
    b.Append(plan);
  }
  std::vector<uint8_t> area = BuildStoreArea(kArea, StoredState);
  std::copy(b.Bytes().begin() + kRecords, b.Bytes().end(), area.begin() + kRecords);
  return area;
}

std::vector<uint8_t> TwoAreas() {
  std::vector<uint8_t> image = Area(kStoredSuperseded, {{u"Current", 1}, {u"Old", 1}});
  const std::vector<uint8_t> second = Area(kStoredStateInUse, {{u"Current", 2}, {u"Keep", 3}});
  image.insert(image.end(), second.begin(), second.end());
  return image;
}

struct HeaderFlip {
  const char* Case;
  size_t Byte;
  uint8_t Mask;
  bool Recovered;        // the areas are recovered from the other header
  bool CurrentReadable;  // the reading commands still show area 2's copy
};

// FvLength is the 8 bytes at 32, the signature at 40, the store file's
// name at 72 of each area.
const HeaderFlip kFlips[] = {
    {"first length overlaps the second area", 33, 0x10, true, true},
    {"first length zero", 34, 0x01, true, true},
    {"first length past the file", 36, 0x01, true, true},
    {"second length past the file", kArea + 33, 0x10, true, true},
    {"second length zero", kArea + 34, 0x01, true, true},
    {"first signature", 40, 0x01, false, true},
    {"second signature", kArea + 41, 0x02, false, false},
    {"second file name", kArea + 73, 0x80, false, false},
};

class DamagedHeaderTest : public CliTest {};

TEST_F(DamagedHeaderTest, ReadsSayWhatTheyFoundAndWritesWaitForTheUsersChoice) {
  for (const HeaderFlip& f : kFlips) {
    SCOPED_TRACE(f.Case);
    std::vector<uint8_t> image = TwoAreas();
    image[f.Byte] ^= f.Mask;
    const std::string path = Path("image.img");
    WriteFile(path, std::string(image.begin(), image.end()));

    const RunResult get = Nvar({"get", "image.img", "Current", "--guid", kGuid, "--hex"});
    EXPECT_EQ(get.Status, 0) << get.Err;
    EXPECT_NE(get.Err.find("warning"), std::string::npos) << get.Err;
    if (f.CurrentReadable) {
      EXPECT_EQ(get.Out, "02\n");
    }
    const RunResult check = Nvar({"check", "image.img"});
    EXPECT_NE(check.Out.find("volume header damaged"), std::string::npos) << check.Out << check.Err;

    for (const std::vector<std::string>& write :
         {std::vector<std::string>{"set", "image.img", "New", "--guid", kGuid, "--attrs", "NV,BS,RT", "--u8", "9"},
          std::vector<std::string>{"delete", "image.img", "Keep", "--guid", kGuid}}) {
      const RunResult refused = Nvar(write);
      EXPECT_EQ(refused.Status, 3) << write[0] << ": " << refused.Err;
      EXPECT_NE(refused.Err.find("Nothing was written"), std::string::npos) << refused.Err;
      EXPECT_EQ(ReadFile(path), image) << write[0];
    }
    if (!f.Recovered) continue;
    // --format is the choice: the damaged length is written as the other
    // area's, and every variable of the current copy stays.
    Ok({"set", "image.img", "New", "--guid", kGuid, "--attrs", "NV,BS,RT", "--u8", "9", "--format"});
    const RunResult list = Ok({"list", "image.img"});
    EXPECT_EQ(list.Err, "");
    for (const char* name : {"Current", "Keep", "New"}) EXPECT_NE(list.Out.find(name), std::string::npos) << name;
    EXPECT_EQ(list.Out.find("Old"), std::string::npos) << list.Out;
    EXPECT_EQ(Ok({"get", "image.img", "Current", "--guid", kGuid, "--hex"}).Out, "02\n");
  }
}

TEST_F(DamagedHeaderTest, TwoDamagedLengthsAreRefusedByEveryCommand) {
  std::vector<uint8_t> image = TwoAreas();
  image[33] ^= 0x10;
  image[kArea + 34] ^= 0x01;
  WriteFile(Path("image.img"), std::string(image.begin(), image.end()));
  for (const char* command : {"list", "check"}) {
    const RunResult r = Nvar({command, "image.img"});
    EXPECT_EQ(r.Status, 3) << command << r.Out;
    EXPECT_NE(r.Err.find("FvLength"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), image);
}

}  // namespace
}  // namespace nvar::tool::test
