// The variable commands through the binary: every command is a new process
// that boots the driver on the image, so each step also checks that the
// previous process wrote what it reported (a reboot in between).
#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

const char* kVendor = "12345678-1234-5678-9abc-def012345678";

// "Greeting" goes from 0102 to 010203 to nothing. Each value is read back by a process that did
// not write it, so a step passes only if the bytes reached image.img.
TEST_F(CliTest, SetGetAppendDeleteAcrossReboots) {
  CreateImage();
  Ok({"set", "image.img", "Greeting", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "0102"});
  EXPECT_EQ(Ok({"get", "image.img", "Greeting", "--guid", kVendor, "--hex"}).Out, "0102\n");
  Ok({"set", "image.img", "Greeting", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "03",
      "--append"});
  EXPECT_EQ(Ok({"get", "image.img", "Greeting", "--guid", kVendor, "--hex"}).Out, "010203\n");

  // Without --hex the same value comes out as a readable dump with attribute names and spaced
  // bytes, hence "01 02 03" here and "010203" above.
  const RunResult shown = Ok({"get", "image.img", "Greeting", "--guid", kVendor});
  EXPECT_NE(shown.Out.find("NV,BS,RT"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("01 02 03"), std::string::npos) << shown.Out;

  Ok({"delete", "image.img", "Greeting", "--guid", kVendor});
  // Nvar stands in for Ok where exit status 1 is the expected result. Deleting a variable that is
  // already gone must fail too, not pass quietly.
  const RunResult gone = Nvar({"get", "image.img", "Greeting", "--guid", kVendor});
  EXPECT_EQ(gone.Status, 1);
  EXPECT_NE(gone.Err.find("EFI_NOT_FOUND"), std::string::npos) << gone.Err;
  EXPECT_EQ(Nvar({"delete", "image.img", "Greeting", "--guid", kVendor}).Status, 1);
}

TEST_F(CliTest, ValueNeedingAnInvalidRecordSizeIsRefusedAndNothingChanges) {
  // The image must have room for the 65,519-byte value, or the last set would fail for lack of
  // space and say nothing about the record size limit.
  CreateImage({"--size", "128K"});
  const char* guid = "11111111-2222-3333-4444-555555555555";
  Ok({"set", "image.img", "Small", "--guid", guid, "--attrs", "NV,BS", "--hex", "01"});
  // "Big" with 65,520 bytes needs a record of 0xFFFF bytes; 65,519 is the most.
  WriteFile(Path("over.bin"), std::string(65520, '\x5a'));
  // By the figures above, "Big" needs 15 bytes beside its data: 65,520 + 15 = 0xFFFF is refused,
  // 65,519 + 15 = 0xFFFE is stored.
  WriteFile(Path("most.bin"), std::string(65519, '\x5a'));
  // Taken after "Small" is stored, so the comparison below also shows that the refused set left an
  // existing record alone and wrote no part of its own.
  const auto before = ReadFile(Path("image.img"));
  const RunResult over =
      Nvar({"set", "image.img", "Big", "--guid", guid, "--attrs", "NV,BS", "--file", "over.bin"});
  EXPECT_EQ(over.Status, 1);
  EXPECT_NE(over.Err.find("EFI_OUT_OF_RESOURCES"), std::string::npos) << over.Err;
  EXPECT_EQ(ReadFile(Path("image.img")), before);
  // One byte less succeeds in the same image, so the refusal above came from the record size and
  // not from a full store.
  Ok({"set", "image.img", "Big", "--guid", guid, "--attrs", "NV,BS", "--file", "most.bin"});
  Ok({"get", "image.img", "Big", "--guid", guid, "--out", "back.bin"});
  EXPECT_EQ(ReadFile(Path("back.bin")), ReadFile(Path("most.bin")));
}

TEST_F(CliTest, DataFromStringAndFileAndOut) {
  CreateImage();
  Ok({"set", "image.img", "Text", "--guid", kVendor, "--attrs", "0x7", "--string", "hello"});
  // The explicit length 3 is needed because the literal starts with a zero byte; taken as a C
  // string it would be empty.
  WriteFile(Path("blob.bin"), std::string("\x00\xff\x10", 3));
  Ok({"set", "image.img", "Blob", "--guid", kVendor, "--attrs", "NV,BS", "--file", "blob.bin"});
  Ok({"get", "image.img", "Text", "--guid", kVendor, "--out", "text.out"});
  // Exactly five bytes: --string stores neither a terminator nor a newline.
  EXPECT_EQ(ReadFile(Path("text.out")), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(Ok({"get", "image.img", "Blob", "--guid", kVendor, "--hex"}).Out, "00ff10\n");
}

TEST_F(CliTest, ListShowsVariablesAndNeverWritesTheImage) {
  CreateImage();
  Ok({"set", "image.img", "Visible", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "01"});
  // The snapshot must come after the last set. It is compared once, after all the reading
  // commands, so a mismatch tells that one of them wrote but not which.
  const auto before = ReadFile(Path("image.img"));
  const RunResult list = Ok({"list", "image.img"});
  EXPECT_NE(list.Out.find("Visible"), std::string::npos) << list.Out;
  EXPECT_NE(list.Out.find(kVendor), std::string::npos);
  EXPECT_NE(list.Out.find("nv"), std::string::npos);
  const RunResult json = Ok({"list", "image.img", "--json"});
  EXPECT_NE(json.Out.find("\"attributes\": \"NV,BS,RT\""), std::string::npos) << json.Out;
  EXPECT_NE(json.Out.find("\"store\": \"nv\""), std::string::npos);
  Ok({"get", "image.img", "Visible", "--guid", kVendor});
  Ok({"query", "image.img", "--attrs", "NV,BS,RT"});
  Ok({"check", "image.img"});
  Ok({"export", "image.img", "out.json"});
  EXPECT_EQ(ReadFile(Path("image.img")), before) << "a read-only command changed the image";
}

// A variable without RT must vanish once the phase is "runtime" but stay visible in "locked". A
// get at runtime reports the same EFI_NOT_FOUND as for a name that was never set.
TEST_F(CliTest, PhaseRuntimeHidesBootServiceOnlyVariables) {
  CreateImage();
  Ok({"set", "image.img", "BootOnly", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01"});
  EXPECT_NE(Ok({"list", "image.img"}).Out.find("BootOnly"), std::string::npos);
  EXPECT_NE(Ok({"list", "image.img", "--phase", "locked"}).Out.find("BootOnly"), std::string::npos);
  EXPECT_EQ(Ok({"list", "image.img", "--phase", "runtime"}).Out.find("BootOnly"), std::string::npos);
  const RunResult hidden = Nvar({"get", "image.img", "BootOnly", "--guid", kVendor, "--phase", "runtime"});
  EXPECT_EQ(hidden.Status, 1);
  EXPECT_NE(hidden.Err.find("EFI_NOT_FOUND"), std::string::npos) << hidden.Err;
}

TEST_F(CliTest, QueryReportsTheThreeFigures) {
  CreateImage({"--size", "0x8000"});
  const RunResult before = Ok({"query", "image.img", "--attrs", "NV,BS,RT"});
  EXPECT_NE(before.Out.find("maximum variable storage size:"), std::string::npos) << before.Out;
  EXPECT_NE(before.Out.find("remaining variable storage size:"), std::string::npos);
  EXPECT_NE(before.Out.find("maximum variable size:"), std::string::npos);
  // The 2000 characters are hex digits, so the value is 1000 bytes of 0xAA. That is where the
  // lower bound of 1000 below comes from; the record's own overhead may only add to it.
  Ok({"set", "image.img", "Big", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", std::string(2000, 'a')});
  const RunResult after = Ok({"query", "image.img", "--attrs", "NV,BS,RT"});
  // Reads the number behind the label's colon: stoull skips the blanks before it and stops at the
  // first character that is not a decimal digit.
  auto remaining = [](const std::string& text) {
    const size_t at = text.find("remaining variable storage size:");
    return std::stoull(text.substr(text.find(':', at) + 1));
  };
  // This check has to stand beside the next one: the figures are unsigned, so if the remaining
  // size grew, the difference would wrap to a huge number and still pass as at least 1000.
  EXPECT_LT(remaining(after.Out), remaining(before.Out));
  EXPECT_GE(remaining(before.Out) - remaining(after.Out), 1000u);
}

// The second set of "One" supersedes its first record, and "Two" is written and then deleted,
// which gives one record of each kind and none broken.
TEST_F(CliTest, CheckCountsRecordsAndDrawsTheStore) {
  CreateImage();
  Ok({"set", "image.img", "One", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01"});
  Ok({"set", "image.img", "One", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "02"});
  Ok({"set", "image.img", "Two", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "03"});
  Ok({"delete", "image.img", "Two", "--guid", kVendor});
  const RunResult check = Ok({"check", "image.img"});
  // The blank after the figure is part of the search, so that "1 " does not match a count such as
  // 10 or 12.
  EXPECT_NE(check.Out.find("records superseded: 1 "), std::string::npos) << check.Out;
  EXPECT_NE(check.Out.find("records deleted: 1 "), std::string::npos) << check.Out;
  EXPECT_NE(check.Out.find("records broken: 0 "), std::string::npos) << check.Out;
  EXPECT_NE(check.Out.find("free space after a reclaim:"), std::string::npos);
  EXPECT_NE(check.Out.find("state in use"), std::string::npos);
  EXPECT_NE(check.Out.find("occupancy"), std::string::npos);
  EXPECT_NE(check.Out.find('#'), std::string::npos);
}

TEST_F(CliTest, ReclaimsMoveTheStoreBetweenAreasAcrossReboots) {
  // Both layouts get the same load. The second pass creates image.img over the one the first pass
  // left, hence --force.
  for (const bool single : {false, true}) {
    std::vector<std::string> create = {"create", "image.img", "--size", "8K", "--force"};
    if (single) create.push_back("--single-area");
    Ok(create);
    // Each value is 1500 bytes: the 8 KiB store must be reclaimed several times.
    for (int i = 1; i <= 12; ++i) {
      // Room for two hex digits and the terminating NUL; i stays at 12 or below, so "%02x" never
      // needs more.
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02x", i);
      std::string hex;
      for (int k = 0; k < 1500; ++k) hex += byte;
      Ok({"set", "image.img", "Fill", "--guid", kVendor, "--attrs", "NV,BS", "--hex", hex});
    }
    const std::string value = Ok({"get", "image.img", "Fill", "--guid", kVendor, "--hex"}).Out;
    // 1500 bytes print as 3000 hex digits, and the newline makes 3001. The value must be that of
    // the last round, 12 = 0x0c, which shows that no reclaim brought back an older copy.
    EXPECT_EQ(value.size(), 3001u);
    EXPECT_EQ(value.substr(0, 4), "0c0c");
    const RunResult check = Ok({"check", "image.img"});
    // "HwErrRecSupport", "Fill" and the factory "VendorKeysNv" and "DeploymentModeNv".
    EXPECT_NE(check.Out.find("variables live: 4"), std::string::npos) << check.Out;
    // Only the two-area image is asked for this state; the single-area pass leaves it unchecked.
    if (!single) {
      EXPECT_NE(check.Out.find("superseded (stored 0xE0)"), std::string::npos) << check.Out;
    }
  }
}

TEST_F(CliTest, DefaultsFileServesItsVariables) {
  WriteFile(Path("defaults.json"), R"({"version": 2, "variables": [
    {"name": "Timeout", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 7, "data": "0500"}]})");
  // The defaults file must exist before the image is created from it. The command line names it
  // relative to the directory that Path() points into.
  CreateImage({"--defaults", "defaults.json"});
  // No --guid is given, so the tool has to arrive at the entry's GUID, the EFI global variable
  // GUID, by itself.
  EXPECT_EQ(Ok({"get", "image.img", "Timeout", "--hex"}).Out, "0500\n");
  const RunResult list = Ok({"list", "image.img", "--json"});
  EXPECT_NE(list.Out.find("\"store\": \"defaults\""), std::string::npos) << list.Out;
  // A value set later takes precedence over the default and survives a reboot.
  Ok({"set", "image.img", "Timeout", "--attrs", "NV,BS,RT", "--hex", "0a00"});
  EXPECT_EQ(Ok({"get", "image.img", "Timeout", "--hex"}).Out, "0a00\n");
}

}  // namespace
}  // namespace nvar::tool::test
