// Replacing files safely: content, permissions and symbolic links survive,
// failures leave the old file and no temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tools/image/file_io.h"

namespace nvar::tool {
namespace {

namespace fs = std::filesystem;

// Runs the file helpers against a real directory that SetUp creates and TearDown removes for each
// test. Entries counts what lies directly in it, which is how the tests notice leftovers. Failures
// are expected as ToolError, whose status is compared.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nvar-io-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  size_t Entries() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += !e.path().empty();
    return n;
  }
  fs::path dir;
};

TEST_F(FileIo, ReplacesContentKeepsModeAndFollowsTheImageLink) {
  const std::string file = (dir / "image.img").string();
  WriteFileAtomically(file, {1, 2, 3});
  chmod(file.c_str(), 0600);
  fs::create_symlink(file, dir / "link.img");
  AtomicWrite image;
  image.FollowLink = true;
  WriteFileAtomically((dir / "link.img").string(), {4, 5}, image);
  EXPECT_TRUE(fs::is_symlink(dir / "link.img"));
  EXPECT_EQ(ReadWholeFile(file, kExitBadImage, 16, "test"), (std::vector<uint8_t>{4, 5}));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(), 2u) << "no temporary file left";
}

TEST_F(FileIo, FailuresCarryTheirExitStatus) {
  try {
    WriteFileAtomically((dir / "missing" / "x.img").string(), {1});
    ADD_FAILURE() << "wrote into a missing directory";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.Status(), kExitIoError);
  }
  try {
    ReadWholeFile((dir / "absent.json").string(), kExitUsage, 16, "test");
    ADD_FAILURE();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.Status(), kExitUsage);
  }
  EXPECT_EQ(Entries(), 0u);
}

}  // namespace
}  // namespace nvar::tool
