// MountedStore without FUSE: the file semantics of the mount, checked where
// no /dev/fuse is available too. Each write must be on the image file when
// the call returns; refusals return efivarfs' errno and write nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <filesystem>
#include <sstream>

#include "tools/image/file_io.h"
#include "tools/image/flash_volume_format.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "tools/text/guid_alias.h"
#include "tools/image/image_scan.h"
#include "tools/image/store_view.h"
#include "tools/image/image_session.h"
#include "tools/mount/mounted_store.h"

namespace nvar::tool {
namespace {

const std::string kFile = "Mounted-12345678-1234-5678-9abc-def012345678";

std::vector<uint8_t> Content(uint32_t Attributes, std::vector<uint8_t> Data) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(Attributes), static_cast<uint8_t>(Attributes >> 8), 0, 0};
  out.insert(out.end(), Data.begin(), Data.end());
  return out;
}

class MountedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nvar-mounted-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    image_ = dir_ + "/image.img";
    std::vector<uint8_t> bytes = BuildStoreArea(0x4000, kStoredStateInUse);
    const auto backup = BuildStoreArea(0x4000, kStoredStateNone);
    bytes.insert(bytes.end(), backup.begin(), backup.end());
    WriteFileAtomically(image_, bytes);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The variable's file content as the image file's store holds it, read
  // with the store's walking rules (the file itself stays locked by the
  // mount, and only one driver may run at a time).
  std::vector<uint8_t> OnDisk() {
    const auto bytes = ReadWholeFile(image_, kExitBadImage, 1 << 24, "test");
    const StoreView view(bytes, ScanImage(bytes));
    const EFI_GUID guid = *ParseGuidArgument("12345678-1234-5678-9abc-def012345678");
    UINTN nameSize = 0;
    NvarRecord* r = NvarFindInStore(u"Mounted", &guid, &view.Nv(), &nameSize);
    if (r == nullptr || !(NvarFlags(r) & NVAR_LIVE)) return {};
    UINT32 attributes = 0;
    NvarAttributes(r, &view.Nv(), &attributes);
    UINTN size = 0;
    const UINT8* data = NvarDataOf(r, nameSize, &view.Nv(), &size);
    return Content(attributes, std::vector<uint8_t>(data, data + size));
  }

  std::string dir_, image_;
};

TEST_F(MountedStoreTest, WritesAreOnTheImageWhenTheCallReturns) {
  std::ostringstream err;
  std::vector<uint8_t> content;
  {
    MountedStore store(LoadImage(image_, false, LockMode::Exclusive), Phase::Boot, err);
    ASSERT_EQ(store.Create(kFile), 0);
    size_t size = 99;
    EXPECT_EQ(store.Size(kFile, &size), 0);
    EXPECT_EQ(size, 0u) << "a created file is empty until written";
    const auto first = Content(7, {1, 2});
    ASSERT_EQ(store.Write(kFile, first, false), static_cast<int>(first.size()));
    EXPECT_EQ(OnDisk(), first);
    ASSERT_EQ(store.Write(kFile, Content(7, {3}), true), 5);
    EXPECT_EQ(OnDisk(), Content(7, {1, 2, 3}));
    // The append bit in the attributes appends too.
    ASSERT_EQ(store.Write(kFile, Content(0x47, {4}), false), 5);
    EXPECT_EQ(OnDisk(), Content(7, {1, 2, 3, 4}));
    EXPECT_EQ(store.Create(kFile), -EEXIST);
    EXPECT_EQ(store.Unlink(kFile), 0);
    EXPECT_TRUE(OnDisk().empty());
    EXPECT_EQ(store.Read(kFile, &content), -ENOENT);
    // A write after the delete does not take the deleted variable for one
    // that the driver dropped to make room.
    const std::string other = "Other-12345678-1234-5678-9abc-def012345678";
    ASSERT_EQ(store.Create(other), 0);
    ASSERT_EQ(store.Write(other, Content(7, {5}), false), 5);
    EXPECT_EQ(err.str().find("dropped"), std::string::npos) << err.str();
  }
}

TEST_F(MountedStoreTest, RefusalsAreErrnosAndWriteNothing) {
  std::ostringstream err;
  MountedStore store(LoadImage(image_, false, LockMode::Exclusive), Phase::Boot, err);
  ASSERT_EQ(store.Write(kFile, Content(7, {1}), false), 5);
  const auto before = ReadWholeFile(image_, kExitBadImage, 1 << 24, "test");
  EXPECT_EQ(store.Write(kFile, {7, 0, 0}, false), -EINVAL) << "3 bytes";
  EXPECT_EQ(store.Write(kFile, Content(3, {2}), false), -EINVAL) << "attribute change";
  EXPECT_EQ(store.Write(kFile, Content(7, std::vector<uint8_t>(0x8000, 1)), false), -ENOSPC);
  EXPECT_EQ(store.Create("no-guid-here"), -EINVAL);
  EXPECT_EQ(store.Unlink("Missing-12345678-1234-5678-9abc-def012345678"), -ENOENT);
  EXPECT_EQ(ReadWholeFile(image_, kExitBadImage, 1 << 24, "test"), before);
}

// A save that fails (disk full) answers EIO and the session forgets the
// change: it is not served, and a later successful save does not carry it
// into the image. Volatile variables, which only the session holds, stay.
TEST_F(MountedStoreTest, AFailedSaveIsRolledBackToTheImageOnDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string small = dir_ + "/small";
  std::filesystem::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string Dir;
    ~Unmount() { umount2(Dir.c_str(), MNT_DETACH); }
  } unmount{small};
  // The image (32 KiB) fits, a second copy beside it (the atomic save's
  // temporary file) does not once the tmpfs shrinks to 48 KiB.
  image_ = small + "/image.img";
  std::filesystem::copy_file(dir_ + "/image.img", image_);
  auto resize = [&](const char* size) {
    return mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, (std::string("size=") + size).c_str());
  };
  const std::string volatileFile = "Session-12345678-1234-5678-9abc-def012345678";
  const std::string other = "Other-12345678-1234-5678-9abc-def012345678";
  std::ostringstream err;
  MountedStore store(LoadImage(image_, false, LockMode::Exclusive), Phase::Boot, err);
  ASSERT_EQ(store.Write(volatileFile, Content(6, {0x5E}), false), 5);

  ASSERT_EQ(resize("48k"), 0) << std::strerror(errno);
  const auto before = ReadWholeFile(image_, kExitBadImage, 1 << 24, "test");
  EXPECT_EQ(store.Write(kFile, Content(7, {1}), false), -EIO);
  EXPECT_NE(err.str().find("the change was undone"), std::string::npos) << err.str();
  std::vector<uint8_t> content;
  EXPECT_EQ(store.Read(kFile, &content), -ENOENT) << "the failed write is not served";
  EXPECT_EQ(ReadWholeFile(image_, kExitBadImage, 1 << 24, "test"), before);
  ASSERT_EQ(store.Read(volatileFile, &content), 0);
  EXPECT_EQ(content, Content(6, {0x5E}));
  std::vector<std::string> leftovers;
  for (const auto& e : std::filesystem::directory_iterator(small)) leftovers.push_back(e.path().filename());
  EXPECT_EQ(leftovers, std::vector<std::string>{"image.img"}) << "no temporary file is left behind";

  ASSERT_EQ(resize("1m"), 0) << std::strerror(errno);
  ASSERT_EQ(store.Write(other, Content(7, {2}), false), 5);
  EXPECT_TRUE(OnDisk().empty()) << "the next save carries no trace of the failed write";
  EXPECT_EQ(store.Read(kFile, &content), -ENOENT);
  ASSERT_EQ(store.Read(volatileFile, &content), 0);
}

}  // namespace
}  // namespace nvar::tool
