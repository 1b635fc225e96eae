// Everyday editing through the binary: typed values, kept attributes,
// standard streams, efivarfs round trips, refusals in words, and the
// warning when a write made the driver drop other variables.
#include <filesystem>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

// A plain C string, so wherever it is joined to a literal one side is wrapped in std::string
// first; two character pointers cannot be added.
const char* kVendor = "12345678-1234-5678-9abc-def012345678";

// Each accepted row overwrites the same variable, and reading it back as hex shows the byte order.
// Since "Typed" stays in the image between rows, the attributes must be the same in each set.
TEST_F(CliTest, TypedValuesAreLittleEndianAndChecked) {
  CreateImage();
  struct Case {
    std::vector<std::string> Value;
    std::string Hex;  // empty: refused as bad usage
  };
  // The number pairs straddle a type's limit: 255 fits --u8 and 256 does not, and 4294967295 is
  // the last --u32. 0x1234 is stored low byte first, as 34 12. "Ab" becomes 4100 6200 plus a
  // two-byte terminator, so an empty --utf16 string is still a value, 0000, and not a refused row.
  const Case cases[] = {
      {{"--u8", "255"}, "ff"},
      {{"--u8", "256"}, ""},
      {{"--u16", "0x1234"}, "3412"},
      {{"--u32", "4294967295"}, "ffffffff"},
      {{"--u32", "4294967296"}, ""},
      {{"--u64", "0x0102030405060708"}, "0807060504030201"},
      {{"--u16", "-1"}, ""},
      {{"--utf16", "Ab"}, "410062000000"},
      {{"--utf16", ""}, "0000"},
      {{"--bool", "true"}, "01"},
      {{"--bool", "off"}, "00"},
      {{"--bool", "maybe"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", "image.img", "Typed", "--guid", kVendor, "--attrs", "NV,BS,RT"};
    args.insert(args.end(), c.Value.begin(), c.Value.end());
    const RunResult r = Nvar(args);
    // A refused row has nothing of its own to read back: the variable still holds what the last
    // accepted row stored, so the get below would compare the wrong value.
    if (c.Hex.empty()) {
      EXPECT_EQ(r.Status, 2) << c.Value[0] << " " << c.Value[1];
      continue;
    }
    ASSERT_EQ(r.Status, 0) << c.Value[0] << " " << c.Value[1] << ": " << r.Err;
    EXPECT_EQ(Ok({"get", "image.img", "Typed", "--guid", kVendor, "--hex"}).Out, c.Hex + "\n") << c.Value[0];
  }
  // Two value options in one command are bad usage even though each is valid alone. The attributes
  // are given as a number here: 7 is NV (1), BS (2) and RT (4).
  EXPECT_EQ(Nvar({"set", "image.img", "Two", "--guid", kVendor, "--attrs", "7", "--u8", "1", "--u16", "1"}).Status, 2);
}

TEST_F(CliTest, SetKeepsAttributesAndExplainsAChange) {
  CreateImage();
  Ok({"set", "image.img", "Kept", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01"});
  // No --attrs from here on: the set has to take NV,BS from the stored variable, which the get
  // below confirms. The append does the same and puts 03 after 02.
  Ok({"set", "image.img", "Kept", "--guid", kVendor, "--hex", "02"});
  const RunResult shown = Ok({"get", "image.img", "Kept", "--guid", kVendor});
  EXPECT_NE(shown.Out.find("attributes: NV,BS (0x3)"), std::string::npos) << shown.Out;
  Ok({"set", "image.img", "Kept", "--guid", kVendor, "--append", "--hex", "03"});
  EXPECT_EQ(Ok({"get", "image.img", "Kept", "--guid", kVendor, "--hex"}).Out, "0203\n");

  // Taken after the last set that succeeds, so one comparison at the end covers both refusals.
  // They differ in status: 1 when the variable services reject the change, 2 when the command
  // itself lacks something.
  const auto before = ReadFile(Path("image.img"));
  const RunResult changed = Nvar({"set", "image.img", "Kept", "--guid", kVendor, "--attrs", "BS", "--hex", "04"});
  EXPECT_EQ(changed.Status, 1);
  EXPECT_NE(changed.Err.find("EFI_INVALID_PARAMETER: the variable exists with attributes NV,BS"), std::string::npos)
      << changed.Err;
  EXPECT_NE(changed.Err.find("never moves between the volatile and the non-volatile store"), std::string::npos);
  const RunResult unknown = Nvar({"set", "image.img", "Missing", "--guid", kVendor, "--hex", "01"});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_NE(unknown.Err.find("a new variable needs --attrs"), std::string::npos) << unknown.Err;
  EXPECT_EQ(ReadFile(Path("image.img")), before) << "a refused set changed the image";
}

TEST_F(CliTest, DashIsStandardInputAndOutput) {
  CreateImage();
  // The length is passed because the value starts with a zero byte; without it the string would
  // end there and the file would be empty.
  WriteFile(Path("in.bin"), std::string("\x00\x01\xfe", 3));
  // Run directly rather than through Nvar, since the last argument of RunProgram names the file
  // that becomes standard input.
  const RunResult set = RunProgram({NVAR_TOOL_BINARY, "set", "image.img", "Piped", "--guid", kVendor, "--attrs",
                                    "NV,BS,RT", "--file", "-"},
                                   dir_, {}, Path("in.bin"));
  ASSERT_EQ(set.Status, 0) << set.Err;
  // The raw bytes come back with no newline added, unlike the --hex output below.
  EXPECT_EQ(Ok({"get", "image.img", "Piped", "--guid", kVendor, "--out", "-"}).Out, std::string("\x00\x01\xfe", 3));

  const RunResult exported = Ok({"export", "image.img", "-"});
  // rfind with position 0 matches only at the very start, so a message printed ahead of the JSON
  // fails here.
  EXPECT_EQ(exported.Out.rfind("{", 0), 0u) << "the JSON goes to standard output alone";
  WriteFile(Path("vars.json"), exported.Out);
  Ok({"create", "copy.img"});
  const RunResult imported =
      RunProgram({NVAR_TOOL_BINARY, "import", "copy.img", "-"}, dir_, {}, Path("vars.json"));
  ASSERT_EQ(imported.Status, 0) << imported.Err;
  EXPECT_EQ(Ok({"get", "copy.img", "Piped", "--guid", kVendor, "--hex"}).Out, "0001fe\n");
}

TEST_F(CliTest, EfivarfsExportPrunesAndImportReadsItBack) {
  CreateImage();
  Ok({"set", "image.img", "Stays", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "0102"});
  Ok({"set", "image.img", "Goes", "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", "03"});
  Ok({"export", "image.img", "--efivarfs", "dir"});
  const std::string goes = Path(std::string("dir/Goes-") + kVendor);
  // Asserted so that its absence after the second export proves a removal and not a file that was
  // never written.
  ASSERT_TRUE(std::filesystem::exists(goes));
  // Files that are not variable files of the format are never removed.
  WriteFile(Path("dir/notes.txt"), "mine");
  // The name fits the Name-GUID form but two bytes cannot hold the attributes, while notes.txt
  // already fails on its name. Pruning has to pass over both.
  WriteFile(Path(std::string("dir/Short-") + kVendor), "ab");
  Ok({"delete", "image.img", "Goes", "--guid", kVendor});
  const RunResult again = Ok({"export", "image.img", "--efivarfs", "dir"});
  EXPECT_NE(again.Out.find("1 files of variables that are gone removed"), std::string::npos) << again.Out;
  EXPECT_FALSE(std::filesystem::exists(goes));
  EXPECT_TRUE(std::filesystem::exists(Path("dir/notes.txt")));
  EXPECT_TRUE(std::filesystem::exists(Path(std::string("dir/Short-") + kVendor)));

  // A file named like a variable but shorter than its attributes is bad
  // input: nothing is written.
  Ok({"create", "copy.img"});
  // The directory also holds the good file of "Stays", so an unchanged image shows that one bad
  // file stops the whole import, not just its own variable.
  const auto empty = ReadFile(Path("copy.img"));
  const RunResult bad = Nvar({"import", "copy.img", "--efivarfs", "dir"});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("4 bytes of attributes"), std::string::npos) << bad.Err;
  EXPECT_EQ(ReadFile(Path("copy.img")), empty);

  std::filesystem::remove(Path(std::string("dir/Short-") + kVendor));
  const RunResult good = Ok({"import", "copy.img", "--efivarfs", "dir"});
  EXPECT_NE(good.Err.find("notes.txt: not named Name-GUID; ignored"), std::string::npos) << good.Err;
  EXPECT_EQ(Ok({"get", "copy.img", "Stays", "--guid", kVendor, "--hex"}).Out, "0102\n");
  EXPECT_EQ(Nvar({"get", "copy.img", "Goes", "--guid", kVendor}).Status, 1);
}

TEST_F(CliTest, AWriteThatDropsVariablesNamesThemAndCheckWarnsBefore) {
  CreateImage({"--size", "8K", "--single-area"});
  const std::string value(300, 'a');
  // 150-byte variables until the store holds no further one after a reclaim.
  int n = 0;
  std::string warning;
  // A write that drops nothing must print nothing to standard error, because any text there ends
  // the loop. Sixty values of 150 bytes are 9000 bytes, more than the 8192 of the image, so the
  // limit is enough to overflow it.
  for (; n < 60 && warning.empty(); ++n) {
    const RunResult r =
        Nvar({"set", "image.img", "Fill" + std::to_string(n), "--guid", kVendor, "--attrs", "NV,BS,RT", "--hex", value});
    ASSERT_EQ(r.Status, 0) << r.Err;
    warning = r.Err;
  }
  ASSERT_FALSE(warning.empty()) << "the store never overflowed";
  // The loop increments once more after the write that warned: if Fill20 warned, n is 21 here.
  // Stepping back makes n the variable whose write overflowed the store.
  --n;
  EXPECT_NE(warning.find("kept only the preserved variables and dropped"), std::string::npos) << warning;
  EXPECT_NE(warning.find("\"Fill0\" (" + std::string(kVendor) + ")"), std::string::npos) << warning;
  // The write that overflowed succeeded and named what went.
  const RunResult list = Ok({"list", "image.img"});
  // The space after the name keeps a shorter name from matching a longer one, as "Fill1" would
  // match "Fill10".
  EXPECT_NE(list.Out.find("Fill" + std::to_string(n) + " "), std::string::npos);
  EXPECT_EQ(list.Out.find("Fill0 "), std::string::npos);

  // Fill again and look at what check and query say beforehand.
  const RunResult check = Ok({"check", "image.img"});
  EXPECT_NE(check.Out.find("free space after a reclaim that keeps only preserved variables:"), std::string::npos)
      << check.Out;
  EXPECT_NE(check.Out.find("makes the driver drop"), std::string::npos);
  const RunResult query = Ok({"query", "image.img", "--attrs", "NV,BS,RT"});
  EXPECT_NE(query.Out.find("room before a write drops variables:"), std::string::npos) << query.Out;
}

// One import writes many variables in one session: the write that makes
// the driver drop variables names them, whether the store has a backup
// area (the reclaim goes to the idle area) or a single one (it is erased
// and refilled), and the writes before it, which reclaim nothing, report
// nothing.
TEST_F(CliTest, AnImportThatOverflowsTheStoreNamesWhatTheDriverDropped) {
  // The first element spells out its type so that the type of the list can be deduced; the braces
  // of the second alone would not give it.
  for (const std::vector<std::string>& layout : {std::vector<std::string>{}, {"--single-area"}}) {
    SCOPED_TRACE(layout.empty() ? "backup area" : "single area");
    // Both passes use the same file name, so the first layout's image is removed before the second
    // is created.
    std::filesystem::remove(Path("image.img"));
    std::vector<std::string> create = {"--size", "8K"};
    create.insert(create.end(), layout.begin(), layout.end());
    CreateImage(create);
    std::string json = "{\"version\": 2, \"variables\": [";
    for (int i = 0; i < 60; ++i) {
      // The comma goes before every entry but the first, as JSON allows none after the last. Again
      // 60 times 150 bytes exceeds the 8K image.
      json += std::string(i ? "," : "") + "{\"name\": \"Fill" + std::to_string(i) + "\", \"guid\": \"" + kVendor +
              "\", \"attr\": 7, \"data\": \"" + std::string(300, 'a') + "\"}";
    }
    WriteFile(Path("vars.json"), json + "]}\n");
    const RunResult r = Nvar({"import", "image.img", "vars.json"});
    // Dropped variables are a warning, not a failure: every entry was written, so the status stays
    // 0.
    ASSERT_EQ(r.Status, 0) << r.Err;
    const size_t warning = r.Err.find("kept only the preserved variables and dropped");
    ASSERT_NE(warning, std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("\"Fill0\" (" + std::string(kVendor) + ")"), std::string::npos) << r.Err;
    // The earliest entry is gone and the last one is intact, so the import carried on after the
    // reclaim.
    EXPECT_EQ(Nvar({"get", "image.img", "Fill0", "--guid", kVendor}).Status, 1);
    EXPECT_EQ(Ok({"get", "image.img", "Fill59", "--guid", kVendor, "--hex"}).Out, std::string(300, 'a') + "\n");
  }
}

}  // namespace
}  // namespace nvar::tool::test
