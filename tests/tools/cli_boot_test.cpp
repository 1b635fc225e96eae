// `nvar boot`: entries built with libefiboot read back by efibootmgr alike,
// every edit checked on the variables it writes, and bad input (a malformed
// load option, unknown numbers, bad values) refused with the image unchanged.
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

#include "tests/tools/cli_runner.h"
#include "tools/formats/edk2_store_layout.h"
#include "tools/text/guid_alias.h"

namespace nvar::tool::test {
namespace {

// Runs the boot command against real image files and checks its effect from the outside: listing
// text, raw variable bytes, JSON and what efibootmgr prints. A typical test creates an image, adds
// entries through Ok, then picks single lines out of the output with Line. Refusal checks take a
// snapshot of the image first and compare it byte for byte afterwards. The helpers before the
// tests build a small GPT disk whose partition GUID is the one below, so an entry read from the
// disk can be compared with one given by hand.
const char* kDisk = "0b2d1a9e-3a7f-4c55-9d5e-123456789abc";

// Stores the low Width bytes of V, lowest first: 8191 in 4 bytes becomes FF 1F 00 00. It
// overwrites in place and does not grow the vector, so At + Width must lie within it.
void Le(std::vector<uint8_t>& b, size_t At, uint64_t V, size_t Width) {
  for (size_t i = 0; i < Width; ++i) b[At + i] = static_cast<uint8_t>(V >> (8 * i));
}

// Copies the GUID in its in-memory form. On a little-endian host that is the mixed order GPT uses:
// a text starting c12a7328 is stored as 28 73 2A C1. Text has to parse, because the result is
// dereferenced directly.
void Guid(std::vector<uint8_t>& b, size_t At, const char* Text) {
  const EFI_GUID g = *ParseGuidArgument(Text);
  std::memcpy(b.data() + At, &g, sizeof g);
}

// A disk image of 4 MiB with a protective MBR and a GPT (primary and
// backup) holding one EFI system partition: unique GUID kDisk, LBAs 2048 to
// 2048 + 4095.
void WriteGptDisk(const std::string& Path) {
  constexpr size_t kLbas = 8192, kSector = 512;
  std::vector<uint8_t> d(kLbas * kSector, 0);
  d[446 + 4] = 0xEE;  // protective MBR entry, type EE, from LBA 1 to the end
  Le(d, 446 + 8, 1, 4);
  // The entry's sector count: 8191, the whole disk except the MBR sector itself.
  Le(d, 446 + 12, kLbas - 1, 4);
  d[510] = 0x55;
  d[511] = 0xAA;
  // 128 entries of 128 bytes are 16384 bytes, or 32 sectors. The LBA numbers used below follow
  // from that size.
  std::vector<uint8_t> entries(128 * 128, 0);
  Guid(entries, 0, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b");
  Guid(entries, 16, kDisk);
  Le(entries, 32, 2048, 8);
  // GPT stores the last LBA inclusively, so 2048 to 6143 is 4096 sectors, which the listing shows
  // as 0x1000.
  Le(entries, 40, 2048 + 4095, 8);
  // Builds one 92-byte GPT header. The primary and the backup differ in their own LBA, the other's
  // LBA and where their entry array starts, so both checksums are worked out anew for each copy.
  const auto header = [&](uint64_t Mine, uint64_t Other, uint64_t EntriesLba) {
    std::vector<uint8_t> h(92, 0);
    std::memcpy(h.data(), "EFI PART", 8);
    Le(h, 8, 0x10000, 4);
    Le(h, 12, 92, 4);
    Le(h, 24, Mine, 8);
    Le(h, 32, Other, 8);
    // First usable LBA: the MBR, the header and 32 sectors of entries occupy 0 to 33.
    Le(h, 40, 34, 8);
    // Last usable LBA, 8158: the backup entries begin right behind it at 8159.
    Le(h, 48, kLbas - 34, 8);
    Guid(h, 56, "5e1f3a2b-0c4d-4e6f-8a9b-0c1d2e3f4a5b");
    Le(h, 72, EntriesLba, 8);
    Le(h, 80, 128, 4);
    Le(h, 84, 128, 4);
    Le(h, 88, edk2::Crc32(entries.data(), entries.size()), 4);
    // Must stay the last field written. The checksum covers the whole header with its own field
    // still zero, and it includes the entry array's checksum stored just before.
    Le(h, 16, edk2::Crc32(h.data(), h.size()), 4);
    return h;
  };
  const auto put = [&](size_t Lba, const std::vector<uint8_t>& Bytes) {
    std::copy(Bytes.begin(), Bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(Lba * kSector));
  };
  // The backup mirrors the primary: entries at LBA 8159 to 8190, then the header in the last
  // sector, 8191.
  put(1, header(1, kLbas - 1, 2));
  put(2, entries);
  put(kLbas - 33, entries);
  put(kLbas - 1, header(kLbas - 1, 1, kLbas - 33));
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // command opens it.
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// Returns the text from the first occurrence of Start up to the newline, or to the end of Text if
// none follows. A missing Start gives an empty string, which then fails the caller's comparison.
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
  // Without partition options the device path is just the File part, with no HD node before it.
  Ok({"boot", "add", "image.img", "--label", "kernel", "--loader", "\\vmlinuz", "--args", "root=/dev/sda2 quiet",
      "--inactive"});
  Ok({"boot", "timeout", "image.img", "4"});
  Ok({"boot", "next", "image.img", "0"});
  const RunResult list = Ok({"boot", "image.img"});
  // Boot0001 comes first although it was added last: a new entry goes to the front of BootOrder.
  EXPECT_NE(list.Out.find("BootNext: 0000\nTimeout: 4 seconds\nBootOrder: 0001,0000\n"), std::string::npos) << list.Out;
  const std::string debian = Line(list.Out, "Boot0000");
  // The start and size are printed in hex sectors: 2048 is 0x800 and 1048576 is 0x100000.
  EXPECT_EQ(debian, std::string("Boot0000* debian\tHD(1,GPT,") + kDisk + ",0x800,0x100000)/File(\\EFI\\debian\\shimx64.efi)");
  EXPECT_EQ(Line(list.Out, "Boot0001"), "Boot0001  kernel\tFile(\\vmlinuz) root=/dev/sda2 quiet");

  // efibootmgr reads the same entry and prints the same device path.
  Ok({"export", "image.img", "--efivarfs", "vars"});
  // EFIVARFS_PATH makes efibootmgr read the exported directory instead of the running machine's
  // variables.
  const RunResult v = RunProgram({"efibootmgr", "-v"}, dir_, {{"EFIVARFS_PATH", Path("vars") + "/"}});
  ASSERT_EQ(v.Status, 0) << v.Err;
  EXPECT_EQ(Line(v.Out, "Boot0000"), debian) << v.Out;
  // Compares only up to the file path, so the test does not depend on how efibootmgr prints the
  // arguments.
  EXPECT_NE(Line(v.Out, "Boot0001").find("Boot0001  kernel\tFile(\\vmlinuz)"), std::string::npos) << v.Out;
}

TEST_F(CliTest, BootEditsWriteTheBootVariables) {
  CreateImage();
  Ok({"boot", "add", "image.img", "--label", "a", "--loader", "\\a.efi"});
  Ok({"boot", "add", "image.img", "--label", "b", "--loader", "\\b.efi"});
  auto hex = [&](const char* name) { return Ok({"get", "image.img", name, "--hex"}).Out; };
  // BootOrder is an array of little-endian 16-bit numbers: 0100 0000 is Boot0001, then Boot0000.
  EXPECT_EQ(hex("BootOrder"), "01000000\n");
  Ok({"boot", "order", "image.img", "0,1"});
  EXPECT_EQ(hex("BootOrder"), "00000100\n");
  Ok({"boot", "next", "image.img", "1"});
  EXPECT_EQ(hex("BootNext"), "0100\n");
  Ok({"boot", "next", "image.img", "none"});
  // Status 1 means the variable is absent: "none" deletes BootNext rather than storing an empty
  // value.
  EXPECT_EQ(Nvar({"get", "image.img", "BootNext"}).Status, 1);
  Ok({"boot", "timeout", "image.img", "0x10"});
  EXPECT_EQ(hex("Timeout"), "1000\n");
  Ok({"boot", "inactive", "image.img", "0001"});
  // The first four bytes of a load option are its attributes, and bit 0 marks it active.
  EXPECT_EQ(hex("Boot0001").substr(0, 8), "00000000");
  Ok({"boot", "active", "image.img", "1"});
  EXPECT_EQ(hex("Boot0001").substr(0, 8), "01000000");
  // Points BootNext at the entry again, so that the delete below has a reference to clear as well
  // as its place in BootOrder.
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
  // Taken after the malformed entry is stored, so the comparison at the end covers only the
  // refused edits.
  const auto image = ReadFile(Path("image.img"));
  const RunResult list = Ok({"boot", "image.img"});
  EXPECT_NE(list.Out.find("Boot0003  (not a well-formed load option, 5 bytes)"), std::string::npos) << list.Out;
  // Boot0003 exists but cannot be decoded; 7, 5 and 9 name no entry; "0,0" repeats one; 70000 does
  // not fit in 16 bits. The last two give a partition extent without a disk GUID, and an alias
  // where a disk GUID belongs.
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

// --disk reads the partition from the disk's GPT: the entry is the one
// the partition's GUID and extent give by hand. A disk without a GPT or
// without the partition is refused.
TEST_F(CliTest, BootAddReadsThePartitionFromTheDisk) {
  CreateImage();
  WriteGptDisk(Path("disk.img"));
  // One MiB of zero bytes, so there is no GPT signature to find.
  WriteFile(Path("blank.img"), std::string(1 << 20, '\0'));
  const RunResult added = Ok({"boot", "add", "image.img", "--disk", "disk.img", "--part", "1", "--loader",
                              "\\EFI\\debian\\shimx64.efi", "--label", "debian"});
  EXPECT_NE(added.Out.find(std::string("Boot0000 added: debian\tHD(1,GPT,") + kDisk + ",0x800,0x1000)"),
            std::string::npos) << added.Out;
  Ok({"boot", "add", "image.img", "--disk-guid", kDisk, "--part-start", "2048", "--part-size", "4096", "--loader",
      "\\EFI\\debian\\shimx64.efi", "--label", "debian"});
  // Comparing the raw variables covers attributes, label and device path together. The entry given
  // by hand names no partition number, so this also shows that it defaults to 1.
  EXPECT_EQ(Ok({"get", "image.img", "Boot0000", "--hex"}).Out, Ok({"get", "image.img", "Boot0001", "--hex"}).Out);
  const auto image = ReadFile(Path("image.img"));
  for (const auto& [disk, part, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"blank.img", "1", "holds no partition table"},
           {"disk.img", "2", "has no partition 2"},
           {"missing.img", "1", "cannot be read"}}) {
    const RunResult r = Nvar({"boot", "add", "image.img", "--disk", disk, "--part", part, "--loader", "\\a.efi",
                              "--label", "x"});
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(message), std::string::npos) << r.Err;
  }
  // The disk and the disk GUID are two sources for the same partition, so giving both is refused.
  EXPECT_EQ(Nvar({"boot", "add", "image.img", "--disk", "disk.img", "--disk-guid", kDisk, "--loader", "\\a.efi",
                  "--label", "x"}).Status, 2);
  EXPECT_EQ(ReadFile(Path("image.img")), image);
}

// An HTTP-boot entry, and edits in place: each prints what it changed, the
// rest of the entry stays, and efibootmgr reads the result alike.
TEST_F(CliTest, BootUriEntriesAndEditsInPlace) {
  CreateImage();
  Ok({"boot", "add", "image.img", "--uri", "http://boot.example/shimx64.efi", "--label", "net"});
  Ok({"boot", "add", "image.img", "--disk-guid", kDisk, "--part-start", "2048", "--part-size", "4096", "--loader",
      "\\EFI\\a.efi", "--label", "disk", "--args", "quiet"});
  const std::string hd = std::string("HD(1,GPT,") + kDisk + ",0x800,0x1000)";
  struct Case {
    std::vector<std::string> Args;
    std::string Printed;  // the first line the edit prints
    std::string Listed;   // Boot0001's line afterwards
  };
  // The order matters: every edit works on what the one before left in Boot0001, so Listed carries
  // the earlier changes along. The last case repeats --inactive on an entry that is already
  // inactive.
  const Case cases[] = {
      {{"--label", "x\u20ac\u4e2d"}, "Boot0001: label \"x\u20ac\u4e2d\" (was \"disk\")",
       "Boot0001* x\u20ac\u4e2d\t" + hd + "/File(\\EFI\\a.efi) quiet"},
      {{"--loader", "\\EFI\\b.efi"}, "Boot0001: device path " + hd + "/File(\\EFI\\b.efi) (was ",
       "Boot0001* x\u20ac\u4e2d\t" + hd + "/File(\\EFI\\b.efi) quiet"},
      {{"--args", "root=/dev/sda2"}, "Boot0001: arguments \"root=/dev/sda2\" (was \"quiet\")",
       "Boot0001* x\u20ac\u4e2d\t" + hd + "/File(\\EFI\\b.efi) root=/dev/sda2"},
      {{"--args", "", "--inactive"}, "Boot0001: arguments none (was \"root=/dev/sda2\")",
       "Boot0001  x\u20ac\u4e2d\t" + hd + "/File(\\EFI\\b.efi)"},
      {{"--inactive"}, "Boot0001: nothing to change", "Boot0001  x\u20ac\u4e2d\t" + hd + "/File(\\EFI\\b.efi)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"boot", "edit", "image.img", "1"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const RunResult r = Ok(args);
    // Compares only the beginning of the output, since an edit may print more, such as the rest of
    // the old device path.
    EXPECT_EQ(r.Out.substr(0, c.Printed.size()), c.Printed) << r.Out;
    EXPECT_EQ(Line(Ok({"boot", "image.img"}).Out, "Boot0001"), c.Listed);
  }
  Ok({"export", "image.img", "--efivarfs", "vars"});
  const RunResult v = RunProgram({"efibootmgr", "-v"}, dir_, {{"EFIVARFS_PATH", Path("vars") + "/"}});
  // The edits all went to Boot0001, so the URI entry has to read as it was added.
  EXPECT_EQ(Line(v.Out, "Boot0000"), "Boot0000* net\tUri(http://boot.example/shimx64.efi)") << v.Out;
  EXPECT_EQ(Line(v.Out, "Boot0001"), "Boot0001  x\u20ac\u4e2d\t" + hd + "/File(\\EFI\\b.efi)") << v.Out;

  const auto image = ReadFile(Path("image.img"));
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {"boot", "edit", "image.img", "0", "--loader", "\\x.efi"},  // a URI entry has no file path
           {"boot", "edit", "image.img", "7", "--label", "x"},
           {"boot", "edit", "image.img", "1", "--label", ""},
           {"boot", "edit", "image.img", "1", "--active", "--inactive"},
           {"boot", "add", "image.img", "--uri", "http://a b", "--label", "x"},
           {"boot", "add", "image.img", "--uri", "http://a", "--loader", "\\a.efi", "--label", "x"}}) {
    EXPECT_EQ(Nvar(refused).Status, 2) << refused[1] << " " << refused.back();
  }
  EXPECT_EQ(ReadFile(Path("image.img")), image);
}

TEST_F(CliTest, BootJsonDecodesEveryEntry) {
  CreateImage();
  Ok({"boot", "add", "image.img", "--label", "a\u20ac", "--loader", "\\a.efi", "--args", "quiet"});
  Ok({"boot", "add", "image.img", "--uri", "http://b", "--label", "b", "--inactive"});
  Ok({"set", "image.img", "Boot0003", "--attrs", "NV,BS,RT", "--hex", "01000000ff"});
  Ok({"boot", "timeout", "image.img", "3"});
  const auto doc = nlohmann::json::parse(Ok({"boot", "image.img", "--json"}).Out);
  // Only entries made by "boot add" are in the order; Boot0003 was written as a plain variable and
  // is not.
  EXPECT_EQ(doc["BootOrder"], nlohmann::json({"0001", "0000"}));
  EXPECT_EQ(doc["Timeout"], 3);
  // An unset BootNext is present as null, so a reader of the JSON can rely on the key.
  EXPECT_TRUE(doc["BootNext"].is_null());
  // An assertion that stops the test, because the lines below index into the array. The count
  // includes Boot0003, which BootOrder does not name.
  ASSERT_EQ(doc["entries"].size(), 3u);
  // Entries are sorted by number, not by boot order: 0000 is first here although BootOrder starts
  // with 0001.
  const auto& a = doc["entries"][0];
  EXPECT_EQ(a["number"], "0000");
  EXPECT_EQ(a["active"], true);
  EXPECT_EQ(a["label"], "a\u20ac");
  EXPECT_EQ(a["device_path"], "File(\\a.efi)");
  EXPECT_EQ(a["arguments"], "quiet");
  EXPECT_EQ(doc["entries"][1]["active"], false);
  EXPECT_EQ(doc["entries"][1]["device_path"], "Uri(http://b)");
  EXPECT_TRUE(doc["entries"][1]["arguments"].is_null());
  EXPECT_EQ(doc["entries"][2]["well_formed"], false);
  EXPECT_EQ(doc["entries"][2]["size"], 5);
  // "boot list" and plain "boot" have to give the same document.
  EXPECT_EQ(nlohmann::json::parse(Ok({"boot", "list", "image.img", "--json"}).Out), doc);
}

}  // namespace
}  // namespace nvar::tool::test
