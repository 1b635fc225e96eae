// The store-update protocol: ApplyStoreImage's refusals and merge, and
// RelocateStore's refusals and a move to larger areas.
#include <gtest/gtest.h>

#include <cstring>

#include "nvar/efi_guid.h"
#include "nvar/smm_module_state.h"
#include "smm/store_update_protocol.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"
#include "tests/smm/store_images.h"
#include "write/query_variable_info.h"
#include "write/reclaimed_size.h"

namespace nvar::test {
namespace {

using fixture::kGlobalGuid;
using fixture::kGuidA;
using fixture::Var;

constexpr UINTN kArea = 0x10000;
// Place takes offsets into the part, while RelocateStore takes addresses. Area n is therefore n *
// kArea for the one and kBase + n * kArea for the other.
constexpr UINT64 kBase = host::kDefaultFlashBase;

// A flash-backed boot on a part of eight areas, with PK, KEK, ConIn and a
// plain variable in the store.
class StoreUpdateTest : public ::testing::Test {
 protected:
  StoreUpdateTest() : flash(8 * kArea), env(FlashOptions(kArea, &flash)) {}
  void SetUp() override {
    // The content must be on the part before BootOk, because start-up loads the store from it.
    flash.Place(
        0, StoreArea(kArea, {Var(u"PK", kGlobalGuid, {0x01}), Var(u"KEK", kGlobalGuid, {0x02}),
                             Var(u"ConIn", kGlobalGuid, {0x03}), Var(u"Plain", kGuidA, {0x04})}));
    env.platform.AddFlashNvramHob(kArea, 0);
    env.BootOk();
    protocol = &env.Module().StoreUpdate;
  }
  // Reads a variable from a store image built for the protocol.
  static std::vector<uint8_t> ReadImage(std::vector<uint8_t>& Image, const char16_t* Name,
                                        const EFI_GUID& Guid) {
    // Sets up a separate store descriptor over the caller's bytes, which has to be opened and
    // scanned before it can be read. Records are taken to start at 96, so this works for images
    // from StoreArea but not for those from PlainStore.
    NvarStore store{};
    store.Begin = Image.data();
    store.Size = Image.size();
    store.RecordsOffset = kAreaRecordsOffset;
    store.Flags = STORE_NON_VOLATILE;
    NvarStoreOpen(&store);
    NvarStoreScan(&store);
    UINTN size = 64;
    std::vector<uint8_t> data(size);
    // An empty result stands for any error: the variable is missing, or its data is longer than
    // the 64-byte buffer.
    if (EFI_ERROR(
            GetVariableFromStore(Name, &Guid, nullptr, &size, data.data(), &store, nullptr))) {
      return {};
    }
    data.resize(size);
    return data;
  }
  // Must stay declared before env. Members are constructed in this order and env receives a
  // pointer to flash, which also has to outlive it.
  host::NorFlash flash;
  SmmEnv env;
  StoreUpdateProtocol* protocol = nullptr;
};

TEST_F(StoreUpdateTest, ApplyStoreImageRefusesBadArguments) {
  std::vector<uint8_t> image = StoreArea(kArea, {});
  EXPECT_EQ(protocol->ApplyStoreImage(protocol, nullptr, kArea, false), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->ApplyStoreImage(protocol, image.data(), 0, false), EFI_INVALID_PARAMETER);
  // With Commit the size is checked before the volume.
  std::vector<uint8_t> broken(kArea / 2, 0xFF);
  // This image is wrong twice, being half the store's size and without a volume header. The two
  // calls differ only in Commit, so the status shows which check came first.
  EXPECT_EQ(protocol->ApplyStoreImage(protocol, broken.data(), broken.size(), true),
            EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(protocol->ApplyStoreImage(protocol, broken.data(), broken.size(), false),
            EFI_VOLUME_CORRUPTED);
  std::vector<uint8_t> shortVolume = StoreArea(kArea, {});
  // FvLength is little-endian at offset 32 and holds 0x10000, the bytes 00 00 01. Setting the
  // second byte to 0x80 makes it 0x18000, while the image stays 0x10000 bytes long.
  shortVolume[32] = 0x00;  // FvLength no longer the image size
  shortVolume[33] = 0x80;
  EXPECT_EQ(protocol->ApplyStoreImage(protocol, shortVolume.data(), shortVolume.size(), false),
            EFI_VOLUME_CORRUPTED);
}

// The merge writes into the caller's buffer. PK is in both and keeps the image's 0xAA; KEK and
// ConIn are only in the store and are added; Plain is not among the preserved variables and stays
// out.
TEST_F(StoreUpdateTest, ApplyStoreImageKeepsTheImageValuesAndAddsPreservedOnes) {
  std::vector<uint8_t> image = StoreArea(kArea, {Var(u"PK", kGlobalGuid, {0xAA})});
  ASSERT_EQ(protocol->ApplyStoreImage(protocol, image.data(), image.size(), false), EFI_SUCCESS);
  EXPECT_EQ(ReadImage(image, u"PK", kGlobalGuid), Bytes({0xAA}));
  EXPECT_EQ(ReadImage(image, u"KEK", kGlobalGuid), Bytes({0x02}));
  EXPECT_EQ(ReadImage(image, u"ConIn", kGlobalGuid), Bytes({0x03}));
  EXPECT_TRUE(ReadImage(image, u"Plain", kGuidA).empty());
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), Bytes({0x01}));  // without Commit the store is untouched
}

TEST_F(StoreUpdateTest, ApplyStoreImageWithCommitReplacesAndMirrorsTheStore) {
  std::vector<uint8_t> image = StoreArea(kArea, {Var(u"Fresh", kGuidA, {0x0F})});
  // Start-up has already set the mirror bits. Without clearing them, the check after the commit
  // would pass even if nothing was mirrored.
  env.platform.Peer().ClearMirrorBits();
  ASSERT_EQ(protocol->ApplyStoreImage(protocol, image.data(), image.size(), true), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Fresh", kGuidA), Bytes({0x0F}));
  // The image did not contain KEK, so finding it shows that preserved variables were merged in
  // before the store was replaced.
  EXPECT_EQ(env.Get(u"KEK", kGlobalGuid), Bytes({0x02}));
  EFI_STATUS status;
  env.Get(u"Plain", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_NE(env.platform.Peer().MirrorBits() & host::kPeerMirrorNv, 0);
  EXPECT_EQ(0, std::memcmp(env.platform.Peer().NvImage().data(), env.Stores().Nv->Begin,
                           env.Stores().Nv->Size));
}

TEST(StoreUpdateMemoryOnly, RelocateNeedsAFlashStore) {
  SmmEnv env;
  env.BootOk();
  StoreUpdateProtocol* protocol = &env.Module().StoreUpdate;
  EXPECT_EQ(protocol->RelocateStore(protocol, kBase, 0, kArea), EFI_UNSUPPORTED);
}

TEST_F(StoreUpdateTest, RelocateRefusesAreasItCannotTrust) {
  // A copy, not a reference, so that a change to the live backend shows up in the comparisons
  // below.
  const FlashBackend before = env.Driver().Flash;
  const std::vector<uint8_t> image(env.Stores().Nv->Begin, env.Stores().Nv->Begin + kArea);
  // Area 2 is a valid target. The cases that use it with a bad backup area can therefore only fail
  // because of the backup.
  flash.Place(2 * kArea, StoreArea(kArea, {}));
  std::vector<uint8_t> dirtyBackup(kArea, 0xFF);
  // A single cleared bit in the middle of the area: the check for erased flash must look beyond
  // the first bytes.
  dirtyBackup[kArea / 2] = 0xFE;
  flash.Place(3 * kArea, dirtyBackup);
  flash.Place(4 * kArea, StoreArea(kArea, {}, {.ForeignFileName = true}));
  // The file then ends at 72 + (kArea - 80) = kArea - 8, eight bytes before the area does.
  flash.Place(5 * kArea, StoreArea(kArea, {}, {.FileSize = kArea - 72 - 8}));

  struct Case {
    const char* Rule;
    UINTN Main, Backup, Size;
    EFI_STATUS Expected;
  };
  // The overflow case starts at the top of the address space: ~0 - 4 + 0x10000 wraps round to
  // 0xFFFB, a small end address that a plain comparison with the region's end would let through.
  // Backup 0 stands for no backup area and is not itself a reason for refusal.
  const std::vector<Case> cases = {
      {"size 0", kBase + 2 * kArea, 0, 0, EFI_INVALID_PARAMETER},
      {"main area below the region", kBase - kArea, 0, kArea, EFI_SECURITY_VIOLATION},
      {"main area past the region", kBase + 8 * kArea - 8, 0, kArea, EFI_SECURITY_VIOLATION},
      {"main area end overflows", ~UINTN{0} - 4, 0, kArea, EFI_SECURITY_VIOLATION},
      {"backup area past the region", kBase + 2 * kArea, kBase + 8 * kArea, kArea,
       EFI_SECURITY_VIOLATION},
      {"backup area holds a programmed byte", kBase + 2 * kArea, kBase + 3 * kArea, kArea,
       EFI_SECURITY_VIOLATION},
      {"main area holds another file", kBase + 4 * kArea, 0, kArea, EFI_SECURITY_VIOLATION},
      {"main file does not reach the area end", kBase + 5 * kArea, 0, kArea,
       EFI_SECURITY_VIOLATION},
      {"main area erased", kBase + 6 * kArea, 0, kArea, EFI_SECURITY_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    // The cases share one environment, so each refusal must leave areas, size and image exactly as
    // they were, or the following cases would start from a changed store.
    EXPECT_EQ(protocol->RelocateStore(protocol, c.Main, c.Backup, c.Size), c.Expected);
    EXPECT_EQ(env.Driver().Flash.MainArea, before.MainArea);
    EXPECT_EQ(env.Driver().Flash.BackupArea, before.BackupArea);
    EXPECT_EQ(env.Stores().Nv->Size, kArea);
    EXPECT_EQ(0, std::memcmp(env.Stores().Nv->Begin, image.data(), kArea));
  }
  // No refused move may keep the scratch pool claimed.
  EXPECT_EQ(env.Driver().ScratchInUse, 0);
}

TEST_F(StoreUpdateTest, RelocateToLargerAreasCarriesPreservedVariables) {
  const UINTN size = 2 * kArea;
  flash.Place(2 * kArea, StoreArea(size, {Var(u"Shipped", kGuidA, {0x5E})}));
  // The new main area covers areas 2 and 3 and the new backup areas 4 and 5, clear of the old
  // store at offset 0.
  ASSERT_EQ(protocol->RelocateStore(protocol, kBase + 2 * kArea, kBase + 4 * kArea, size),
            EFI_SUCCESS);
  EXPECT_EQ(env.Driver().Flash.MainArea, kBase + 2 * kArea);
  EXPECT_EQ(env.Driver().Flash.BackupArea, kBase + 4 * kArea);
  EXPECT_EQ(env.Stores().Nv->Size, size);
  // The pool has to grow with the store: the old one needed 3 * 0x10000 bytes, the new one needs 3
  // * 0x20000.
  EXPECT_GE(env.Stores().ScratchSize, 3 * size);
  EXPECT_EQ(env.Get(u"Shipped", kGuidA), Bytes({0x5E}));
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), Bytes({0x01}));
  EXPECT_EQ(env.Get(u"ConIn", kGlobalGuid), Bytes({0x03}));
  EFI_STATUS status;
  // Only preserved variables move along. Plain existed in the old store alone and is lost.
  env.Get(u"Plain", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  // The store now lives on the new areas: a write reaches them.
  ASSERT_EQ(env.Set(u"Later", kGuidA, kNvBs, Bytes({0x77})), EFI_SUCCESS);
  // Cuts the new main area out of the part's own content, so the check does not depend on the
  // driver's memory image.
  std::vector<uint8_t> moved(flash.Content().begin() + 2 * kArea,
                             flash.Content().begin() + 4 * kArea);
  EXPECT_EQ(ReadImage(moved, u"Later", kGuidA), Bytes({0x77}));
  EXPECT_EQ(env.platform.Smram().WrongServiceFrees(), 0u);
  EXPECT_EQ(env.platform.Smram().BadFrees(), 0u);
}

// Reads of the new main area fail after the first one (the area check).
FLASH_ACCESS_READ gRealRead = nullptr;
// Start address of the failing range. A test has to set this, gRealRead and a zero gAreaReads
// before it installs the hook.
UINTN gFailingArea = 0;
int gAreaReads = 0;
EFI_STATUS FailSecondAreaRead(UINTN Address, UINTN Length, void* Buffer) {
  // The counter comes last in the condition, so only reads inside the area are counted. The first
  // read tests 0 > 0 and goes through; the second tests 1 > 0 and fails.
  if (Address >= gFailingArea && Address < gFailingArea + 2 * kArea && gAreaReads++ > 0) {
    return EFI_DEVICE_ERROR;
  }
  return gRealRead(Address, Length, Buffer);
}

TEST_F(StoreUpdateTest, RelocateThatCannotLoadPutsTheOldContentBack) {
  const UINTN size = 2 * kArea;
  flash.Place(2 * kArea, StoreArea(size, {Var(u"Shipped", kGuidA, {0x5E})}));
  FlashAccess* table = env.platform.FlashAccessTable()->Table();
  gRealRead = table->Read;
  gFailingArea = kBase + 2 * kArea;
  gAreaReads = 0;
  // Replaces Read in the table after start-up, so the fault hits the relocation and not the first
  // load of the store.
  table->Read = FailSecondAreaRead;
  const UINT32 recordsOffset = env.Stores().Nv->RecordsOffset;
  EXPECT_EQ(protocol->RelocateStore(protocol, kBase + 2 * kArea, 0, size), EFI_DEVICE_ERROR);
  table->Read = gRealRead;
  // The new areas stay in force; the image and its size are the old ones.
  EXPECT_EQ(env.Driver().Flash.MainArea, kBase + 2 * kArea);
  // RelocateStore fails after it has switched to the new areas, so it must restore the image, its
  // size and its records offset together. With the old bytes but the new size or offset, the
  // records could not be found.
  EXPECT_EQ(env.Stores().Nv->Size, kArea);
  EXPECT_EQ(env.Stores().Nv->RecordsOffset, recordsOffset);
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), Bytes({0x01}));
  EXPECT_EQ(env.Get(u"Plain", kGuidA), Bytes({0x04}));
  EXPECT_EQ(env.Driver().ScratchInUse, 0);
  EXPECT_EQ(env.platform.Smram().BadFrees(), 0u);
}

// QueryVariableInfo keeps its measurement while a store is unchanged; a
// store replaced by ApplyStoreImage or moved by RelocateStore is measured
// afresh: every answer is that of a fresh measurement.
TEST_F(StoreUpdateTest, QueryAfterApplyAndRelocateMeasuresTheNewStore) {
  // Compares the driver's answer with a new measurement of the same store. The ASSERT macros in
  // here leave only the lambda, so the test itself carries on after such a failure.
  auto expectFresh = [&] {
    NvarStore& nv = *env.Stores().Nv;
    UINT64 m = 0, r = 0, l = 0;
    ASSERT_EQ(QueryVariableInfo(env.Driver(), kNvBs, &m, &r, &l), EFI_SUCCESS);
    ReclaimedSize fresh{};
    ASSERT_EQ(MeasureReclaimedCopy(env.Driver(), &nv, &fresh), EFI_SUCCESS);
    EXPECT_EQ(m, nv.Size);
    // With Size 0x10000, Free 0x1000 and GuidCount 2, the expected value is 65536 - 4096 - 48 =
    // 61392. Sixteen bytes are taken off for each counted GUID and for one more.
    EXPECT_EQ(r, nv.Size - fresh.Free - 16 * (fresh.GuidCount + 1));
  };
  // Needed before the store changes: this query leaves a kept measurement behind, which a missed
  // invalidation would then return for the new store.
  expectFresh();
  // The 3000 bytes of data make the new store's figures differ clearly from the old ones, so a
  // stale answer cannot match by chance.
  std::vector<uint8_t> image =
      StoreArea(kArea, {Var(u"Fresh", kGuidA, std::vector<uint8_t>(3000, 0x0F))});
  ASSERT_EQ(protocol->ApplyStoreImage(protocol, image.data(), image.size(), true), EFI_SUCCESS);
  expectFresh();
  const UINTN size = 2 * kArea;
  flash.Place(2 * kArea, StoreArea(size, {Var(u"Shipped", kGuidA, {0x5E})}));
  ASSERT_EQ(protocol->RelocateStore(protocol, kBase + 2 * kArea, kBase + 4 * kArea, size),
            EFI_SUCCESS);
  // The moved store also differs in size, so an outdated answer would be wrong in the maximum as
  // well as in the remaining space.
  expectFresh();
}

}  // namespace
}  // namespace nvar::test
