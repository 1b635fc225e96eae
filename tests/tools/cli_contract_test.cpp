// The contract scripts rely on: exit statuses, usage errors with a hint,
// --help everywhere, images that are refused and left untouched, and data
// that is never echoed.
#include <filesystem>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

const char* kVendor = "12345678-1234-5678-9abc-def012345678";

// No image is created here, so help has to be answered before any command tries to open one. It
// goes to standard output with status 0.
TEST_F(CliTest, HelpOnEveryCommand) {
  EXPECT_EQ(Nvar({"--help"}).Status, 0);
  for (const char* cmd : {"create", "list", "get", "set", "delete", "query", "check", "export",
                          "import", "powercut"}) {
    const RunResult r = Nvar({cmd, "--help"});
    EXPECT_EQ(r.Status, 0) << cmd;
    EXPECT_NE(r.Out.find("IMAGE"), std::string::npos) << cmd << ": " << r.Out;
  }
  EXPECT_NE(Nvar({"--help"}).Out.find("Exit status"), std::string::npos);
}

TEST_F(CliTest, BadUsageExitsWithTwoAndAHint) {
  // The image must exist, because a missing one ends with status 3 and would hide the usage errors
  // under test.
  CreateImage();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "image.img"},
      {"list"},
      {"list", "image.img", "--phase", "later"},
      {"get", "image.img"},
      {"get", "image.img", "X", "--hex", "--out", "f"},
      {"get", "image.img", "X", "--guid", "not-a-guid"},
      {"set", "image.img", "X", "--guid", kVendor, "--hex", "01"},                      // no --attrs
      {"set", "image.img", "X", "--guid", kVendor, "--attrs", "NV,ZZ", "--hex", "01"},  // bad name
      {"set", "image.img", "X", "--guid", kVendor, "--attrs", "7"},                     // no data
      {"set", "image.img", "X", "--guid", kVendor, "--attrs", "7", "--hex", "01", "--string", "a"},
      {"set", "image.img", "X", "--guid", kVendor, "--attrs", "7", "--hex", "0g"},
      {"set", "image.img", "X", "--guid", kVendor, "--attrs", "7", "--file", "missing.bin"},
      {"query", "image.img"},
      {"export", "image.img"},
      {"import", "image.img", "missing.json"},
      {"create", "other.img", "--size", "1000"},
      {"create", "image.img"},  // exists already
  };
  const auto before = ReadFile(Path("image.img"));
  for (const auto& args : cases) {
    const RunResult r = Nvar(args);
    std::string line;
    // Joins the arguments so that a failure message shows which command line was at fault.
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(r.Status, 2) << line << "\n" << r.Err;
    EXPECT_NE(r.Err.find("--help"), std::string::npos) << line << "\n" << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), before);
  // The create with a size of 1000 has to be refused before its output file appears.
  EXPECT_FALSE(std::filesystem::exists(Path("other.img")));
}

TEST_F(CliTest, DriverErrorsExitWithOneAndTheStatusName) {
  CreateImage();
  const auto before = ReadFile(Path("image.img"));
  // Runtime access without boot-service access is refused by the driver.
  const RunResult r = Nvar({"set", "image.img", "X", "--guid", kVendor, "--attrs", "NV,RT", "--hex", "01"});
  // The command line is well formed, so this is status 1 with the driver's status name, not the
  // usage status 2.
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("EFI_INVALID_PARAMETER"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(Path("image.img")), before) << "a refused write changed the image";

  // The variable has to exist first; otherwise the get would fail for lack of it and never reach
  // the output file, whose failure has its own status 4.
  Ok({"set", "image.img", "X", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01"});
  const RunResult unwritable = Nvar({"get", "image.img", "X", "--guid", kVendor, "--out", "no/such/dir/x.bin"});
  EXPECT_EQ(unwritable.Status, 4) << unwritable.Err;
}

TEST_F(CliTest, DataIsNeverEchoed) {
  CreateImage();
  // The same six digits twice, so that searching for those six finds an echo of either half as
  // well as of the whole.
  const std::string secret = "5ec7e75ec7e7";
  // Four ways the data could reach a message: a write the driver refuses, 13 hex digits, which do
  // not make whole bytes, a stray extra argument, and a write with valid arguments. The exit
  // status is left unchecked because the subject is the output.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set", "image.img", "Key", "--guid", kVendor, "--attrs", "NV,RT", "--hex", secret},
           {"set", "image.img", "Key", "--guid", kVendor, "--attrs", "NV,BS", "--hex", secret + "0"},
           {"set", "image.img", "Key", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "00", secret},
           {"set", "image.img", "Key", "--guid", kVendor, "--attrs", "NV,BS", "--hex", secret}}) {
    const RunResult r = Nvar(args);
    EXPECT_EQ(r.Out.find("5ec7e7"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err.find("5ec7e7"), std::string::npos) << r.Err;
  }
}

// An output file that is the image itself (by name or through a link)
// would destroy the image: refused as bad usage, the image unchanged.
TEST_F(CliTest, OutputsNeverOverwriteTheImage) {
  CreateImage();
  Ok({"set", "image.img", "Key", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "0102"});
  // The link gives the image a second name. Comparing path strings would not catch the two cases
  // that use it, so the check has to find out whether both names lead to the same file.
  ASSERT_EQ(RunProgram({"ln", "-s", "image.img", "link.img"}, dir_).Status, 0);
  const auto before = ReadFile(Path("image.img"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"get", "image.img", "Key", "--guid", kVendor, "--out", "image.img"},
           {"get", "image.img", "Key", "--guid", kVendor, "--out", "./link.img"},
           {"export", "link.img", "image.img"}}) {
    const RunResult r = Nvar(args);
    EXPECT_EQ(r.Status, 2) << args[0] << " " << r.Err;
    EXPECT_NE(r.Err.find("is the image itself"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), before);
}

TEST_F(CliTest, ImagesWithoutAUsableStoreAreRefusedAndLeftUntouched) {
  // 8 KiB of plain text: a plausible image size, but nothing in it that could be taken for a store
  // volume.
  WriteFile(Path("random.img"), std::string(8192, 'x'));
  for (const char* cmd : {"list", "check"}) {
    const RunResult r = Nvar({cmd, "random.img"});
    EXPECT_EQ(r.Status, 3) << cmd;
    EXPECT_NE(r.Err.find("no store volume"), std::string::npos) << r.Err;
  }
  // An image that cannot be opened gives the same status 3 as one without a store.
  EXPECT_EQ(Nvar({"list", "missing.img"}).Status, 3);
  EXPECT_EQ(ReadFile(Path("random.img")), std::vector<uint8_t>(8192, 'x'));

  // Store volumes whose file states hold no usable copy: booting would
  // format them, so the tool refuses unless asked to --format.
  CreateImage();
  auto image = ReadFile(Path("image.img"));
  // The state byte is stored inverted, so 0xFC stands for state 0x03.
  image[95] = 0xFC;  // the main copy: still being written
  WriteFile(Path("image.img"), std::string(image.begin(), image.end()));
  const RunResult refused = Nvar({"set", "image.img", "X", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01"});
  // Unlike the random file, this image does have a store volume, so the message has to offer
  // --format as the way on.
  EXPECT_EQ(refused.Status, 3);
  EXPECT_NE(refused.Err.find("--format"), std::string::npos) << refused.Err;
  EXPECT_EQ(Nvar({"check", "image.img"}).Status, 3);
  // Neither the refused set nor the check may have started a format on its own.
  EXPECT_EQ(ReadFile(Path("image.img")), image);

  // The same command with --format goes through, and the image is usable again for the get and the
  // check that follow.
  Ok({"set", "image.img", "X", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01", "--format"});
  EXPECT_EQ(Ok({"get", "image.img", "X", "--guid", kVendor, "--hex"}).Out, "01\n");
  Ok({"check", "image.img"});
}

TEST_F(CliTest, SingleAreaAndLargerImagesWork) {
  CreateImage({"--single-area", "--size", "16K"});
  EXPECT_EQ(ReadFile(Path("image.img")).size(), 16384u);
  Ok({"set", "image.img", "A", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "0a"});
  EXPECT_NE(Ok({"check", "image.img"}).Out.find("single area"), std::string::npos);

  // The same store inside a bigger flash part: padding before and after.
  auto store = ReadFile(Path("image.img"));
  // The store now starts at 32 KiB and is followed by 16 KiB of padding, so the tool has to search
  // for it rather than expect it at offset 0.
  std::string big(0x8000, '\xff');
  big.append(store.begin(), store.end());
  big.append(0x4000, '\xff');
  WriteFile(Path("big.img"), big);
  EXPECT_EQ(Ok({"get", "big.img", "A", "--guid", kVendor, "--hex"}).Out, "0a\n");
  Ok({"set", "big.img", "B", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "0b"});
  EXPECT_EQ(Ok({"get", "big.img", "B", "--guid", kVendor, "--hex"}).Out, "0b\n");
  const auto after = ReadFile(Path("big.img"));
  // Writing the store back must keep the size of the whole flash part and the bytes in front of
  // the store.
  ASSERT_EQ(after.size(), big.size());
  EXPECT_EQ(std::string(after.begin(), after.begin() + 0x8000), big.substr(0, 0x8000));
}

// A file state that is none of the known ones is named once, with its value.
TEST_F(CliTest, AnUnknownAreaStateIsReportedReadably) {
  CreateImage();
  auto image = ReadFile(Path("image.img"));
  image[95] = 0x00;  // stored inverted: state 0xFF
  WriteFile(Path("image.img"), std::string(image.begin(), image.end()));
  const RunResult check = Nvar({"check", "image.img"});
  EXPECT_EQ(check.Status, 3);
  // Both forms are shown: the state after inversion and the byte as it is in the image. check
  // reports it on standard output as part of its findings, while list, which cannot go on, reports
  // it on standard error.
  EXPECT_NE(check.Out.find("state unknown (0xFF) (stored 0x00)"), std::string::npos) << check.Out;
  const RunResult list = Nvar({"list", "image.img"});
  EXPECT_EQ(list.Status, 3);
  EXPECT_NE(list.Err.find("offset 0x0: unknown (0xFF)"), std::string::npos) << list.Err;
}

// Every store size that create accepts is one the driver can start on.
TEST_F(CliTest, TheLargestStoreSizesBoot) {
  for (const char* size : {"1M", "8M"}) {
    // The second pass meets the image left by the first, and create refuses an existing file
    // without --force.
    CreateImage({"--size", size, "--force"});
    // A set followed by a get makes the driver start on the image, which creating it alone would
    // not prove.
    Ok({"set", "image.img", "A", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "0a"});
    EXPECT_EQ(Ok({"get", "image.img", "A", "--guid", kVendor, "--hex"}).Out, "0a\n") << size;
  }
}

}  // namespace
}  // namespace nvar::tool::test
