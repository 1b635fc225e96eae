// Images as `nvar create` writes them: byte layout, acceptance by the
// driver's FlashBackend, and how scanning finds the areas and the defaults
// file, also inside a larger flash image.
#include <gtest/gtest.h>

#include "host/flash/host_flash_access.h"
#include "host/flash/nor_flash.h"
#include "nvar/driver_state.h"
#include "nvar/firmware_volume.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "tests/fixture/image_builder.h"
#include "tools/image/flash_volume_format.h"
#include "tools/image/image_scan.h"
#include "tools/image/store_image_builder.h"
#include "tools/cli/tool_error.h"
#include "write/flash_backend.h"

namespace nvar::tool {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds images in memory and reads them back in three ways: by fixed byte offsets, through the
// driver's flash backend on a simulated NOR chip, and through ScanImage. Le, Append and Entry are
// the shared helpers for decoding fields, joining volumes and making variables. An image is one
// store area, or two of equal size of which one is in use, optionally with a defaults volume or
// foreign data around them. The last two tests cover the defaults image and the list of entries
// that cannot be stored.
uint64_t Le(const Bytes& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

VariableEntry Entry(std::u16string name, const EFI_GUID& guid, uint32_t attributes,
                    std::vector<uint8_t> data) {
  VariableEntry v;
  v.Name = std::move(name);
  v.Guid = guid;
  v.Attributes = attributes;
  v.Data = std::move(data);
  return v;
}

TEST(FlashImage, StoreAreaHasTheDocumentedLayout) {
  const Bytes area = BuildStoreArea(0x4000, kStoredStateInUse);
  ASSERT_EQ(area.size(), 0x4000u);
  EXPECT_EQ(Le(area, 32, 8), 0x4000u);
  EXPECT_EQ(std::string(area.begin() + 40, area.begin() + 44), "_FVH");
  EXPECT_EQ(Le(area, 48, 2), 72u);
  EXPECT_EQ(Le(area, 52, 2), 0u);
  uint16_t sum = 0;
  for (size_t i = 0; i < 72; i += 2) sum = static_cast<uint16_t>(sum + Le(area, i, 2));
  EXPECT_EQ(sum, 0) << "volume header checksum";
  EXPECT_EQ(Bytes(area.begin() + 16, area.begin() + 32), fixture::GuidBytes(kFirmwareFileSystem2Guid));
  EXPECT_EQ(Bytes(area.begin() + 72, area.begin() + 88), fixture::GuidBytes(kStoreFileGuid));
  EXPECT_EQ(area[90], 0x01);                      // raw file
  EXPECT_EQ(Le(area, 92, 3), 0x4000u - 72);        // to the end of the area
  EXPECT_EQ(area[95], 0xF0);                       // in use
  for (size_t i = 96; i < area.size(); ++i) ASSERT_EQ(area[i], 0xFF) << i;
}

TEST(FlashImage, DriverLoadsTheCreatedAreasWithoutFormatting) {
  constexpr size_t kSize = 0x4000;
  constexpr UINT64 kBase = 0xFF000000;
  Bytes image = BuildStoreArea(kSize, kStoredStateInUse);
  Append(image, BuildStoreArea(kSize, kStoredStateNone));
  // The same two-area image must load whether or not the driver is told of the backup at kBase +
  // kSize; a backup address of 0 stands for none.
  for (bool backup : {true, false}) {
    host::NorFlash flash(2 * kSize, kBase, 4096);
    flash.Place(0, image);
    host::HostFlashAccess access(flash);
    DriverState driver{};
    FlashBackend backend{};
    FlashBackendInit(&backend, &driver, access.Table(), kBase, backup ? kBase + kSize : 0);
    // The buffer starts out erased, so the header comparison below can only pass if Reload copied
    // the header from flash.
    Bytes store(kSize, 0xFF);
    UINT32 recordsOffset = 0;
    EXPECT_EQ(backend.Ops.Reload(&backend.Ops, store.data(), store.size(), false, &recordsOffset),
              EFI_SUCCESS);
    EXPECT_EQ(recordsOffset, 96u);
    // A backend that rejected the areas and formatted them could still report success; the erase
    // and write counters rule that out.
    EXPECT_EQ(flash.Erases() + flash.Writes(), 0u) << "nothing rewritten";
    EXPECT_EQ(Bytes(store.begin(), store.begin() + 96), Bytes(image.begin(), image.begin() + 96));
  }
}

TEST(FlashImage, ScanFindsBothAreasAndTheDefaultsFile) {
  const Bytes defaults = {1, 2, 3, 4, 5};
  Bytes image = BuildStoreArea(0x2000, kStoredStateInUse);
  Append(image, BuildStoreArea(0x2000, kStoredStateNone));
  Append(image, BuildDefaultsVolume(defaults));
  const ImageLayout layout = ScanImage(image);
  ASSERT_EQ(layout.Areas.size(), 2u);
  EXPECT_EQ(layout.Areas[0].Offset, 0u);
  EXPECT_EQ(layout.Areas[1].Offset, 0x2000u);
  EXPECT_EQ(layout.AreaSize, 0x2000u);
  EXPECT_TRUE(layout.Areas[0].Valid);
  // An area whose state is kStoredStateNone is still listed, with its offset, but is not valid, so
  // area 0 is the current one.
  EXPECT_FALSE(layout.Areas[1].Valid);
  EXPECT_EQ(layout.CurrentArea(), 0u);
  EXPECT_EQ(layout.BlockSize, 4096u);
  ASSERT_TRUE(layout.Defaults);
  // The volume follows the two areas: 2 * 0x2000 = 0x4000. Section holds just the bytes given to
  // BuildDefaultsVolume, without the headers around them.
  EXPECT_EQ(layout.Defaults->VolumeOffset, 0x4000u);
  EXPECT_EQ(layout.Defaults->Section, defaults);
}

TEST(FlashImage, ScanFindsTheStoreInsideALargerFlashImage) {
  // A code volume (a foreign file), padding, then the store areas swapped:
  // the second one is the current copy.
  Bytes image(0x3000, 0xFF);
  Bytes code = BuildDefaultsVolume({9, 9, 9});
  // Offset 72 is the first byte of the file's GUID, right behind the volume header.
  code[72] ^= 0x55;  // another file name: not the defaults file
  std::copy(code.begin(), code.end(), image.begin());
  Append(image, BuildStoreArea(0x2000, kStoredStateNone));
  Append(image, BuildStoreArea(0x2000, kStoredStateInUse));
  Append(image, Bytes(0x1000, 0xFF));
  const ImageLayout layout = ScanImage(image);
  ASSERT_EQ(layout.Areas.size(), 2u);
  // The areas start behind the 0x3000 bytes of code and padding, the second one 0x2000 later at
  // 0x5000. Offsets count from the start of the image, and the current area follows the state, not
  // the position.
  EXPECT_EQ(layout.Areas[0].Offset, 0x3000u);
  EXPECT_EQ(layout.Areas[1].Offset, 0x5000u);
  EXPECT_EQ(layout.CurrentArea(), 1u);
  EXPECT_FALSE(layout.Defaults);
}

// The store file names a store volume whatever file-system GUID its volume
// header carries: images of earlier versions carry
// EFI_SYSTEM_NV_DATA_FV_GUID, today's EFI_FIRMWARE_FILE_SYSTEM2_GUID. A
// volume whose first file is still erased is a store only with the
// variable-volume GUID or an erased one, never as an empty FFS volume.
TEST(FlashImage, ScanReadsStoreVolumesOfEitherFileSystemGuid) {
  struct Case {
    const EFI_GUID* FileSystem;  // nullptr: erased
    bool ErasedFile;
    bool Store;
  };
  const Case cases[] = {{&kFirmwareFileSystem2Guid, false, true}, {&kSystemNvDataFvGuid, false, true},
                        {&kSystemNvDataFvGuid, true, true},       {nullptr, true, true},
                        {&kFirmwareFileSystem2Guid, true, false}};
  for (const Case& c : cases) {
    Bytes area = BuildStoreArea(0x2000, kStoredStateInUse, c.FileSystem ? *c.FileSystem : kSystemNvDataFvGuid);
    if (!c.FileSystem) std::fill(area.begin() + 16, area.begin() + 32, 0xFF);
    if (c.ErasedFile) std::fill(area.begin() + 72, area.begin() + 96, 0xFF);
    SCOPED_TRACE(testing::Message() << (c.FileSystem ? "a GUID" : "an erased GUID")
                                    << (c.ErasedFile ? ", the file erased" : ""));
    if (c.Store) {
      EXPECT_EQ(ScanImage(area).Areas.size(), 1u);
    } else {
      EXPECT_THROW(ScanImage(area), ToolError);
    }
  }
}

TEST(FlashImage, ScanRefusesImagesWithoutAClearStore) {
  const Bytes one = BuildStoreArea(0x2000, kStoredStateInUse);
  Bytes three = one;
  Append(three, one);
  Append(three, one);
  Bytes mixed = one;
  Append(mixed, BuildStoreArea(0x4000, kStoredStateNone));
  // In turn: erased flash without a volume, an empty image, three areas where at most two are
  // allowed, and two areas of different sizes (0x2000 and 0x4000).
  for (const Bytes& image : {Bytes(0x4000, 0xFF), Bytes{}, three, mixed}) {
    try {
      ScanImage(image);
      ADD_FAILURE() << "accepted an image of " << image.size() << " bytes";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.Status(), kExitBadImage);
    }
  }
  // One area alone is accepted; it just has no backup.
  const ImageLayout single = ScanImage(one);
  EXPECT_EQ(single.Areas.size(), 1u);
  EXPECT_FALSE(single.HasBackup());
}

TEST(FlashImage, DefaultsImageEmbedsTheVariablesInStdDefaults) {
  VariableEntry timeout = Entry(u"Timeout", EFI_GLOBAL_VARIABLE, 7, {5, 0});
  VariableEntry db = Entry(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, {0xAA, 0xBB});
  // Only db carries a time and a digest, as its attributes 0x27 include the authenticated-write
  // bit 0x20; Timeout with 7 has neither.
  db.TimeValue = 1727349120;
  db.Digest = std::array<uint8_t, 32>{};
  (*db.Digest)[0] = 0x42;
  Bytes image = BuildDefaultsImage({timeout, db});

  // The defaults image is itself a store whose records start at offset 0. One of its variables,
  // StdDefaults, holds a second store with the actual variables, so the lookup goes through outer
  // to inner. Both point into image, which must outlive them.
  NvarStore outer{};
  outer.Begin = image.data();
  outer.Size = image.size();
  outer.Flags = STORE_DEFAULTS_FLAGS;
  NvarStoreOpen(&outer);
  NvarStoreScan(&outer);
  NvarStore inner{};
  ASSERT_NE(OpenEmbeddedStore(u"StdDefaults", &outer, &inner), nullptr);
  UINTN nameSize = 0;
  NvarRecord* t = NvarFindInStore(u"Timeout", &EFI_GLOBAL_VARIABLE, &inner, &nameSize);
  ASSERT_NE(t, nullptr);
  UINTN size = 0;
  // NvarDataOf needs the name size that NvarFindInStore returned for this same record; the db
  // lookup below overwrites it.
  const UINT8* data = NvarDataOf(t, nameSize, &inner, &size);
  EXPECT_EQ(Bytes(data, data + size), timeout.Data);
  NvarRecord* d = NvarFindInStore(u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, &inner, &nameSize);
  ASSERT_NE(d, nullptr);
  UINT32 attrs = 0;
  ASSERT_EQ(NvarAttributes(d, &inner, &attrs), EFI_SUCCESS);
  EXPECT_EQ(attrs, 0x27u);
  AuthInfo auth{};
  NvarReadAuthInfo(d, &inner, &auth);
  // The time is stored as eight little-endian bytes of seconds, the same number that was put into
  // TimeValue.
  EXPECT_EQ(Le(Bytes(auth.TimeValue, auth.TimeValue + 8), 0, 8), 1727349120u);
  EXPECT_EQ(auth.KeyDigest[0], 0x42);
}

TEST(FlashImage, StoreImageProblemsNameEachEntryThatCannotBeStored) {
  // The same name under two GUIDs makes two variables, not a duplicate, and an empty text means no
  // problems.
  EXPECT_EQ(StoreImageProblems({Entry(u"A", EFI_GLOBAL_VARIABLE, 0x7, {}),
                                Entry(u"A", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, {})}),
            "");
  // 0x6 lacks the non-volatile bit 0x1; 0x17 is 0x7 plus the count-based authentication bit 0x10;
  // the last two entries share both name and GUID. One call has to report all three problems.
  const std::string p = StoreImageProblems({Entry(u"Vol", EFI_GLOBAL_VARIABLE, 0x6, {}),
                                            Entry(u"Count", EFI_GLOBAL_VARIABLE, 0x17, {}),
                                            Entry(u"Twice", EFI_GLOBAL_VARIABLE, 0x7, {}),
                                            Entry(u"Twice", EFI_GLOBAL_VARIABLE, 0x7, {})});
  EXPECT_NE(p.find("\"Vol\" (8be4df61-93ca-11d2-aa0d-00e098032b8c): not non-volatile"), std::string::npos) << p;
  EXPECT_NE(p.find("\"Count\""), std::string::npos) << p;
  EXPECT_NE(p.find("\"Twice\" (8be4df61-93ca-11d2-aa0d-00e098032b8c): listed twice"), std::string::npos) << p;
}

}  // namespace
}  // namespace nvar::tool
