// The flash backend over a simulated NOR part: range operations mirrored in
// the image, whole-store rewrites, Verify and Reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "tests/write/backend_flash_fixture.h"
#include "support/checked_math.h"
#include "write/firmware_volume_layout.h"
#include "write/flash_backend.h"

namespace nvar::test {
namespace {

constexpr size_t kArea = FlashBackendEnv::kArea;
// A 72-byte volume header (one block map entry and its terminator) and a 24-byte file header come
// first: 72 + 24 = 96. State is the last byte of the file header, hence 95.
constexpr size_t kHead = 96;          // records offset of a plain volume
constexpr size_t kStateOffset = 95;   // State byte of a plain volume
constexpr size_t kRecordBytes = 200;  // bytes of records placed in test areas

// The stored states used here are 0xFC (header written, data not yet valid), 0xF8 (complete but
// unclaimed), 0xF0 (in use) and 0xE0 (superseded). Each step in that order only clears bits, so a
// copy can advance through them by programming one byte, without an erase. Seed tells the copies
// apart by their records.
AreaPlan Store(uint8_t StoredState, uint8_t Seed) {
  return AreaPlan{.Size = kArea, .StoredState = StoredState, .Records = Pattern(kRecordBytes, Seed)};
}

Bytes Slice(const Bytes& B, size_t Offset, size_t Length) {
  return Bytes(B.begin() + Offset, B.begin() + Offset + Length);
}

// These replace entries of the flash access table, so an error comes from the access layer itself
// and the simulated part is not touched.
EFI_STATUS FailingRead(UINTN, UINTN, void*) { return EFI_DEVICE_ERROR; }
EFI_STATUS FailingEnable() { return EFI_DEVICE_ERROR; }

// A store in use in the main area (records seed 1) and a superseded copy in
// the backup area (seed 2), loaded.
class FlashBackendTest : public ::testing::Test {
 protected:
  // Keeps the main area's bytes for later comparison and clears the counters after loading, so a
  // test counts just its own flash traffic. EXPECT is used because ASSERT cannot return from a
  // constructor.
  explicit FlashBackendTest(bool Backup = true) : env(Backup) {
    original = BuildArea(Store(0xF0, 1));
    env.PlaceMain(original);
    if (Backup) env.PlaceBackup(BuildArea(Store(0xE0, 2)));
    EXPECT_EQ(env.Reload(), EFI_SUCCESS);
    env.flash.ResetCounters();
  }
  // NOR programming can turn ones into zeros but not back, so every test on this fixture also ends
  // by checking that no write tried to set a bit.
  ~FlashBackendTest() override { EXPECT_EQ(env.flash.BitSetViolations(), 0u); }

  // The range operations take addresses within the image, not flash addresses; the backend's Delta
  // leads from one to the other.
  UINT8* At(size_t Offset) { return env.image.data() + Offset; }
  StoreBackend* Ops() { return env.Ops(); }

  FlashBackendEnv env;
  Bytes original;
};

// The same store in use, but with no second area, so a rewrite has nowhere else to build its copy.
class SingleAreaTest : public FlashBackendTest {
 protected:
  SingleAreaTest() : FlashBackendTest(false) {}
};

// ---------------------------------------------------------------------------
// Range operations

TEST_F(FlashBackendTest, EraseSkipsRangesTheImageShowsErased) {
  // The records end at 96 + 200 = 296, so the range from 512 to 767 is already 0xFF in the image.
  // Erasing it, or a range of length zero, must succeed without even reading flash.
  ASSERT_TRUE(Ops()->BeginUpdate(Ops(), At(0), kArea));
  EXPECT_TRUE(Ops()->Erase(Ops(), At(512), 256));
  EXPECT_TRUE(Ops()->Erase(Ops(), At(0), 0));
  EXPECT_EQ(env.flash.Operations(), 0u);
  EXPECT_EQ(env.flash.Reads(), 0u);

  // This range holds the headers, so it needs a real erase, and the image has to follow.
  EXPECT_TRUE(Ops()->Erase(Ops(), At(0), 256));
  Ops()->EndUpdate(Ops(), At(0), kArea);
  EXPECT_EQ(env.flash.Erases(), 1u);
  EXPECT_EQ(Slice(env.image, 0, 256), Bytes(256, 0xFF));
  EXPECT_EQ(env.image, env.MainContent());
}

TEST_F(FlashBackendTest, FailedEraseLeavesTheImageEqualToFlash) {
  // The erase stops after 100 bytes: bytes 0 to 99 become 0xFF and 100 to 255 keep their old
  // content. The image must show exactly this mixture, because later erases are skipped on the
  // strength of what it shows.
  env.flash.FailNthErase(1, 100);
  ASSERT_TRUE(Ops()->BeginUpdate(Ops(), At(0), kArea));
  EXPECT_FALSE(Ops()->Erase(Ops(), At(0), 256));
  Ops()->EndUpdate(Ops(), At(0), kArea);
  EXPECT_EQ(env.image, env.MainContent());
  EXPECT_EQ(Slice(env.image, 0, 100), Bytes(100, 0xFF));
  EXPECT_EQ(Slice(env.image, 100, 156), Slice(original, 100, 156));
}

TEST_F(FlashBackendTest, WriteLeavesTheImageEqualToFlashAlsoWhenItFails) {
  struct Case {
    std::string Name;
    std::optional<UINTN> FailAfter;  // bytes programmed before the write fails
    // In place means that source and destination are the same image bytes, so the image already
    // shows the new data before flash does.
    bool InPlace;                    // the bytes are composed in the image first
  };
  const Case cases[] = {
      {"written", std::nullopt, false},
      {"written in place", std::nullopt, true},
      {"fails after 3 bytes", 3, false},
      {"fails after 3 bytes in place", 3, true},
      {"fails at once", 0, false},
  };
  // Each case takes the next 8 erased bytes, starting at 296, then 304, 312 and so on. Reusing a
  // slot would program over bytes that an earlier case had already cleared.
  size_t offset = kHead + kRecordBytes;
  for (const auto& c : cases) {
    const Bytes source = Pattern(8, static_cast<uint8_t>(offset));
    if (c.FailAfter) env.flash.FailNthWrite(1, *c.FailAfter);
    // This puts the image ahead of flash. If the write then fails after 3 bytes, the backend has
    // to turn bytes 3 to 7 of the image back to 0xFF, although the caller had filled them.
    if (c.InPlace) std::copy(source.begin(), source.end(), At(offset));
    ASSERT_TRUE(Ops()->BeginUpdate(Ops(), At(0), kArea));
    const BOOLEAN ok = Ops()->Write(Ops(), At(offset), 8, c.InPlace ? At(offset) : source.data());
    Ops()->EndUpdate(Ops(), At(0), kArea);

    EXPECT_EQ(ok, !c.FailAfter) << c.Name;
    EXPECT_EQ(env.image, env.MainContent()) << c.Name;
    // Bytes before the failure point must hold the source and the rest must still be erased.
    // Failing at once gives 0 programmed and 8 erased bytes.
    const size_t programmed = c.FailAfter ? *c.FailAfter : 8;
    EXPECT_EQ(Slice(env.image, offset, programmed), Slice(source, 0, programmed)) << c.Name;
    EXPECT_EQ(Slice(env.image, offset + programmed, 8 - programmed), Bytes(8 - programmed, 0xFF))
        << c.Name;
    offset += 8;
  }
}

TEST(FlashBackendImageIsFlashTest, ChangesReachTheImageOnlyThroughFlash) {
  host::NorFlash flash(1024, 0, 256);
  // Makes the part's flash address equal to the host address of its content, so the image passed
  // to Rebase below is the flash itself and Delta becomes 0.
  flash.SetBase(flash.HostAddress());
  host::HostFlashAccess access(flash);
  DriverState driver{};
  FlashBackend backend{};
  FlashBackendInit(&backend, &driver, access.Table(), flash.Base(), 0);
  UINT8* image = const_cast<UINT8*>(flash.Content().data());
  StoreBackend* ops = &backend.Ops;
  ASSERT_EQ(ops->Rebase(ops, image), EFI_SUCCESS);
  EXPECT_EQ(backend.Delta, 0);

  // The starting value leaves some bits clear: 0xF0 AND 0x3C is 0x30, whereas an ordinary memory
  // copy into the image would leave 0x3C. This tells whether the byte went through the flash
  // programming path.
  flash.Place(0, Bytes{0xF0});
  const UINT8 value = 0x3C;
  ASSERT_TRUE(ops->BeginUpdate(ops, image, 1024));
  EXPECT_TRUE(ops->Write(ops, image, 1, &value));
  EXPECT_EQ(image[0], 0x30);  // programmed: old AND new, not a plain copy
  EXPECT_TRUE(ops->Erase(ops, image, 256));
  EXPECT_EQ(image[0], 0xFF);
  ops->EndUpdate(ops, image, 1024);
  // The erase must reach the part as well; filling the image with 0xFF would give the same byte
  // but no erase count.
  EXPECT_EQ(flash.Erases(), 1u);
}

// ---------------------------------------------------------------------------
// Status codes

TEST(FlashBackendStatusCodeTest, FailuresAreReportedAndErasesAlsoAtRuntime) {
  // Errors is the number of reports expected before runtime, ErrorsAtRuntime the number after it.
  // Only a failed erase is still reported at runtime.
  struct Case {
    std::string Name;
    std::function<void(FlashBackendEnv&)> Act;
    size_t Errors;
    size_t ErrorsAtRuntime;
  };
  const std::vector<Case> cases = {
      {"write-enable fails",
       [](FlashBackendEnv& e) {
         e.access.Table()->EnableWrites = FailingEnable;
         EXPECT_FALSE(e.Ops()->BeginUpdate(e.Ops(), e.image.data(), kArea));
       },
       1, 0},
      {"write fails",
       [](FlashBackendEnv& e) {
         const Bytes source = Pattern(4, 0);
         e.flash.FailNthWrite(1, 0);
         e.Ops()->BeginUpdate(e.Ops(), e.image.data(), kArea);
         // Offset 400 lies behind the records, in erased space, so the armed failure is the only
         // reason for this write to fail.
         EXPECT_FALSE(e.Ops()->Write(e.Ops(), e.image.data() + 400, 4, source.data()));
         e.Ops()->EndUpdate(e.Ops(), e.image.data(), kArea);
       },
       1, 0},
      {"erase fails",
       [](FlashBackendEnv& e) {
         e.flash.FailNthErase(1, 0);
         e.Ops()->BeginUpdate(e.Ops(), e.image.data(), kArea);
         EXPECT_FALSE(e.Ops()->Erase(e.Ops(), e.image.data(), 256));
         e.Ops()->EndUpdate(e.Ops(), e.image.data(), kArea);
       },
       1, 1},
  };
  for (const bool atRuntime : {false, true}) {
    for (const auto& c : cases) {
      // A new environment for each run keeps replaced table entries, armed failures and recorded
      // codes from reaching the next case.
      FlashBackendEnv env(false);
      env.PlaceMain(BuildArea(Store(0xF0, 1)));
      ASSERT_EQ(env.Reload(), EFI_SUCCESS);
      // Set after loading, so that start-up runs the same way in both rounds and only the failing
      // operation sees the runtime flag.
      env.driver.Flags.AtRuntime = atRuntime;
      c.Act(env);
      EXPECT_EQ(env.codes.Count(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x00051008),
                atRuntime ? c.ErrorsAtRuntime : c.Errors)
          << c.Name << (atRuntime ? " at runtime" : "");
      // 0x80000002 is the same type as above with its two flags combined. Comparing with the total
      // shows that nothing of another kind was reported.
      EXPECT_EQ(env.codes.Reports().size(), env.codes.Count(0x80000002, 0x00051008));
    }
  }
}

TEST(FlashBackendStatusCodeTest, RewriteProgressIsReportedBeforeRuntimeOnly) {
  for (const bool atRuntime : {false, true}) {
    FlashBackendEnv env(false);
    env.PlaceMain(BuildArea(Store(0xF0, 1)));
    ASSERT_EQ(env.Reload(), EFI_SUCCESS);
    env.driver.Flags.AtRuntime = atRuntime;
    // Without a backup area the rewrite is by copy, and it still announces its progress once
    // before runtime and not at all afterwards.
    EXPECT_EQ(env.Ops()->BeginRewrite(env.Ops(), env.image.data(), kArea), REWRITE_BY_COPY);
    EXPECT_EQ(env.codes.Count(EFI_PROGRESS_CODE, 0x03108001), atRuntime ? 0u : 1u);
  }
}

// ---------------------------------------------------------------------------
// Rewrites

TEST_F(SingleAreaTest, RewriteIsByCopyAndEndRewriteDoesNothing) {
  // REWRITE_BY_COPY tells the caller that the one area has been cleared for new records. The first
  // 96 bytes survive even though they share a 256-byte block with records, while everything behind
  // them is erased.
  EXPECT_EQ(Ops()->BeginRewrite(Ops(), At(0), kArea), REWRITE_BY_COPY);
  EXPECT_EQ(Slice(env.MainContent(), 0, kHead), Slice(original, 0, kHead));
  EXPECT_EQ(Slice(env.MainContent(), kHead, kArea - kHead), Bytes(kArea - kHead, 0xFF));
  EXPECT_EQ(env.image, env.MainContent());

  env.flash.ResetCounters();
  // There are no areas to swap and no state to advance, so success and failure alike must leave
  // flash alone, down to not enabling writes, even when erasing the superseded copy is asked for.
  for (const bool failed : {false, true}) {
    EXPECT_EQ(Ops()->EndRewrite(Ops(), failed, At(0), kArea, true), EFI_SUCCESS);
  }
  EXPECT_EQ(env.flash.Operations(), 0u);
  EXPECT_EQ(env.flash.EnableCalls(), 0u);
  EXPECT_EQ(env.backend.MainArea, env.MainAddress());
}

// The parameter is the last argument of EndRewrite: whether the old copy is erased or merely
// marked superseded.
class RewriteTest : public FlashBackendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RewriteTest, NewCopyGoesToTheIdleAreaAndTakesOverAtTheEnd) {
  const bool eraseSuperseded = GetParam();
  // The roles swap here already, before any record is written, and the image now shows the new
  // area. Code that uses the image during the rewrite therefore works on the target, not on the
  // current copy.
  ASSERT_EQ(Ops()->BeginRewrite(Ops(), At(0), kArea), EFI_SUCCESS);
  EXPECT_EQ(env.backend.MainArea, env.BackupAddress());
  EXPECT_EQ(env.backend.BackupArea, env.MainAddress());
  EXPECT_EQ(env.MainContent(), original);  // the current copy is untouched
  Bytes target = env.BackupContent();
  // 0xFC means that the data is not valid yet. If power is lost at this point, the next Reload
  // still chooses the old copy, which is in state 0xF0.
  EXPECT_EQ(target[kStateOffset], 0xFC);
  EXPECT_EQ(Slice(target, kHead, kArea - kHead), Bytes(kArea - kHead, 0xFF));
  EXPECT_EQ(env.image, target);

  const Bytes records = Pattern(300, 9);
  // Records go in through the ordinary range operations; the image addresses are unchanged, but
  // they now lead to the idle area.
  ASSERT_TRUE(Ops()->BeginUpdate(Ops(), At(0), kArea));
  ASSERT_TRUE(Ops()->Write(Ops(), At(kHead), records.size(), records.data()));
  Ops()->EndUpdate(Ops(), At(0), kArea);
  ASSERT_EQ(Ops()->EndRewrite(Ops(), false, At(0), kArea, eraseSuperseded), EFI_SUCCESS);

  target = env.BackupContent();
  // Only EndRewrite makes the new copy count, by taking its state from 0xFC to 0xF0 once the
  // records are in place.
  EXPECT_EQ(target[kStateOffset], 0xF0);
  EXPECT_EQ(env.image, target);
  if (eraseSuperseded) {
    EXPECT_EQ(env.MainContent(), Bytes(kArea, 0xFF));
  } else {
    // Without the erase a single byte of the old copy changes, 0xF0 to 0xE0, and its records stay
    // readable.
    Bytes superseded = original;
    superseded[kStateOffset] = 0xE0;
    EXPECT_EQ(env.MainContent(), superseded);
  }

  // A fresh backend has no memory of the swap, so it must find the new copy from the stored states
  // alone.
  env.Reinit();
  ASSERT_EQ(env.Reload(), EFI_SUCCESS);
  EXPECT_EQ(env.backend.MainArea, env.BackupAddress());
  EXPECT_EQ(Slice(env.image, kHead, records.size()), records);
}

INSTANTIATE_TEST_SUITE_P(EraseSuperseded, RewriteTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return std::string(Info.param ? "true" : "false");
                         });

TEST_F(FlashBackendTest, FailedTransferIsUndoneByEndRewrite) {
  ASSERT_EQ(Ops()->BeginRewrite(Ops(), At(0), kArea), EFI_SUCCESS);
  // Taken after the swap, when Delta already leads to the backup area. Undoing it must move Delta
  // back by one area, 1024 bytes.
  const INT64 delta = env.backend.Delta;
  // The request to erase the superseded copy is passed on purpose: on a failed transfer it must
  // not cost the current copy anything.
  EXPECT_EQ(Ops()->EndRewrite(Ops(), true, At(0), kArea, true), EFI_SUCCESS);
  EXPECT_EQ(env.backend.MainArea, env.MainAddress());
  EXPECT_EQ(env.backend.BackupArea, env.BackupAddress());
  EXPECT_EQ(env.backend.Delta, delta - static_cast<INT64>(kArea));
  EXPECT_EQ(env.MainContent(), original);

  env.Reinit();
  ASSERT_EQ(env.Reload(), EFI_SUCCESS);
  EXPECT_EQ(env.image, original);
}

// A rewrite that cannot prepare its target gives the areas their roles back
// and the image the current copy, so neither a caller that undoes it with
// EndRewrite nor one that goes straight on to the next rewrite can erase
// the current copy.
TEST(FlashBackendFailedRewriteTest, CurrentCopyStaysInForce) {
  // Arm sets up a failure for the next rewrite; it runs after loading so that Reload does not use
  // it up.
  struct Case {
    std::string Name;
    std::function<void(FlashBackendEnv&)> Arm;
  };
  const std::vector<Case> cases = {
      {"target erase fails", [](FlashBackendEnv& e) { e.flash.FailNthErase(1, 256); }},
      {"target header write fails", [](FlashBackendEnv& e) { e.flash.FailNthWrite(1, 40); }},
  };
  for (const auto& c : cases) {
    // Some callers answer the error with EndRewrite and some simply try again; both must end in
    // the same condition.
    for (const bool undo : {false, true}) {
      FlashBackendEnv env;
      const Bytes current = BuildArea(Store(0xF0, 1));
      env.PlaceMain(current);
      env.PlaceBackup(BuildArea(Store(0xE0, 2)));
      ASSERT_EQ(env.Reload(), EFI_SUCCESS);
      StoreBackend* ops = env.Ops();
      c.Arm(env);
      EXPECT_EQ(ops->BeginRewrite(ops, env.image.data(), kArea), EFI_DEVICE_ERROR) << c.Name;
      if (undo) {
        // BeginRewrite has already given the roles back, so this must not swap them a second time.
        // Otherwise the current copy would sit in the idle area and be erased by the next rewrite.
        EXPECT_EQ(ops->EndRewrite(ops, true, env.image.data(), kArea, false), EFI_SUCCESS);
      }
      EXPECT_EQ(env.backend.MainArea, env.MainAddress()) << c.Name;
      EXPECT_EQ(env.image, current) << c.Name;
      EXPECT_EQ(ops->Verify(ops, env.image.data()), EFI_SUCCESS) << c.Name;
      EXPECT_EQ(env.codes.Count(0x80000002, 0x00051008), 1u) << c.Name;

      // The armed failure applied to the first operation only, so this attempt goes through. It
      // starts from a target left half erased or with part of a header, and must still prepare it
      // without setting bits by programming.
      ASSERT_EQ(ops->BeginRewrite(ops, env.image.data(), kArea), EFI_SUCCESS) << c.Name;
      EXPECT_EQ(env.backend.MainArea, env.BackupAddress()) << c.Name;
      EXPECT_EQ(env.MainContent(), current) << c.Name;
      EXPECT_EQ(env.flash.BitSetViolations(), 0u);
    }
  }
}

// ---------------------------------------------------------------------------
// Verify

TEST(FlashBackendVerifyTest, ComparesTheImageStateWithBothAreas) {
  // Change plays another agent, altering flash or the image behind the backend's back after it has
  // loaded.
  struct Case {
    std::string Name;
    bool Backup;
    std::function<void(FlashBackendEnv&)> Change;
    EFI_STATUS Expected;
  };
  // The expected codes fall into three groups: EFI_MEDIA_CHANGED when a complete unclaimed copy
  // (0xF8) has appeared, EFI_VOLUME_CORRUPTED when the flash states no longer fit the image, and
  // EFI_INVALID_PARAMETER when the image itself is unusable. In the case with the superseded main,
  // image and main area are changed together, so the result does not come from a difference
  // between those two. Byte 40 begins the volume header's signature, so clearing it leaves no
  // recognisable volume.
  const std::vector<Case> cases = {
      {"unchanged", true, [](FlashBackendEnv&) {}, EFI_SUCCESS},
      {"unchanged single area", false, [](FlashBackendEnv&) {}, EFI_SUCCESS},
      {"complete copy from another agent in the backup area", true,
       [](FlashBackendEnv& e) { e.PlaceBackup(BuildArea(Store(0xF8, 3))); }, EFI_MEDIA_CHANGED},
      {"complete copy from another agent in the main area", false,
       [](FlashBackendEnv& e) { e.PlaceMain(BuildArea(Store(0xF8, 3))); }, EFI_MEDIA_CHANGED},
      {"main area erased", true, [](FlashBackendEnv& e) { e.PlaceMain(Bytes(kArea, 0xFF)); },
       EFI_VOLUME_CORRUPTED},
      {"backup area put in use ahead of the superseded main", true,
       [](FlashBackendEnv& e) {
         e.PlaceMain(BuildArea(Store(0xE0, 1)));
         e.image[kStateOffset] = 0xE0;
         e.PlaceBackup(BuildArea(Store(0xF0, 3)));
       },
       EFI_VOLUME_CORRUPTED},
      {"image state not data valid", true,
       [](FlashBackendEnv& e) { e.image[kStateOffset] = 0xFC; }, EFI_INVALID_PARAMETER},
      {"image without volume", true, [](FlashBackendEnv& e) { e.image[40] = 0; },
       EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    FlashBackendEnv env(c.Backup);
    env.PlaceMain(BuildArea(Store(0xF0, 1)));
    if (c.Backup) env.PlaceBackup(BuildArea(Store(0xE0, 2)));
    ASSERT_EQ(env.Reload(), EFI_SUCCESS) << c.Name;
    c.Change(env);
    EXPECT_EQ(env.Ops()->Verify(env.Ops(), env.image.data()), c.Expected) << c.Name;
  }
}

// ---------------------------------------------------------------------------
// Reload

enum class Loaded { Main, Backup };

// One start-up situation: what the areas hold, how Reload is called and what must be in the image,
// the backend and flash afterwards.
struct ReloadCase {
  std::string Name;
  bool Backup;
  std::optional<AreaPlan> MainArea;    // nullopt: erased
  std::optional<AreaPlan> BackupArea;  // nullopt: erased
  bool ReadOnly;
  EFI_STATUS Expected;
  Loaded Area;                        // which area the backend ends up using
  std::optional<uint8_t> RecordsSeed;  // nullopt: empty records (formatted)
  // Zero is expected where Reload fails, 96 for a plain volume and 128 with the small extended
  // header. That header ends at 72 + 26 = 98, which is rounded up to 104 for the file header, and
  // 24 bytes more give 128.
  UINT32 RecordsOffset = 96;
  // Left at nullopt, the state byte of that area is not checked.
  std::optional<uint8_t> MainStoredAfter = std::nullopt;  // State byte in flash
  std::optional<uint8_t> BackupStoredAfter = std::nullopt;
};

// Gives the volume header a length that disagrees with the area size, while the states and records
// stay valid.
AreaPlan WithFvLength(AreaPlan Plan, uint64_t Length) {
  Plan.FvLength = Length;
  return Plan;
}
AreaPlan WithExt(AreaPlan Plan, uint16_t Offset, uint32_t Size) {
  Plan.ExtHeaderOffset = Offset;
  Plan.ExtHeaderSize = Size;
  return Plan;
}

TEST(FlashBackendReloadTest, ChoosesRepairsOrFormatsByTheAreaStates) {
  // An unclaimed copy (0xF8) wins over one in use (0xF0), is claimed by moving to 0xF0, and the
  // other becomes 0xE0. A superseded copy is still used when the other one has a wrong volume
  // length. A read-only load accepts an unclaimed copy without claiming it, and reports corruption
  // where a writable one would format. Formatting two erased areas ends in the backup area with
  // main marked 0xE0; a single area is formatted in place.
  const std::vector<ReloadCase> cases = {
      {"in use over superseded", true, Store(0xF0, 1), Store(0xE0, 2), false, EFI_SUCCESS,
       Loaded::Main, 1, 96, 0xF0, 0xE0},
      {"superseded under in use", true, Store(0xE0, 1), Store(0xF0, 2), false, EFI_SUCCESS,
       Loaded::Backup, 2, 96, 0xE0, 0xF0},
      {"interrupted rewrite in the backup area", true, Store(0xF0, 1), Store(0xFC, 2), false,
       EFI_SUCCESS, Loaded::Main, 1, 96, 0xF0, 0xFC},
      {"unclaimed copy alone", true, Store(0xF8, 1), std::nullopt, false, STORE_CLAIMED,
       Loaded::Main, 1, 96, 0xF0},
      {"unclaimed copy beside the copy in use", true, Store(0xF0, 1), Store(0xF8, 2), false,
       STORE_CLAIMED, Loaded::Backup, 2, 96, 0xE0, 0xF0},
      {"unclaimed copy read only", true, Store(0xF8, 1), std::nullopt, true, EFI_SUCCESS,
       Loaded::Main, 1, 96, 0xF8},
      {"unclaimed copy single area", false, Store(0xF8, 1), std::nullopt, false, STORE_CLAIMED,
       Loaded::Main, 1, 96, 0xF0},
      {"copy with another volume length loses", true, WithFvLength(Store(0xF0, 1), 2 * kArea),
       Store(0xE0, 2), false, EFI_SUCCESS, Loaded::Backup, 2, 96},
      {"ext header", true, WithExt(Store(0xF0, 1), 72, 26), std::nullopt, false, EFI_SUCCESS,
       Loaded::Main, 1, 128},
      {"file header beyond the head read only", true, WithExt(Store(0xF0, 1), 200, 100),
       std::nullopt, true, EFI_VOLUME_CORRUPTED, Loaded::Main, std::nullopt, 0},
      {"both erased read only", true, std::nullopt, std::nullopt, true, EFI_VOLUME_CORRUPTED,
       Loaded::Main, std::nullopt, 0},
      {"both erased", true, std::nullopt, std::nullopt, false, STORE_FORMATTED, Loaded::Backup,
       std::nullopt, 96, 0xE0, 0xF0},
      {"erased single area", false, std::nullopt, std::nullopt, false, STORE_FORMATTED,
       Loaded::Main, std::nullopt, 96, 0xF0},
      {"interrupted copy alone in a single area", false, Store(0xFC, 1), std::nullopt, false,
       STORE_FORMATTED, Loaded::Main, std::nullopt, 96, 0xF0},
  };
  for (const auto& c : cases) {
    FlashBackendEnv env(c.Backup);
    if (c.MainArea) env.PlaceMain(BuildArea(*c.MainArea));
    if (c.BackupArea) env.PlaceBackup(BuildArea(*c.BackupArea));
    // A value no case expects, so a failing Reload must be seen to store 0 rather than leave the
    // variable alone.
    UINT32 recordsOffset = 0xDEAD;
    ASSERT_EQ(env.Reload(c.ReadOnly, &recordsOffset), c.Expected) << c.Name;

    const UINTN used = c.Area == Loaded::Main ? env.MainAddress() : env.BackupAddress();
    EXPECT_EQ(env.backend.MainArea, used) << c.Name;
    // The subtraction is unsigned and wraps when the image lies above the flash address; the cast
    // turns the result into a negative distance.
    EXPECT_EQ(env.backend.Delta, static_cast<INT64>(used - AddrOf(env.image.data()))) << c.Name;
    // Checked for the failing cases too: the image still mirrors the area the backend names as
    // main.
    EXPECT_EQ(env.image, env.AreaAt(used)) << c.Name;
    EXPECT_EQ(recordsOffset, c.RecordsOffset) << c.Name;
    if (c.RecordsSeed) {
      EXPECT_EQ(Slice(env.image, c.RecordsOffset, kRecordBytes), Pattern(kRecordBytes, *c.RecordsSeed))
          << c.Name;
    } else if (!c.ReadOnly) {
      // A formatted store has nothing but 0xFF behind its headers. Read-only cases are left out
      // because nothing may be formatted there.
      EXPECT_EQ(Slice(env.image, kHead, kArea - kHead), Bytes(kArea - kHead, 0xFF)) << c.Name;
    }
    if (c.MainStoredAfter) {
      EXPECT_EQ(env.MainContent()[kStateOffset], *c.MainStoredAfter) << c.Name;
    }
    if (c.BackupStoredAfter) {
      EXPECT_EQ(env.BackupContent()[kStateOffset], *c.BackupStoredAfter) << c.Name;
    }
    // A read-only load may not even enable writes. It repairs nothing, so the next-boot check
    // below does not apply to it.
    if (c.ReadOnly) {
      EXPECT_EQ(env.flash.Operations(), 0u) << c.Name;
      EXPECT_EQ(env.flash.EnableCalls(), 0u) << c.Name;
      continue;
    }
    EXPECT_EQ(env.flash.BitSetViolations(), 0u) << c.Name;

    // The next boot loads the same copy as it is, with nothing to repair.
    const Bytes loaded = env.image;
    // Claiming and formatting must have been made permanent in flash: the second load returns
    // plain EFI_SUCCESS, not STORE_CLAIMED or STORE_FORMATTED again, and picks the same area with
    // the same bytes.
    env.Reinit();
    EXPECT_EQ(env.Reload(), EFI_SUCCESS) << c.Name << ", next boot";
    EXPECT_EQ(env.backend.MainArea, used) << c.Name << ", next boot";
    EXPECT_EQ(env.image, loaded) << c.Name << ", next boot";
  }
}

TEST(FlashBackendReloadTest, ShortImagesAndReadFailuresAreReturned) {
  FlashBackendEnv env;
  StoreBackend* ops = env.Ops();
  // One byte short of 256 and of 512, both below the 1024-byte area. The offset pointer may be
  // null.
  EXPECT_EQ(ops->Reload(ops, env.image.data(), 255, false, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ops->Reload(ops, env.image.data(), 511, false, nullptr), EFI_OUT_OF_RESOURCES);
  env.access.Table()->Read = FailingRead;
  EXPECT_EQ(env.Reload(), EFI_DEVICE_ERROR);
  // Both areas are erased here, which a writable Reload would normally answer by formatting. A
  // failed read must not be taken for an empty store, so nothing may be erased or programmed.
  EXPECT_EQ(env.flash.Operations(), 0u);
}

}  // namespace
}  // namespace nvar::test
