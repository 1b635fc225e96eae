// The simulated NOR part as the driver sees it: through the FlashAccess table
// handed out by the provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "host/flash/host_flash_access.h"
#include "host/flash/nor_flash.h"
#include "host/status_code_recorder.h"

namespace nvar::host {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr UINT64 kBase = 0xFF000000;
constexpr UINTN kBlock = 16;

class FlashTest : public ::testing::Test {
 protected:
  FlashTest() : flash_(4 * kBlock, kBase, kBlock), access_(flash_) {
    EXPECT_EQ(access_.Provider()->GetFlashAccess(&fa_), EFI_SUCCESS);
  }

  EFI_STATUS WriteEnabled(UINT64 address, const Bytes& bytes) {
    EXPECT_EQ(fa_->EnableWrites(), EFI_SUCCESS);
    EFI_STATUS status = fa_->Write(address, bytes.size(), bytes.data());
    fa_->DisableWrites();
    return status;
  }
  EFI_STATUS EraseEnabled(UINT64 address, UINTN length) {
    EXPECT_EQ(fa_->EnableWrites(), EFI_SUCCESS);
    EFI_STATUS status = fa_->Erase(address, length);
    fa_->DisableWrites();
    return status;
  }
  Bytes ReadBack(UINT64 address, UINTN length) {
    Bytes out(length, 0xAA);
    EXPECT_EQ(fa_->Read(address, length, out.data()), EFI_SUCCESS);
    return out;
  }
  Bytes Region(UINTN offset, UINTN length) const {
    auto content = flash_.Content();
    return Bytes(content.begin() + offset, content.begin() + offset + length);
  }

  NorFlash flash_;
  HostFlashAccess access_;
  FlashAccess* fa_ = nullptr;
};

TEST_F(FlashTest, EraseSetsWholeBlocksToFFAndRejectsUnalignedRanges) {
  flash_.Place(0, Bytes(4 * kBlock, 0x00));
  ASSERT_EQ(EraseEnabled(kBase + kBlock, 2 * kBlock), EFI_SUCCESS);
  EXPECT_EQ(Region(0, kBlock), Bytes(kBlock, 0x00));
  EXPECT_EQ(Region(kBlock, 2 * kBlock), Bytes(2 * kBlock, 0xFF));
  EXPECT_EQ(Region(3 * kBlock, kBlock), Bytes(kBlock, 0x00));

  struct Case { UINT64 Address; UINTN Length; };
  for (Case c : {Case{kBase + 1, kBlock}, Case{kBase, kBlock + 1}, Case{kBase + 8, 8}}) {
    SCOPED_TRACE(c.Address - kBase);
    EXPECT_EQ(EraseEnabled(c.Address, c.Length), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Region(0, kBlock), Bytes(kBlock, 0x00));
  EXPECT_EQ(flash_.Erases(), 1u);
}

TEST_F(FlashTest, WriteOnlyClearsBitsAndCountsEveryAttemptToSetOne) {
  ASSERT_EQ(WriteEnabled(kBase + 4, {0xF0, 0x3C, 0xFF}), EFI_SUCCESS);
  EXPECT_EQ(flash_.BitSetViolations(), 0u);
  // 0x30 over 0x3C and 0x81 over 0xFF only clear bits; 0x0F over 0xF0 sets four.
  ASSERT_EQ(WriteEnabled(kBase + 4, {0x0F, 0x30, 0x81}), EFI_SUCCESS);
  EXPECT_EQ(ReadBack(kBase + 4, 3), (Bytes{0x00, 0x30, 0x81}));
  EXPECT_EQ(flash_.BitSetViolations(), 1u);
  ASSERT_EQ(WriteEnabled(kBase + 5, {0xFF, 0xFF}), EFI_SUCCESS);
  EXPECT_EQ(ReadBack(kBase + 4, 3), (Bytes{0x00, 0x30, 0x81}));
  EXPECT_EQ(flash_.BitSetViolations(), 3u);
  EXPECT_EQ(flash_.FirstViolationOffset(), 4u);
}

TEST_F(FlashTest, ProgrammingOutsideTheWriteWindowIsRefusedAndCounted) {
  const Bytes zeros(4, 0x00);
  EXPECT_EQ(fa_->Write(kBase, zeros.size(), zeros.data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(fa_->Erase(kBase, kBlock), EFI_ACCESS_DENIED);
  ASSERT_EQ(WriteEnabled(kBase, zeros), EFI_SUCCESS);  // closes the window again
  EXPECT_EQ(fa_->Erase(kBase, kBlock), EFI_ACCESS_DENIED);
  EXPECT_EQ(ReadBack(kBase, 4), zeros);  // reads need no window
  EXPECT_EQ(flash_.LockedAttempts(), 3u);
  EXPECT_EQ(flash_.Operations(), 1u);
}

TEST_F(FlashTest, RangesOutsideThePartAreRejectedByEveryOperation) {
  ASSERT_EQ(fa_->EnableWrites(), EFI_SUCCESS);
  const UINT64 end = kBase + 4 * kBlock;
  struct Case { UINT64 Address; UINTN Length; };
  const Case cases[] = {{kBase - kBlock, kBlock},
                        {end - kBlock, 2 * kBlock},
                        {end, kBlock},
                        {kBase + kBlock, std::numeric_limits<UINTN>::max() - kBlock + 1}};
  // The buffer is smaller than the last length: the range check must come
  // before any byte is touched.
  Bytes buffer(2 * kBlock, 0x00);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Address);
    EXPECT_EQ(fa_->Read(c.Address, c.Length, buffer.data()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fa_->Write(c.Address, c.Length, buffer.data()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fa_->Erase(c.Address, c.Length), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Region(0, 4 * kBlock), Bytes(4 * kBlock, 0xFF));
  EXPECT_EQ(flash_.Operations(), 0u);
  Bytes last(1);
  EXPECT_EQ(fa_->Read(end - 1, 1, last.data()), EFI_SUCCESS);
  EXPECT_EQ(fa_->Erase(end - kBlock, kBlock), EFI_SUCCESS);
}

TEST_F(FlashTest, InjectedFailureProgramsOnlyThePrefixAndFiresOnce) {
  flash_.Place(kBlock, Bytes(kBlock, 0x00));
  flash_.FailNthWrite(2, 3);
  flash_.FailNthErase(1, 5);
  ASSERT_EQ(WriteEnabled(kBase, {0x11}), EFI_SUCCESS);
  // Erases do not advance the write fault, and the reverse.
  EXPECT_EQ(EraseEnabled(kBase + kBlock, kBlock), EFI_DEVICE_ERROR);
  EXPECT_EQ(ReadBack(kBase + kBlock, kBlock),
            Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(WriteEnabled(kBase + 8, Bytes(6, 0x00)), EFI_DEVICE_ERROR);
  EXPECT_EQ(ReadBack(kBase + 8, 6), (Bytes{0, 0, 0, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(flash_.PoweredOn());

  EXPECT_EQ(WriteEnabled(kBase + 8, Bytes(6, 0x00)), EFI_SUCCESS);
  EXPECT_EQ(EraseEnabled(kBase + kBlock, kBlock), EFI_SUCCESS);
  EXPECT_EQ(Region(kBlock, kBlock), Bytes(kBlock, 0xFF));
}

TEST_F(FlashTest, PowerCutFreezesContentMidWriteUntilPowerOn) {
  flash_.CutPowerAfterBytes(5);
  ASSERT_EQ(fa_->EnableWrites(), EFI_SUCCESS);
  const Bytes zeros(8, 0x00);
  EXPECT_EQ(fa_->Write(kBase, 2, zeros.data()), EFI_SUCCESS);
  EXPECT_EQ(fa_->Write(kBase + 2, 6, zeros.data()), EFI_DEVICE_ERROR);
  const Bytes frozen = Region(0, 8);
  EXPECT_EQ(frozen, (Bytes{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}));

  Bytes buffer(8);
  EXPECT_EQ(fa_->Read(kBase, 8, buffer.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(fa_->Write(kBase + 5, 3, zeros.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(fa_->Erase(kBase, kBlock), EFI_DEVICE_ERROR);
  EXPECT_EQ(fa_->EnableWrites(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Region(0, 8), frozen);

  flash_.PowerOn();
  EXPECT_EQ(ReadBack(kBase, 8), frozen);
  EXPECT_FALSE(flash_.WritesEnabled());
  EXPECT_EQ(WriteEnabled(kBase + 5, Bytes(3, 0x00)), EFI_SUCCESS);  // cut is spent
}

TEST_F(FlashTest, PowerCutAtOperationCountsErasesAndWritesTogether) {
  flash_.Place(kBlock, Bytes(kBlock, 0x00));
  flash_.CutPowerAtOperation(2, 4);
  ASSERT_EQ(WriteEnabled(kBase, {0x00}), EFI_SUCCESS);
  EXPECT_EQ(EraseEnabled(kBase + kBlock, kBlock), EFI_DEVICE_ERROR);
  EXPECT_FALSE(flash_.PoweredOn());
  EXPECT_EQ(Region(kBlock, 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

// A scenario of an erase and two writes, cut after every possible number of
// bytes: the part must hold exactly the first k bytes of the sequence.
TEST(FlashPowerCut, EveryCutPointLeavesExactlyTheProgrammedPrefix) {
  struct Step { UINTN Offset; Bytes Data; bool IsErase; };
  const std::vector<Step> steps = {{kBlock, Bytes(kBlock, 0xFF), true},
                                   {kBlock + 2, {0x12, 0x34, 0x56}, false},
                                   {2, {0x00, 0x0F}, false}};
  const Bytes initial(4 * kBlock, 0x5A);
  auto run = [&](NorFlash& flash) {
    HostFlashAccess access(flash);
    FlashAccess* fa = nullptr;
    if (access.Provider()->GetFlashAccess(&fa) != EFI_SUCCESS) return;
    fa->EnableWrites();
    for (const Step& s : steps) {
      if (s.IsErase) {
        fa->Erase(kBase + s.Offset, s.Data.size());
      } else {
        fa->Write(kBase + s.Offset, s.Data.size(), s.Data.data());
      }
    }
    fa->DisableWrites();
  };

  NorFlash counting(initial.size(), kBase, kBlock);
  counting.Place(0, initial);
  run(counting);
  const UINT64 total = counting.ProgrammedBytes();
  ASSERT_EQ(total, kBlock + 5);

  for (UINT64 cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE(cut);
    NorFlash flash(initial.size(), kBase, kBlock);
    flash.Place(0, initial);
    flash.CutPowerAfterBytes(cut);
    run(flash);
    EXPECT_EQ(flash.PoweredOn(), cut == total);
    Bytes expected = initial;
    UINT64 budget = cut;
    for (const Step& s : steps) {
      for (UINTN i = 0; i < s.Data.size() && budget > 0; ++i, --budget) {
        expected[s.Offset + i] = s.IsErase ? 0xFF : (expected[s.Offset + i] & s.Data[i]);
      }
    }
    flash.PowerOn();
    EXPECT_EQ(Bytes(flash.Content().begin(), flash.Content().end()), expected);
  }
}

// Long writes over random content, against a byte-by-byte reference: every
// byte becomes old AND new, violations are counted per byte and the first
// is placed, whether they sit at the start, in the middle or at the end of
// a long range, and a cut keeps exactly the programmed prefix. A source
// inside the part itself (the image is the flash) overlapping the target
// is programmed as byte after byte.
// The reference part: every byte programmed alone in address order, as
// old AND new, with its violation counted.
struct ByteByBytePart {
  Bytes Cells;
  UINT64 Violations = 0;
  std::optional<UINTN> First;
  UINT64 Programmed = 0;

  void Program(UINTN Offset, UINT8 Value) {
    UINT8& cell = Cells[Offset];
    if ((Value & static_cast<UINT8>(~cell)) != 0) {
      ++Violations;
      if (!First) First = Offset;
    }
    cell &= Value;
    ++Programmed;
  }
};

void ExpectPartAsReference(const NorFlash& Flash, const ByteByBytePart& Reference) {
  EXPECT_EQ(Bytes(Flash.Content().begin(), Flash.Content().end()), Reference.Cells);
  EXPECT_EQ(Flash.BitSetViolations(), Reference.Violations);
  EXPECT_EQ(Flash.FirstViolationOffset(), Reference.First);
  EXPECT_EQ(Flash.ProgrammedBytes(), Reference.Programmed);
}

TEST(FlashLongWrite, MatchesByteByByteProgrammingWithViolationsAndCuts) {
  constexpr UINTN kPart = 4096;
  constexpr UINTN kSmallBlock = 512;
  struct Case {
    const char* Label;
    UINTN Offset, Length;
    std::vector<UINTN> Violations;  // offsets in the range where new sets a bit
    UINT64 Cut;                     // bytes programmed before power goes; 0: none
    long Overlap;                   // source = the part's own bytes at Offset + Overlap
  };
  const Case cases[] = {
      {"clears only", 3, 3000, {}, 0, 0},
      {"violation first", 0, 2049, {0}, 0, 0},
      {"violations spread", 17, 3500, {255, 256, 1800, 3499}, 0, 0},
      {"cut mid range", 5, 3000, {700}, 1234, 0},
      {"cut before the violation", 5, 3000, {2000}, 1000, 0},
      {"source ahead in the part", 100, 2000, {}, 0, 3},
      {"source behind in the part", 100, 2000, {}, 0, -5},
  };
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Bytes initial(kPart);
    for (uint8_t& b : initial) b = static_cast<uint8_t>(next() >> 16);
    NorFlash flash(kPart, kBase, kSmallBlock);
    flash.Place(0, initial);
    Bytes value(c.Length);
    for (UINTN i = 0; i < c.Length; ++i) {
      value[i] = static_cast<uint8_t>(initial[c.Offset + i] & (next() >> 16));
    }
    for (UINTN v : c.Violations) value[v] = static_cast<uint8_t>(~initial[c.Offset + v] | 0x01);
    const UINT8* source = value.data();
    if (c.Overlap != 0) {
      source = flash.Content().data() + c.Offset + c.Overlap;
    }

    // The reference: byte after byte in address order, reading the source
    // as it is at that moment.
    ByteByBytePart expected{initial};
    const UINTN programmed = c.Cut != 0 ? c.Cut : c.Length;
    for (UINTN i = 0; i < programmed; ++i) {
      expected.Program(c.Offset + i,
                       c.Overlap != 0 ? expected.Cells[c.Offset + c.Overlap + i] : value[i]);
    }

    if (c.Cut != 0) flash.CutPowerAfterBytes(c.Cut);
    ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
    EXPECT_EQ(flash.Write(kBase + c.Offset, c.Length, source),
              c.Cut != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    flash.PowerOn();
    ExpectPartAsReference(flash, expected);
  }
}

// An erase only marks its blocks until they are programmed, read or shown;
// whatever order operations come in, cut short or not, the part must read
// exactly as a byte-by-byte part does, with the same counters.
TEST(FlashLazyErase, RandomOperationsMatchAByteByBytePart) {
  constexpr UINTN kSmallBlock = 64;
  constexpr UINTN kPart = 8 * kSmallBlock;
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    NorFlash flash(kPart, kBase, kSmallBlock);
    ByteByBytePart model{Bytes(kPart, 0xFF)};
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(step);
      const unsigned kind = random() % 5;
      const bool cut = random() % 6 == 0;
      ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
      if (kind == 0) {  // erase of whole blocks, maybe cut short inside one
        const UINTN block = random() % 8;
        const UINTN blocks = 1 + random() % (8 - block);
        UINTN length = blocks * kSmallBlock;
        if (cut) {
          length = random() % length;
          flash.FailNthErase(1, length);
        }
        EXPECT_EQ(flash.Erase(kBase + block * kSmallBlock, blocks * kSmallBlock),
                  cut ? EFI_DEVICE_ERROR : EFI_SUCCESS);
        std::fill_n(model.Cells.begin() + static_cast<ptrdiff_t>(block * kSmallBlock), length,
                    0xFF);
        model.Programmed += length;
      } else if (kind <= 2) {  // a write, mostly clearing bits, maybe cut short
        const UINTN offset = random() % kPart;
        const UINTN length = 1 + random() % (kPart - offset);
        Bytes value(length);
        for (UINTN i = 0; i < length; ++i) {
          value[i] = random() % 16 == 0 ? static_cast<uint8_t>(random())
                                        : static_cast<uint8_t>(model.Cells[offset + i] & random());
        }
        UINTN done = length;
        if (cut) {
          done = random() % length;
          flash.FailNthWrite(1, done);
        }
        EXPECT_EQ(flash.Write(kBase + offset, length, value.data()),
                  cut ? EFI_DEVICE_ERROR : EFI_SUCCESS);
        for (UINTN i = 0; i < done; ++i) model.Program(offset + i, value[i]);
      } else if (kind == 3) {  // a read of any range
        const UINTN offset = random() % kPart;
        const UINTN length = random() % (kPart - offset + 1);
        Bytes out(length, 0xAA);
        EXPECT_EQ(flash.Read(kBase + offset, length, out.data()), EFI_SUCCESS);
        EXPECT_TRUE(std::equal(out.begin(), out.end(),
                               model.Cells.begin() + static_cast<ptrdiff_t>(offset)));
      } else if (random() % 4 == 0) {  // a fixture's placement, or a look at everything
        const UINTN offset = random() % kPart;
        const Bytes bytes(random() % (kPart - offset + 1), static_cast<uint8_t>(random()));
        flash.Place(offset, bytes);
        std::copy(bytes.begin(), bytes.end(),
                  model.Cells.begin() + static_cast<ptrdiff_t>(offset));
      } else {
        EXPECT_EQ(Bytes(flash.Content().begin(), flash.Content().end()), model.Cells);
      }
      flash.DisableWrites();
    }
    ExpectPartAsReference(flash, model);
  }
}

// A part mapped at its host address is read without it: an erase there
// sets the bytes at once.
TEST(FlashLazyErase, AMappedPartShowsAnEraseAtOnce) {
  NorFlash flash(4 * kBlock, kBase, kBlock);
  flash.Place(0, Bytes(4 * kBlock, 0x00));
  const UINT8* mapped = reinterpret_cast<const UINT8*>(flash.HostAddress());
  ASSERT_EQ(flash.EnableWrites(), EFI_SUCCESS);
  ASSERT_EQ(flash.Erase(kBase + kBlock, 2 * kBlock), EFI_SUCCESS);
  EXPECT_EQ(Bytes(mapped, mapped + 4 * kBlock), [] {
    Bytes b(4 * kBlock, 0x00);
    std::fill_n(b.begin() + kBlock, 2 * kBlock, 0xFF);
    return b;
  }());
}

TEST(FlashFile, SaveAndLoadRoundTripTheWholePart) {
  const std::filesystem::path dir = ::testing::TempDir();
  const std::string path = (dir / "nor_flash_round_trip.bin").string();
  NorFlash original(4 * kBlock, kBase, kBlock);
  original.Place(7, Bytes{0x01, 0x02, 0x03});
  ASSERT_EQ(original.Save(path), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  NorFlash loaded(4 * kBlock, kBase, kBlock);
  ASSERT_EQ(loaded.Load(path), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(loaded.Content().begin(), loaded.Content().end(),
                         original.Content().begin(), original.Content().end()));

  NorFlash larger(8 * kBlock, kBase, kBlock);
  EXPECT_EQ(larger.Load(path), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(larger.Content()[7], 0xFF);
  EXPECT_EQ(larger.Load(path + ".missing"), EFI_NOT_FOUND);
  std::filesystem::remove(path);
}

// Each binding reaches its own part, and a released slot is reused by the
// next owner, so every test can start a fresh driver.
TEST(HostFlashAccessBinding, TablesStayWithTheirPartsAcrossReuse) {
  NorFlash a(kBlock, kBase, kBlock);
  NorFlash b(kBlock, kBase, kBlock);
  const UINT8 zero = 0;
  {
    HostFlashAccess first(a);
    HostFlashAccess second(b);
    EXPECT_EQ(first.Table()->Reserved, nullptr);
    second.Table()->EnableWrites();
    EXPECT_EQ(second.Table()->Write(kBase, 1, &zero), EFI_SUCCESS);
  }
  HostFlashAccess reused(a);
  FlashAccess* fa = nullptr;
  ASSERT_EQ(reused.Provider()->GetFlashAccess(&fa), EFI_SUCCESS);
  fa->EnableWrites();
  EXPECT_EQ(fa->Write(kBase + 1, 1, &zero), EFI_SUCCESS);
  EXPECT_EQ(a.Content()[0], 0xFF);
  EXPECT_EQ(a.Content()[1], 0x00);
  EXPECT_EQ(b.Content()[0], 0x00);
  EXPECT_EQ(b.Content()[1], 0xFF);
}

TEST(StatusCodeRecorderTest, EachRecorderKeepsItsOwnReportsInOrder) {
  StatusCodeRecorder first;
  StatusCodeRecorder second;
  ReportStatus(first.Service(), STATUS_CODE_STORE_REWRITE_TYPE, STATUS_CODE_STORE_REWRITE);
  ReportStatus(second.Service(), STATUS_CODE_FLASH_FAILURE_TYPE, STATUS_CODE_FLASH_FAILURE);
  ReportStatus(first.Service(), STATUS_CODE_FLASH_FAILURE_TYPE, STATUS_CODE_FLASH_FAILURE);
  EXPECT_EQ(first.Reports(),
            (std::vector<StatusCodeReport>{{0x1, 0x03108001}, {0x80000002, 0x00051008}}));
  EXPECT_EQ(second.Count(0x80000002, 0x00051008), 1u);
  EXPECT_EQ(second.Count(0x1, 0x03108001), 0u);
}

}  // namespace
}  // namespace nvar::host
