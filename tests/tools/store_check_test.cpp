// `nvar check` on areas laid out byte by byte: every kind of record is
// counted where it belongs, and the reclaim measure matches what a rebuild
// keeps.
#include <gtest/gtest.h>

#include "tests/fixture/image_builder.h"
#include "tools/image/flash_volume_format.h"
#include "tools/image/image_scan.h"
#include "tools/image/store_check.h"
#include "tools/image/store_view.h"

namespace nvar::tool {
namespace {

using fixture::ImageBuilder;
using fixture::Update;
using fixture::Var;

constexpr size_t kArea = 0x2000;
constexpr size_t kRecords = 96;

// An area in use whose records are those of Builder.
std::vector<uint8_t> AreaWith(const ImageBuilder& builder) {
  std::vector<uint8_t> area = BuildStoreArea(kArea, kStoredStateInUse);
  std::copy(builder.Bytes().begin() + kRecords, builder.Bytes().end(), area.begin() + kRecords);
  return area;
}

TEST(StoreCheck, CountsLiveSupersededDeletedAndBrokenRecords) {
  ImageBuilder b(kArea, kRecords);
  b.Append(Var(u"Alpha", fixture::kGuidA, {1, 2, 3, 4}));
  const size_t beta = b.Append(Var(u"Beta", fixture::kGuidB, {1}));
  const size_t beta1 = b.Append(Update({2}));
  b.Link(beta, beta1);
  const size_t beta2 = b.Append(Update({3, 3}));
  b.Link(beta1, beta2);
  const size_t gamma = b.Append(Var(u"Gamma", fixture::kGuidC, {7}));
  b.Delete(gamma);
  auto broken = Var(u"Torn", fixture::kGuidA, {9, 9});
  broken.EraseSignature = true;
  b.Append(broken);
  b.Append(Var(u"Delta", fixture::kGuidA, {5}));

  const auto image = AreaWith(b);
  const ImageLayout layout = ScanImage(image);
  const StoreView view(image, layout);
  const StoreReport r = AnalyzeStore(view, layout);
  EXPECT_EQ(r.StoreSize, kArea);
  EXPECT_EQ(r.RecordsOffset, kRecords);
  EXPECT_EQ(r.Variables, 3u);            // Alpha, Beta, Delta
  EXPECT_EQ(r.Live.Records, 3u);         // Alpha, Beta's newest, Delta
  EXPECT_EQ(r.Superseded.Records, 2u);   // Beta's first record and first update
  EXPECT_EQ(r.Deleted.Records, 1u);
  EXPECT_EQ(r.Broken.Records, 1u);
  EXPECT_EQ(r.GuidEntries, 3u);
  EXPECT_EQ(r.GuidEntriesLive, 2u);      // kGuidC belonged to the deleted one
  ASSERT_TRUE(r.FreeAfterReclaim);
  EXPECT_GT(*r.FreeAfterReclaim, r.FreeBytes);

  // The rebuilt store holds one record per live variable and two GUIDs.
  const size_t rebuilt = (11 + 6 + 4) + (11 + 5 + 2) + (11 + 6 + 1) + 2 * 16;
  EXPECT_EQ(*r.FreeAfterReclaim, kArea - kRecords - rebuilt);

  const std::string text = RenderReport(r);
  EXPECT_NE(text.find("records broken: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("!"), std::string::npos);
  EXPECT_NE(text.find("state in use"), std::string::npos);
}

// A damaged first record hides every record behind it: the store reads as
// empty, and check says that its free space is not erased.
TEST(StoreCheck, BytesBehindADamagedFirstRecordAreNotFree) {
  ImageBuilder b(kArea, kRecords);
  auto torn = Var(u"First", fixture::kGuidA, {1});
  torn.EraseSignature = true;
  b.Append(torn);
  b.Append(Var(u"Hidden", fixture::kGuidA, {2, 2}));
  const auto image = AreaWith(b);
  const ImageLayout layout = ScanImage(image);
  const StoreView view(image, layout);
  const StoreReport r = AnalyzeStore(view, layout);
  EXPECT_EQ(r.Variables, 0u);
  EXPECT_GT(r.UncleanBytes, 0u);
  const std::string text = RenderReport(r);
  EXPECT_NE(text.find("not erased"), std::string::npos) << text;
  EXPECT_NE(text.find("!"), std::string::npos) << text;
}

TEST(StoreCheck, EmptyStoreIsAllFree) {
  const auto image = BuildStoreArea(kArea, kStoredStateInUse);
  const ImageLayout layout = ScanImage(image);
  const StoreView view(image, layout);
  const StoreReport r = AnalyzeStore(view, layout);
  EXPECT_EQ(r.Variables, 0u);
  EXPECT_EQ(r.Broken.Records, 0u);
  EXPECT_EQ(r.FreeBytes, kArea - kRecords);
  EXPECT_EQ(r.UncleanBytes, 0u);
  EXPECT_EQ(r.FreeAfterReclaim, kArea - kRecords);
}

}  // namespace
}  // namespace nvar::tool

namespace nvar::tool {
namespace {

// The second reclaim pass keeps only what the overflow filter names: here
// "PK" (preserved) and not the two others; check reports the space it
// would leave and how many variables it would drop.
TEST(StoreCheck, SecondReclaimPassKeepsOnlyPreservedVariables) {
  const EFI_GUID global = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  ImageBuilder b(kArea, kRecords);
  b.Append(Var(u"PK", global, {1, 2}));
  b.Append(Var(u"Plain", fixture::kGuidA, std::vector<uint8_t>(100, 7)));
  b.Append(Var(u"Other", fixture::kGuidB, std::vector<uint8_t>(50, 8)));
  const auto image = AreaWith(b);
  const ImageLayout layout = ScanImage(image);
  const StoreView view(image, layout);
  const StoreReport r = AnalyzeStore(view, layout);
  ASSERT_TRUE(r.FreeAfterReclaim && r.FreeAfterOverflowReclaim);
  EXPECT_EQ(*r.FreeAfterOverflowReclaim, kArea - kRecords - (11 + 3 + 2) - 16);
  EXPECT_EQ(r.DroppedByOverflowReclaim, 2u);
  const std::string text = RenderReport(r);
  EXPECT_NE(text.find("makes the driver drop 2 of 3 variables"), std::string::npos) << text;
}

}  // namespace
}  // namespace nvar::tool
