// Nothing a user does loses data: the export directory's hostile entries,
// names at the file-name limit, names UTF-8 cannot carry, inputs of any
// size, a killed writer's leftovers, and the owner of a replaced image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/tools/cli_runner.h"
#include "tests/tools/surrogate_names_image.h"

namespace nvar::tool::test {
namespace {

namespace fs = std::filesystem;

const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const std::string kVendor = "12345678-1234-5678-9abc-def012345678";

std::string Text(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

std::set<std::string> Entries(const std::string& Dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(Dir)) out.insert(e.path().filename().string());
  return out;
}

class DataSafety : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    CreateImage();
    Ok({"set", "image.img", "Timeout", "--attrs", "NV,BS,RT", "--u16", "5"});
    Ok({"set", "image.img", "Lang", "--guid", kVendor, "--attrs", "NV,BS,RT", "--string", "en"});
    Ok({"set", "image.img", "Kept", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "0102"});
  }
  // The file of a variable: Timeout and SecureBoot are global, the test's
  // own variables are the vendor's.
  static std::string File(const std::string& Name) {
    return Name + "-" + (Name == "Timeout" || Name == "SecureBoot" ? kGlobal : kVendor);
  }
};

// A link, directory or FIFO under a variable's file name is refused, named
// and left alone, and its target is untouched; every other file of the
// export is written and a stale regular file still goes. The issue's case
// is the first: a link named like "Timeout" pointing at the image.
TEST_F(DataSafety, ExportEfivarfsTouchesOnlyItsOwnRegularFiles) {
  const std::vector<uint8_t> image = ReadFile(Path("image.img"));
  WriteFile(Path("victim"), "precious");
  fs::create_directory(Path("vars"));
  fs::create_symlink(Path("image.img"), Path("vars/" + File("Timeout")));
  fs::create_directory(Path("vars/" + File("Lang")));
  ASSERT_EQ(mkfifo(Path("vars/" + File("Kept")).c_str(), 0644), 0);
  // Named like variables that are gone: a link to a file of this user's and
  // a regular file left by an earlier export.
  fs::create_symlink(Path("victim"), Path("vars/" + File("Gone")));
  WriteFile(Path("vars/" + File("Stale")), std::string("\x07\0\0\0\x01", 5));

  const RunResult r = Nvar({"export", "image.img", "--efivarfs", "vars"});
  EXPECT_EQ(r.Status, 4) << r.Err;
  for (const char* name : {"Timeout", "Lang", "Kept"}) {
    EXPECT_NE(r.Err.find("vars/" + File(name) + ": is a"), std::string::npos) << name << "\n" << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), image) << "the export wrote through the link";
  EXPECT_EQ(Text(ReadFile(Path("victim"))), "precious");
  EXPECT_TRUE(fs::is_symlink(Path("vars/" + File("Timeout"))));
  EXPECT_TRUE(fs::is_symlink(Path("vars/" + File("Gone"))));
  EXPECT_TRUE(fs::is_directory(Path("vars/" + File("Lang"))));
  EXPECT_TRUE(fs::is_fifo(Path("vars/" + File("Kept"))));
  EXPECT_FALSE(fs::exists(Path("vars/" + File("Stale")))) << "the rest of the export did not complete";
  // The variables the factory state holds are all written: nothing but the
  // planted entries and the variable files are there, no temporaries.
  for (const std::string& e : Entries(Path("vars"))) EXPECT_NE(e[0], '.') << e;
  EXPECT_TRUE(fs::is_regular_file(Path("vars/" + File("SecureBoot"))));
}

// Every other output refuses a link, a device or a FIFO at its path instead
// of writing through it; the image itself (named by a link) still follows.
TEST_F(DataSafety, OutputsNeverWriteThroughALink) {
  WriteFile(Path("victim"), "precious");
  fs::create_symlink(Path("victim"), Path("out.bin"));
  fs::create_symlink(Path("victim"), Path("out.json"));
  fs::create_symlink(Path("victim"), Path("out.fd"));
  ASSERT_EQ(mkfifo(Path("fifo.json").c_str(), 0644), 0);
  const std::vector<std::vector<std::string>> cases = {
      {"get", "image.img", "Timeout", "--out", "out.bin"},
      {"export", "image.img", "out.json"},
      {"export", "image.img", "--edk2", "out.fd"},
      {"export", "image.img", "fifo.json"},
  };
  for (const auto& args : cases) {
    const RunResult r = Nvar(args);
    EXPECT_EQ(r.Status, 4) << args.back() << "\n" << r.Err;
    EXPECT_NE(r.Err.find("it was left as it is"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(Text(ReadFile(Path("victim"))), "precious");
  EXPECT_TRUE(fs::is_fifo(Path("fifo.json")));
  fs::create_symlink(Path("image.img"), Path("link.img"));
  Ok({"set", "link.img", "Timeout", "--u16", "9"});
  EXPECT_TRUE(fs::is_symlink(Path("link.img")));
  EXPECT_EQ(Ok({"get", "image.img", "Timeout", "--hex"}).Out, "0900\n");
}

// An import reads only regular files: a link or FIFO under a variable's
// name refuses the import (nothing is written), without blocking on it.
TEST_F(DataSafety, ImportEfivarfsReadsNoLink) {
  WriteFile(Path("secret"), std::string("\x07\0\0\0secret", 10));
  const std::vector<uint8_t> image = ReadFile(Path("image.img"));
  for (const bool fifo : {false, true}) {
    const std::string dir = fifo ? "fifo" : "link";
    fs::create_directory(Path(dir));
    WriteFile(Path(dir + "/" + File("Lang")), std::string("\x07\0\0\0fr", 6));
    if (fifo) {
      ASSERT_EQ(mkfifo(Path(dir + "/" + File("Stolen")).c_str(), 0644), 0);
    } else {
      fs::create_symlink(Path("secret"), Path(dir + "/" + File("Stolen")));
    }
    const RunResult r = Nvar({"import", "image.img", "--efivarfs", dir});
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(File("Stolen") + ": is a"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(Path("image.img")), image);
  }
}

// The temporary name of a file whose name fits always fits; a name whose
// file cannot exist at all is reported and the rest of the export is done.
TEST_F(DataSafety, NamesUpToTheFileNameLimitAreExported) {
  // "Name-" + 36-character GUID: 215 characters make 252 bytes (the issue's
  // case), 218 make 255, the longest file name; 219 make one too long.
  for (const size_t length : {215, 218, 219}) {
    Ok({"set", "image.img", std::string(length, 'L'), "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "01"});
  }
  fs::create_directory(Path("vars"));
  WriteFile(Path("vars/" + File("Stale")), std::string("\x07\0\0\0\x01", 5));
  const RunResult r = Nvar({"export", "image.img", "--efivarfs", "vars"});
  EXPECT_EQ(r.Status, 4) << r.Err;
  EXPECT_NE(r.Err.find(File(std::string(219, 'L'))), std::string::npos) << r.Err;
  for (const size_t length : {215, 218}) {
    EXPECT_EQ(ReadFile(Path("vars/" + File(std::string(length, 'L')))), (std::vector<uint8_t>{7, 0, 0, 0, 1}))
        << length;
  }
  EXPECT_TRUE(fs::exists(Path("vars/" + File("Timeout"))));
  EXPECT_FALSE(fs::exists(Path("vars/" + File("Stale"))));
}

// Three names that differ only in a lone surrogate or U+FFFD (built byte by
// byte): JSON carries all three through an export and an import, efivarfs
// writes the one UTF-8 can carry and names the other two.
class SurrogateNames : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    WriteFile(Path("image.img"), Text(SurrogateNamesImage()));
  }
};

TEST_F(SurrogateNames, AreNeverMerged) {
  // The three entries as JSON writes them, the escapes exactly.
  const std::vector<std::string> entries = {
      R"("data": "00",
      "guid": "11223344-5566-7788-99aa-bbccddeef001",
      "name": "Ab\uD800")",
      R"("data": "00",
      "guid": "11223344-5566-7788-99aa-bbccddeef001",
      "name": "Ab\uDC00")",
      "\"data\": \"fd\",\n      \"guid\": \"11223344-5566-7788-99aa-bbccddeef001\",\n      \"name\": \"Ab\xEF\xBF\xBD\""};
  Ok({"export", "image.img", "vars.json"});
  const std::string text = Text(ReadFile(Path("vars.json")));
  for (const std::string& e : entries) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;

  Ok({"create", "copy.img"});
  // The export holds the boot's volatile state too, which the copy's
  // firmware keeps to itself (SetupMode is refused): only the names count.
  const RunResult imported = Nvar({"import", "copy.img", "vars.json"});
  EXPECT_EQ(imported.Err.find("\"Ab"), std::string::npos) << imported.Err;
  const std::string again = Ok({"export", "copy.img", "-"}).Out;
  for (const std::string& e : entries) EXPECT_NE(again.find(e), std::string::npos) << e << "\n" << again;
  EXPECT_NE(Ok({"list", "copy.img"}).Out.find("Ab\\uDC00 "), std::string::npos) << "list shows each name apart";
  EXPECT_NE(Ok({"list", "copy.img", "--json"}).Out.find("\"name\": \"Ab\\uD800\""), std::string::npos);

  const RunResult dir = Ok({"export", "image.img", "--efivarfs", "vars"});
  EXPECT_NE(dir.Err.find("\"Ab\\uD800\" holds a UTF-16 surrogate"), std::string::npos) << dir.Err;
  EXPECT_NE(dir.Err.find("\"Ab\\uDC00\" holds a UTF-16 surrogate"), std::string::npos) << dir.Err;
  EXPECT_EQ(ReadFile(Path("vars/Ab\xEF\xBF\xBD-11223344-5566-7788-99aa-bbccddeef001")),
            (std::vector<uint8_t>{7, 0, 0, 0, 0xFD}));
}

// An import never counts as imported an entry a later one replaced.
TEST_F(DataSafety, ImportCountsNoReplacedEntry) {
  WriteFile(Path("twice.json"),
            R"({"version": 2, "variables": [
                 {"name": "Twice", "guid": ")" + kVendor + R"(", "attr": 7, "data": "01"},
                 {"name": "Twice", "guid": ")" + kVendor.substr(0, 19) + "9ABC" + kVendor.substr(23) +
                R"(", "attr": 7, "data": "02"}]})");
  const RunResult r = Nvar({"import", "image.img", "twice.json"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Out.find("imported 1 of 2"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("\"Twice\" (" + kVendor + "): given again later"), std::string::npos) << r.Err;
  EXPECT_EQ(Ok({"get", "image.img", "Twice", "--guid", kVendor, "--hex"}).Out, "02\n");
}

// Each input is read up to its limit and one byte more, then refused, in
// bounded time and memory: sparse files of gigabytes, an endless device.
TEST_F(DataSafety, InputsAreBounded) {
  for (const auto& [file, size] : {std::pair<const char*, const char*>{"value.bin", "2G"},
                                   {"value-65536.bin", "65536"},
                                   {"big.json", "65M"},
                                   {"big.img", "300M"}}) {
    ASSERT_EQ(RunProgram({"truncate", "-s", size, file}, dir_).Status, 0);
  }
  // qcow2 files (qemu-img creates them): a disk of a terabyte, and one whose
  // content would come from another file of the user's.
  const bool qemuImg = RunProgram({"sh", "-c", "command -v qemu-img"}, dir_).Status == 0;
  if (qemuImg) {
    WriteFile(Path("secret.fd"), std::string(4096, 's'));
    ASSERT_EQ(RunProgram({"qemu-img", "create", "-q", "-f", "qcow2", "huge.qcow2", "1T"}, dir_).Status, 0);
    ASSERT_EQ(RunProgram({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "secret.fd", "-F", "raw", "backed.qcow2"},
                         dir_).Status, 0);
  }
  const std::string huge(2 * 65536, 'a');
  WriteFile(Path("data.json"), R"({"version": 2, "variables": [{"name": "Big", "guid": ")" + kVendor +
                                   R"(", "attr": 7, "data": ")" + huge + "\"}]}");
  const std::vector<uint8_t> image = ReadFile(Path("image.img"));
  const std::string nvar = NVAR_TOOL_BINARY;
  struct Case {
    std::vector<std::string> Args;
    std::string Stdin;
    int Status;
    const char* Message;
  };
  const Case cases[] = {
      {{"set", "image.img", "Kept", "--guid", kVendor, "--file", "value.bin"}, "/dev/null", 2, "the largest value a variable can hold"},
      {{"set", "image.img", "Kept", "--guid", kVendor, "--file", "value-65536.bin"}, "/dev/null", 2, "(65535 bytes); refused"},
      {{"set", "image.img", "Kept", "--guid", kVendor, "--file", "-"}, Path("value.bin"), 2, "standard input: larger than"},
      {{"set", "image.img", "Kept", "--guid", kVendor, "--file", "/dev/zero"}, "/dev/null", 2, "/dev/zero: larger than"},
      {{"import", "image.img", "big.json"}, "/dev/null", 2, "big.json: larger than any store"},
      {{"import", "image.img", "-"}, "/dev/zero", 2, "standard input: larger than any store"},
      {{"import", "image.img", "data.json"}, "/dev/null", 2, "more than the 65535 a variable can hold"},
      {{"list", "big.img"}, "/dev/null", 3, "larger than the largest flash image nvar reads"},
      {{"check", "big.img"}, "/dev/null", 3, "larger than the largest flash image nvar reads"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (qemuImg) {
    all.push_back({{"import", "image.img", "huge.qcow2"}, "/dev/null", 2, "a disk of 1099511627776 bytes"});
    all.push_back({{"import", "image.img", "backed.qcow2"}, "/dev/null", 2, "names a backing file"});
  }
  for (const Case& c : all) {
    std::vector<std::string> argv = {"timeout", "60", nvar};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const RunResult r = RunProgram(argv, dir_, {}, c.Stdin);
    EXPECT_EQ(r.Status, c.Status) << c.Args[0] << " " << c.Args.back() << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), image);
}

// A writer killed between its temporary file and the rename leaves the
// temporary: the next command that takes the lock removes it, and only
// files of the tool's own pattern that this user owns.
TEST_F(DataSafety, StaleTemporariesGoWithTheNextLock) {
  const std::vector<std::string> stale = {".image.img.Ab12Cd", ".image.img.zzzzzz"};
  const std::vector<std::string> kept = {".image.img.Ab12C", ".image.img.Ab12Cd7", ".image.img.Ab-2Cd",
                                         ".other.img.Ab12Cd", "image.img.Ab12Cd"};
  for (const auto& f : stale) WriteFile(Path(f), std::string(4096, '\xff'));
  for (const auto& f : kept) WriteFile(Path(f), "x");
  // Another user's file of the pattern is not this command's to remove.
  std::string foreign;
  if (geteuid() == 0) {
    foreign = ".image.img.Foreig";
    WriteFile(Path(foreign), "x");
    ASSERT_EQ(chown(Path(foreign).c_str(), 65534, 65534), 0);
  }
  Ok({"list", "image.img"});
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(Path(f))) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(Path(f))) << f;
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::exists(Path(foreign)));
  }
}

// A written image keeps its mode, and its owner and group where the writer
// may give them (root: any user; others: a group they belong to).
TEST_F(DataSafety, WritingKeepsOwnerGroupAndMode) {
  ASSERT_EQ(chmod(Path("image.img").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("image.img").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(Path("image.img").c_str(), &before), 0);
  ino_t previous = before.st_ino;
  for (const char* value : {"6", "7"}) {
    Ok({"set", "image.img", "Timeout", "--u16", value});
    struct stat after {};
    ASSERT_EQ(stat(Path("image.img").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, previous) << "the image was not replaced";
    previous = after.st_ino;
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
  if (!root) GTEST_SKIP() << "owner kept for this user only; another user's needs root";
}

}  // namespace
}  // namespace nvar::tool::test
