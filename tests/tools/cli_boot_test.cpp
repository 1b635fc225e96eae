// `nvar boot`: entries built with libefiboot read back by efibootmgr alike,
// every edit checked on the variables it writes, and bad input (a malformed
// load option, unknown numbers, bad values) refused with the image unchanged.
#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

const char* kDisk = "0b2d1a9e-3a7f-4c55-9d5e-123456789abc";

// Returns the text from the first occurrence of Start up to the end of that line, or an empty
// string if Start does not occur, so a missing entry shows up as a failed comparison.
std::string Line(const std::string& Text, const std::string& Start) {
  const size_t at = Text.find(Start);
  if (at == std::string::npos) return {};
  return Text.substr(at, Text.find('\n', at) - at);
}

TEST_F(CliTest, BootAddListsAsEfibootmgrDoes) {
  CreateImage();
  const RunResult added = Ok({"boot", "add", "image.img", "--label", "debian", "--loader", "\\EFI\\debian\\shimx64.efi",
                              "--disk-guid", kDisk, "--partition", "1", "--part-start", "2048", "--part-size",
                              "1048576"});
  EXPECT_NE(added.Out.find("Boot0000 added"), std::string::npos) << added.Out;
  Ok({"boot", "add", "image.img", "--label", "kernel", "--loader", "\\vmlinuz", "--args", "root=/dev/sda2 quiet",
      "--inactive"});
  Ok({"boot", "timeout", "image.img", "4"});
  Ok({"boot", "next", "image.img", "0"});
  const RunResult list = Ok({"boot", "image.img"});
  // A new entry goes to the front of BootOrder, so 0001, added second, comes before 0000.
  EXPECT_NE(list.Out.find("BootNext: 0000\nTimeout: 4 seconds\nBootOrder: 0001,0000\n"), std::string::npos) << list.Out;
  const std::string debian = Line(list.Out, "Boot0000");
  // The partition range is given in decimal and printed in hex: 2048 is 0x800 and 1048576 is
  // 0x100000. The star marks an active entry; the inactive one below has a space in its place.
  EXPECT_EQ(debian, std::string("Boot0000* debian\tHD(1,GPT,") + kDisk + ",0x800,0x100000)/File(\\EFI\\debian\\shimx64.efi)");
  EXPECT_EQ(Line(list.Out, "Boot0001"), "Boot0001  kernel\tFile(\\vmlinuz) root=/dev/sda2 quiet");

  // efibootmgr reads the same entry and prints the same device path.
  Ok({"export", "image.img", "--efivarfs", "vars"});
  // EFIVARFS_PATH makes efibootmgr read the exported directory instead of the variables of the
  // machine the test runs on.
  const RunResult v = RunProgram({"efibootmgr", "-v"}, dir_, {{"EFIVARFS_PATH", Path("vars") + "/"}});
  ASSERT_EQ(v.Status, 0) << v.Err;
  EXPECT_EQ(Line(v.Out, "Boot0000"), debian) << v.Out;
  // The comparison for this entry ends with the device path and leaves out the loader arguments.
  EXPECT_NE(Line(v.Out, "Boot0001").find("Boot0001  kernel\tFile(\\vmlinuz)"), std::string::npos) << v.Out;
}

TEST_F(CliTest, BootEditsWriteTheBootVariables) {
  CreateImage();
  Ok({"boot", "add", "image.img", "--label", "a", "--loader", "\\a.efi"});
  Ok({"boot", "add", "image.img", "--label", "b", "--loader", "\\b.efi"});
  auto hex = [&](const char* name) { return Ok({"get", "image.img", name, "--hex"}).Out; };
  // BootOrder is a list of 16-bit little-endian numbers: 0100 is entry 1, 0000 is entry 0.
  EXPECT_EQ(hex("BootOrder"), "01000000\n");
  Ok({"boot", "order", "image.img", "0,1"});
  EXPECT_EQ(hex("BootOrder"), "00000100\n");
  Ok({"boot", "next", "image.img", "1"});
  EXPECT_EQ(hex("BootNext"), "0100\n");
  Ok({"boot", "next", "image.img", "none"});
  EXPECT_EQ(Nvar({"get", "image.img", "BootNext"}).Status, 1);
  Ok({"boot", "timeout", "image.img", "0x10"});
  // Timeout is 16 bits, little-endian: 0x10 is stored as the bytes 10 00.
  EXPECT_EQ(hex("Timeout"), "1000\n");
  Ok({"boot", "inactive", "image.img", "0001"});
  // A load option starts with its 32-bit attributes, the first 8 hex digits, where bit 0 means
  // active. The entry number is accepted with leading zeros or without.
  EXPECT_EQ(hex("Boot0001").substr(0, 8), "00000000");
  Ok({"boot", "active", "image.img", "1"});
  EXPECT_EQ(hex("Boot0001").substr(0, 8), "01000000");
  // Points BootNext at the entry about to be deleted. The delete then has three variables to deal
  // with: the entry itself, BootNext, which must go, and BootOrder, which must lose the number.
  Ok({"boot", "next", "image.img", "1"});
  Ok({"boot", "delete", "image.img", "1"});
  EXPECT_EQ(Nvar({"get", "image.img", "Boot0001"}).Status, 1);
  EXPECT_EQ(Nvar({"get", "image.img", "BootNext"}).Status, 1) << "BootNext named the deleted entry";
  EXPECT_EQ(hex("BootOrder"), "0000\n");
}

TEST_F(CliTest, BootRefusesBadInputAndLeavesTheImage) {
  CreateImage();
  Ok({"boot", "add", "image.img", "--label", "a", "--loader", "\\a.efi"});
  // A malformed load option: attributes and a path length that runs past the end.
  Ok({"set", "image.img", "Boot0003", "--attrs", "NV,BS,RT", "--hex", "01000000ff"});
  // Taken after the malformed entry is stored, so the final comparison covers that entry too.
  const auto image = ReadFile(Path("image.img"));
  // Listing must still succeed: one malformed entry is reported in its own line and does not stop
  // the command.
  const RunResult list = Ok({"boot", "image.img"});
  EXPECT_NE(list.Out.find("Boot0003  (not a well-formed load option, 5 bytes)"), std::string::npos) << list.Out;
  // In order: a malformed entry, a missing entry, an order naming a missing entry, a number given
  // twice, something that is not a number, 70000, which exceeds the 16-bit limit of 65535,
  // deleting a missing entry, an empty loader, a partition start without the disk it belongs to,
  // and a word where a disk GUID is required.
  const std::vector<std::vector<std::string>> refused = {
      {"boot", "active", "image.img", "3"},
      {"boot", "inactive", "image.img", "7"},
      {"boot", "order", "image.img", "0,5"},
      {"boot", "order", "image.img", "0,0"},
      {"boot", "next", "image.img", "zz"},
      {"boot", "timeout", "image.img", "70000"},
      {"boot", "delete", "image.img", "9"},
      {"boot", "add", "image.img", "--label", "x", "--loader", ""},
      {"boot", "add", "image.img", "--label", "x", "--loader", "\\x.efi", "--part-start", "1"},
      {"boot", "add", "image.img", "--label", "x", "--loader", "\\x.efi", "--disk-guid", "global", "--part-start",
       "1", "--part-size", "1"},
  };
  for (const auto& args : refused) {
    const RunResult r = Nvar(args);
    EXPECT_EQ(r.Status, 2) << args[1] << " " << args.back() << ": " << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), image) << "a refused boot edit changed the image";
}

}  // namespace
}  // namespace nvar::tool::test
