// The firmware-volume layout helpers and the memory backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "host/status_code_recorder.h"
#include "tests/write/backend_flash_fixture.h"
#include "write/firmware_volume_layout.h"
#include "write/memory_backend.h"

namespace nvar::test {
namespace {

// ---------------------------------------------------------------------------
// FvDataOffset

struct DataOffsetCase {
  std::string Name;
  std::function<void(Bytes&)> Edit;  // applied to a plain 512-byte area
  // The length handed to FvDataOffset; the buffer behind it stays 512 bytes, so a short value
  // tests the bounds check alone.
  size_t Readable;
  // 0 means the volume is refused.
  size_t Expected;
};

// Patches only the offset and size fields and does not move the file header. An accepted offset
// may therefore point at 0xFF bytes, so the cases test the header arithmetic and not the file
// header's content.
void SetExt(Bytes& B, uint16_t Offset, uint32_t Size) {
  B[52] = static_cast<uint8_t>(Offset);
  B[53] = static_cast<uint8_t>(Offset >> 8);
  for (int i = 0; i < 4; ++i) B[Offset + 16 + i] = static_cast<uint8_t>(Size >> (8 * i));
}

TEST(FvDataOffsetTest, AcceptsOnlyUsableVolumesWithinTheReadableBytes) {
  // An accepted offset is the extended header's end rounded up to 8, and 24 bytes of file header
  // must still be readable behind it. Offset 72 with size 160 ends at 232, and 232 + 24 = 256 just
  // fits. Offset 200 with size 100 ends at 300, rounds to 304 and needs 328 bytes, so it fails
  // with 256 readable and passes with 512. The size field itself ends at offset + 20, which is 220
  // for offset 200, so 219 readable bytes are one too few.
  const std::vector<DataOffsetCase> cases = {
      {"plain header", [](Bytes&) {}, 512, 72},
      {"ext header rounded to 8", [](Bytes& b) { SetExt(b, 80, 21); }, 512, 104},
      {"smallest ext header", [](Bytes& b) { SetExt(b, 72, 20); }, 512, 96},
      {"largest ext header fills the head", [](Bytes& b) { SetExt(b, 72, 160); }, 256, 232},
      {"last ext offset", [](Bytes& b) { SetExt(b, 212, 20); }, 256, 232},
      {"ext header too small", [](Bytes& b) { SetExt(b, 72, 19); }, 512, 0},
      {"ext header too large", [](Bytes& b) { SetExt(b, 72, 161); }, 512, 0},
      {"ext offset below the volume header", [](Bytes& b) { SetExt(b, 71, 20); }, 512, 0},
      {"ext offset too far", [](Bytes& b) { SetExt(b, 213, 20); }, 512, 0},
      {"file header beyond the readable bytes", [](Bytes& b) { SetExt(b, 200, 100); }, 256, 0},
      {"same volume with more readable", [](Bytes& b) { SetExt(b, 200, 100); }, 512, 304},
      {"ext size field not readable", [](Bytes& b) { SetExt(b, 200, 20); }, 219, 0},
      {"file header one byte short", [](Bytes&) {}, 95, 0},
      {"file header exactly readable", [](Bytes&) {}, 96, 72},
      {"fewer bytes than the volume header", [](Bytes&) {}, 60, 0},
      {"wrong signature", [](Bytes& b) { b[43] = 'X'; }, 512, 0},
      {"wrong header length", [](Bytes& b) { b[48] = 73; }, 512, 0},
  };
  for (const auto& c : cases) {
    Bytes area = BuildArea({.Size = 512});
    c.Edit(area);
    EXPECT_EQ(FvDataOffset(area.data(), c.Readable), c.Expected) << c.Name;
  }
  EXPECT_EQ(FvDataOffset(nullptr, 512), 0u);
}

TEST(FvDataOffsetTest, StoreRecordsStartBehindTheFileHeaderInTheHead) {
  // 72 + 26 = 98 rounds up to 104, and the records follow the 24-byte file header at 128.
  Bytes area = BuildArea({.Size = 1024, .ExtHeaderOffset = 72, .ExtHeaderSize = 26});
  EXPECT_EQ(StoreRecordsOffset(area.data(), area.size()), 104u + 24u);
  // A volume whose file header ends beyond the head has no head at all.
  area = BuildArea({.Size = 1024, .ExtHeaderOffset = 200, .ExtHeaderSize = 100});
  // The file header would end at 304 + 24 = 328. All 1024 bytes are passed, yet the answer is 0:
  // the limit is the head, not the length of the buffer.
  EXPECT_EQ(StoreRecordsOffset(area.data(), area.size()), 0u);
  Bytes erased(1024, 0xFF);
  EXPECT_EQ(StoreRecordsOffset(erased.data(), erased.size()), 0u);
}

// ---------------------------------------------------------------------------
// File states

TEST(AreaStateTest, PreferAreaOrdersTheStatesThatOccur) {
  struct Case {
    AreaState A, B;
    bool AWins, BValid;
  };
  // Among valid states UNCLAIMED beats IN_USE, which beats SUPERSEDED, and a tie goes to A.
  // WRITING, NONE and states marked header invalid never win. The flag speaks for B alone, so when
  // A loses it tells whether B can be used or neither area can.
  const Case cases[] = {
      {AREA_STATE_IN_USE, AREA_STATE_SUPERSEDED, true, true},
      {AREA_STATE_SUPERSEDED, AREA_STATE_IN_USE, false, true},
      {AREA_STATE_IN_USE, AREA_STATE_WRITING, true, false},
      {AREA_STATE_WRITING, AREA_STATE_IN_USE, false, true},
      {AREA_STATE_UNCLAIMED, AREA_STATE_IN_USE, true, true},
      {AREA_STATE_IN_USE, AREA_STATE_UNCLAIMED, false, true},
      {AREA_STATE_IN_USE, AREA_STATE_IN_USE, true, true},
      {AREA_STATE_SUPERSEDED, AREA_STATE_SUPERSEDED, true, true},
      {AREA_STATE_SUPERSEDED, AREA_STATE_NONE, true, false},
      {AREA_STATE_NONE, AREA_STATE_NONE, false, false},
      {0x2F, AREA_STATE_NONE, false, false},  // header invalid
      {AREA_STATE_NONE, 0x3F, false, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a PreferArea that leaves the flag untouched
    // fails.
    BOOLEAN bValid = !c.BValid;
    EXPECT_EQ(PreferArea(c.A, c.B, &bValid), c.AWins) << int(c.A) << " vs " << int(c.B);
    EXPECT_EQ(bValid, c.BValid) << int(c.A) << " vs " << int(c.B);
  }
}

// Programming NOR flash only clears bits, so storing the complement lets a state advance without
// an erase: 0xFC, 0xF0 and 0xE0 each only clear further bits. An erased 0xFF complements to 0,
// which is no state.
TEST(AreaStateTest, StoredByteIsTheComplementAndErasedMeansNone) {
  EXPECT_EQ(FileStateOf(0xF0), AREA_STATE_IN_USE);
  EXPECT_EQ(FileStateOf(0xFC), AREA_STATE_WRITING);
  EXPECT_EQ(FileStateOf(0xFF), AREA_STATE_NONE);
  EXPECT_EQ(StoredFileState(AREA_STATE_SUPERSEDED), 0xE0);
  EXPECT_FALSE(AreaStateValid(AREA_STATE_NONE));
}

EFI_STATUS FailingRead(UINTN, UINTN, void*) { return EFI_DEVICE_ERROR; }

TEST(AreaStateTest, ReadAreaStateGoesThroughFlash) {
  FlashBackendEnv env;
  // The extended header ends at 92, so the file header starts at 96 and its state byte lies at 96
  // + 23 = 119. In a plain volume it is 72 + 23 = 95.
  env.PlaceMain(BuildArea({.Size = 1024, .StoredState = 0xE0,
                           .ExtHeaderOffset = 72, .ExtHeaderSize = 20}));
  FlashAccess* fa = env.access.Table();
  EXPECT_EQ(ReadAreaState(fa, env.MainAddress(), 96 + 23), AREA_STATE_SUPERSEDED);
  EXPECT_EQ(ReadAreaState(fa, env.BackupAddress(), 95), AREA_STATE_NONE);  // erased area

  Bytes noSignature = BuildArea({.Size = 1024});
  // The state byte at 95 still reads 0xF0, so NONE can only come from the signature check.
  noSignature[40] = 0;
  env.PlaceBackup(noSignature);
  EXPECT_EQ(ReadAreaState(fa, env.BackupAddress(), 95), AREA_STATE_NONE);
  Bytes erasedState = BuildArea({.Size = 1024, .StoredState = 0xFF});
  env.PlaceBackup(erasedState);
  EXPECT_EQ(ReadAreaState(fa, env.BackupAddress(), 95), AREA_STATE_NONE);

  // Comes last because every later read through fa fails. The main area still holds SUPERSEDED, so
  // NONE here results from the read error.
  fa->Read = FailingRead;
  EXPECT_EQ(ReadAreaState(fa, env.MainAddress(), 96 + 23), AREA_STATE_NONE);
}

// ---------------------------------------------------------------------------
// MemoryBackend

class MemoryBackendTest : public ::testing::Test {
 protected:
  // Tests change driver after this point and expect the backend to follow, so the backend has to
  // work on this object and not on a copy.
  MemoryBackendTest() {
    driver.StatusCodes = codes.Service();
    MemoryBackendInit(&backend, &driver);
  }
  host::StatusCodeRecorder codes;
  DriverState driver{};
  StoreBackend backend{};
};

TEST_F(MemoryBackendTest, RangeOperationsChangeTheImageOnly) {
  Bytes image = Pattern(64, 1);
  const Bytes source = Pattern(8, 9);
  EXPECT_TRUE(backend.BeginUpdate(&backend, image.data(), image.size()));
  EXPECT_TRUE(backend.Write(&backend, image.data() + 4, 8, source.data()));
  EXPECT_TRUE(std::equal(source.begin(), source.end(), image.begin() + 4));
  // Source and destination are the same bytes here; such a write must succeed and leave them as
  // they are.
  EXPECT_TRUE(backend.Write(&backend, image.data() + 4, 8, image.data() + 4));
  EXPECT_TRUE(std::equal(source.begin(), source.end(), image.begin() + 4));
  EXPECT_TRUE(backend.Erase(&backend, image.data() + 20, 10));
  EXPECT_EQ(Bytes(image.begin() + 20, image.begin() + 30), Bytes(10, 0xFF));
  // Bytes 19 and 30 border the erased range 20 to 29. Pattern never yields 0xFF, so an erase
  // reaching one byte too far would show.
  EXPECT_NE(image[19], 0xFF);
  EXPECT_NE(image[30], 0xFF);
  // An empty range is accepted even with a null pointer.
  EXPECT_TRUE(backend.Erase(&backend, nullptr, 0));
  EXPECT_TRUE(backend.EndUpdate(&backend, image.data(), image.size()));

  const Bytes before = image;
  // An arbitrary marker: Reload of the memory backend succeeds without setting the offset, so a
  // caller can't take an unchanged value for a result.
  UINT32 offset = 77;
  EXPECT_EQ(backend.EndRewrite(&backend, false, image.data(), image.size(), true), EFI_SUCCESS);
  EXPECT_EQ(backend.Verify(&backend, image.data()), EFI_SUCCESS);
  EXPECT_EQ(backend.Reload(&backend, image.data(), image.size(), false, &offset), EFI_SUCCESS);
  EXPECT_EQ(backend.Rebase(&backend, image.data()), EFI_SUCCESS);
  EXPECT_EQ(image, before);
  EXPECT_EQ(offset, 77u);
  EXPECT_TRUE(codes.Reports().empty());
}

// Every image has 0xFF-free content behind the head, so a byte that escapes the erase is noticed.
// Where no head is found the expected length is 0 and the whole image must be erased, volume
// header included.
TEST_F(MemoryBackendTest, BeginRewriteKeepsTheHeadAndErasesTheRest) {
  struct Case {
    std::string Name;
    Bytes Image;
    size_t Head;
  };
  // Head is the records offset: 72 + 24 = 96 for the plain volume and 104 + 24 = 128 with the
  // extended header.
  const std::vector<Case> cases = {
      {"volume", BuildArea({.Size = 1024, .Records = Pattern(100, 3)}), 96},
      {"volume with ext header",
       BuildArea({.Size = 1024, .ExtHeaderOffset = 72, .ExtHeaderSize = 26,
                  .Records = Pattern(100, 3)}),
       128},
      {"file header beyond the head",
       BuildArea({.Size = 1024, .ExtHeaderOffset = 200, .ExtHeaderSize = 100,
                  .Records = Pattern(100, 3)}),
       0},
      {"no volume", Pattern(1024, 5), 0},
  };
  for (const auto& c : cases) {
    Bytes image = c.Image;
    EXPECT_EQ(backend.BeginRewrite(&backend, image.data(), image.size()), EFI_SUCCESS) << c.Name;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + c.Head, c.Image.begin())) << c.Name;
    EXPECT_EQ(Bytes(image.begin() + c.Head, image.end()), Bytes(1024 - c.Head, 0xFF)) << c.Name;
  }
  // One report for each rewrite, also for the images that keep no head.
  EXPECT_EQ(codes.Count(EFI_PROGRESS_CODE, 0x03108001), cases.size());
}

TEST_F(MemoryBackendTest, BeginRewriteReportsNothingAtRuntimeOrWithoutAService) {
  Bytes image = BuildArea({.Size = 512});
  // The service is still set here, so only the runtime flag can keep the recorder empty.
  driver.Flags.AtRuntime = true;
  EXPECT_EQ(backend.BeginRewrite(&backend, image.data(), image.size()), EFI_SUCCESS);
  EXPECT_TRUE(codes.Reports().empty());
  // Cleared again so that the second rewrite is silent because of the null service alone; it must
  // still succeed.
  driver.Flags.AtRuntime = false;
  driver.StatusCodes = nullptr;
  EXPECT_EQ(backend.BeginRewrite(&backend, image.data(), image.size()), EFI_SUCCESS);
  EXPECT_TRUE(codes.Reports().empty());
}

}  // namespace
}  // namespace nvar::test
