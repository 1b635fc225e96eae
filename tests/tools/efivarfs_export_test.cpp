// The efivarfs layout: file names and contents as Linux shows variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/formats/efivarfs_export.h"

namespace nvar::tool {
namespace {

// Exports variables to efivarfs form and checks the result. Entry builds the input; one test
// checks file name and bytes in memory, the other exports to a fresh directory and reads it back.
// A name is the variable name, a dash and the lowercase GUID; the content is four little-endian
// attribute bytes, then the data.
VariableEntry Entry(std::u16string name, const EFI_GUID& guid, uint32_t attributes,
                    std::vector<uint8_t> data) {
  VariableEntry v;
  v.Name = std::move(name);
  v.Guid = guid;
  v.Attributes = attributes;
  v.Data = std::move(data);
  return v;
}

TEST(EfivarfsExport, NamesAndContentFollowEfivarfs) {
  const VariableEntry v = Entry(u"Boot0001", EFI_GLOBAL_VARIABLE, 0x7, {0xAA, 0xBB});
  EXPECT_EQ(EfivarfsFileName(v), "Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(EfivarfsFileContent(v), (std::vector<uint8_t>{0x07, 0, 0, 0, 0xAA, 0xBB}));
}

TEST(EfivarfsExport, WritesOneFilePerVariableAndSkipsImpossibleNames) {
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
  std::string dir = (std::filesystem::temp_directory_path() / "nvar-efivarfs-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // The vars directory does not exist yet; the export has to create it.
  const std::string target = dir + "/vars";
  const std::vector<VariableEntry> vars = {
      Entry(u"Timeout", EFI_GLOBAL_VARIABLE, 0x7, {5, 0}),
      Entry(u"a/b", EFI_GLOBAL_VARIABLE, 0x7, {1}),
  };
  const EfivarfsResult r = ExportEfivarfs(target, vars);
  EXPECT_EQ(r.Written, 1u);
  // A slash cannot occur in a Linux file name, so that variable is reported by name while the
  // other is still written.
  ASSERT_EQ(r.Skipped.size(), 1u);
  EXPECT_EQ(r.Skipped[0], "a/b");
  std::ifstream in(target + "/Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, (std::vector<char>{7, 0, 0, 0, 5, 0}));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(target)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "no temporary files left behind";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nvar::tool
