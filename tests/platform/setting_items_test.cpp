// Setting-item overrides through the driver's entry points: reads of the
// setup variables carry the item owner's values, successful writes reach
// the owner.
#include <gtest/gtest.h>

#include "host/platform/setting_item_owner.h"
#include "platform/setting_items.h"
#include "tests/fixture/image_builder.h"
#include "tests/platform/platform_env.h"

namespace nvar::test {
namespace {

// The owner is asked with a pointer to the identifier inside a row of the
// table, not to a copy.
bool IsRowItem(const UINT64* Pointer, UINT64 Item) {
  for (UINTN i = 0; i < kSettingItemRows; ++i) {
    if (&SettingItemTable[i].Item == Pointer) return SettingItemTable[i].Item == Item;
  }
  return false;
}

using fixture::kGuidA;

constexpr UINT64 kRow1 = 0x800000010000701A;  // Setup 3380, 1
constexpr UINT64 kRow2 = 0x800000010000701B;  // Setup 3381, 1
constexpr UINT64 kRow4 = 0x8000000100007020;  // Setup 3458, 1
constexpr UINT64 kRow7 = 0x8000000100007023;  // Setup 2565, 1
constexpr UINT64 kRow77 = 0x8000000000007003;  // SaSetup 274, 31
constexpr UINT64 kRow3 = 0x800000010000701F;   // CpuSetup 173, 1

std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

class Items : public ::testing::Test {
 protected:
  void SetUp() override {
    owner.Install(env.platform);
    env.Boot();
  }
  // Stores Name without the owner hearing of it.
  void Seed(const std::u16string& Name, const EFI_GUID& Guid, const std::vector<uint8_t>& Data) {
    owner.SetWriteProtected(0, false);
    ASSERT_EQ(env.SmmSet(Name, Guid, kNvBsRt, Data), EFI_SUCCESS);
    owner.ClearCalls();
  }
  PlatformEnv env;
  host::SettingItemOwner owner;
};

TEST_F(Items, SaSetupRowOfThirtyOneBytesIsReplacedOnlyAtItsSize) {
  const auto stored = Pattern(400);
  Seed(u"SaSetup", SA_SETUP_GUID, stored);
  owner.SetValue(kRow77, std::vector<uint8_t>(31, 0xEE));
  auto reply = env.Get(u"SaSetup", SA_SETUP_GUID);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  auto expected = stored;
  std::fill(expected.begin() + 274, expected.begin() + 305, 0xEE);
  EXPECT_EQ(reply.Data, expected);
  EXPECT_EQ(reply.Attributes, kNvBsRt);

  owner.SetValue(kRow77, std::vector<uint8_t>(30, 0xEE));
  EXPECT_EQ(env.Get(u"SaSetup", SA_SETUP_GUID).Data, stored);
  owner.Remove(kRow77);
  EXPECT_EQ(env.Get(u"SaSetup", SA_SETUP_GUID).Data, stored);
}

TEST_F(Items, RowsApplyOnlyWhereTheyFitTheStoredData) {
  const auto stored = Pattern(3458);
  Seed(u"Setup", SETUP_VARIABLE_GUID, stored);
  for (UINT64 item : {kRow1, kRow2, kRow4, kRow7}) owner.SetValue(item, {0xAB});
  auto reply = env.Get(u"Setup", SETUP_VARIABLE_GUID);
  auto expected = stored;
  expected[3380] = expected[3381] = expected[2565] = 0xAB;
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  EXPECT_EQ(reply.Data, expected);
  // The owner was asked with pointers to the identifiers in the rows.
  for (const auto& call : owner.Calls()) {
    EXPECT_FALSE(call.Set);
    EXPECT_TRUE(IsRowItem(call.ItemPointer, call.Item));
  }
  // A size query is the regular read's.
  reply = env.Get(u"Setup", SETUP_VARIABLE_GUID, 0);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 3458u);
  reply = env.Get(u"Setup", SETUP_VARIABLE_GUID, 100);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 3458u);
}

TEST_F(Items, OtherVendorsAndMissingOwnerAreLeftToTheStore) {
  Seed(u"Setup", kGuidA, Pattern(3460));
  owner.SetValue(kRow1, {0xAB});
  EXPECT_EQ(env.Get(u"Setup", kGuidA).Data, Pattern(3460));
  EXPECT_TRUE(owner.Calls().empty());
  EXPECT_EQ(env.Get(u"Setup", SETUP_VARIABLE_GUID).Status, EFI_NOT_FOUND);
  ASSERT_EQ(env.platform.SmmConfiguration().Install(SETTING_ITEM_ACCESS_GUID, nullptr),
            EFI_SUCCESS);
  Seed(u"Setup", SETUP_VARIABLE_GUID, Pattern(3460));
  EXPECT_EQ(env.Get(u"Setup", SETUP_VARIABLE_GUID).Data, Pattern(3460));
  ASSERT_EQ(env.Set(u"Setup", SETUP_VARIABLE_GUID, kNvBsRt, std::vector<uint8_t>(3460, 1)),
            EFI_SUCCESS);
  EXPECT_TRUE(owner.Calls().empty());
}

TEST_F(Items, SuccessfulWritesReachTheOwnerRowByRow) {
  for (UINT64 item : {kRow1, kRow2, kRow4, kRow7}) owner.SetValue(item, {0});
  auto data = Pattern(3460);
  ASSERT_EQ(env.Set(u"Setup", SETUP_VARIABLE_GUID, kNvBsRt, data), EFI_SUCCESS);
  // Rows in table order: 1, 2, 4, 7.
  std::vector<UINT64> items;
  for (const auto& call : owner.Calls()) {
    EXPECT_TRUE(call.Set);
    EXPECT_TRUE(IsRowItem(call.ItemPointer, call.Item));
    items.push_back(call.Item);
  }
  EXPECT_EQ(items, (std::vector<UINT64>{kRow1, kRow2, kRow4, kRow7}));
  EXPECT_EQ(owner.Value(kRow1), std::vector<uint8_t>{data[3380]});
  EXPECT_EQ(owner.Value(kRow4), std::vector<uint8_t>{data[3458]});
  EXPECT_EQ(owner.Value(kRow7), std::vector<uint8_t>{data[2565]});
  // And the read now carries the owner's values, which are the written ones.
  EXPECT_EQ(env.Get(u"Setup", SETUP_VARIABLE_GUID).Data, data);

  // Too short for row 4: rows 1, 2, 7 only.
  owner.ClearCalls();
  ASSERT_EQ(env.SmmSet(u"Setup", SETUP_VARIABLE_GUID, kNvBsRt, Pattern(3458)), EFI_SUCCESS);
  EXPECT_EQ(owner.Calls().size(), 3u);
}

TEST_F(Items, WriteProtectedItemIsAskedBackAndTheVariableStaysWritten) {
  owner.SetValue(kRow3, {0x55});
  owner.SetWriteProtected(kRow3);
  const auto data = Pattern(200);
  ASSERT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBsRt, data), EFI_SUCCESS);
  // Rows 3 (write-protected) and 5 (missing): SetItem 3, GetItem 3, SetItem 5.
  ASSERT_EQ(owner.Calls().size(), 3u);
  EXPECT_TRUE(owner.Calls()[0].Set);
  EXPECT_EQ(owner.Calls()[0].Value, std::vector<uint8_t>{data[173]});
  const auto& follow = owner.Calls()[1];
  EXPECT_FALSE(follow.Set);
  EXPECT_TRUE(follow.ValuePointerWasNull);
  EXPECT_EQ(follow.Item, kRow3);
  EXPECT_EQ(owner.Value(kRow3), std::vector<uint8_t>{0x55});
  // The stored bytes are the written ones; a read lays the owner's over them.
  auto expected = data;
  expected[173] = 0x55;
  EXPECT_EQ(env.Get(u"CpuSetup", CPU_SETUP_GUID).Data, expected);
}

TEST_F(Items, FailedWritesAppendsAndDeletionsHandNothingOver) {
  owner.SetValue(kRow3, {0x55});
  // Invalid attributes: the write fails.
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, 0x4, Pattern(200)), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(owner.Calls().empty());
  ASSERT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBsRt, Pattern(200)), EFI_SUCCESS);
  owner.ClearCalls();
  // An append's bytes do not start at offset 0 of the variable.
  EXPECT_EQ(env.Set(u"CpuSetup", CPU_SETUP_GUID, kNvBsRt | 0x40, Pattern(200)), EFI_SUCCESS);
  EXPECT_TRUE(owner.Calls().empty());
  EXPECT_EQ(env.client.DeleteVariable(u"CpuSetup", CPU_SETUP_GUID), EFI_SUCCESS);
  EXPECT_TRUE(owner.Calls().empty());
}

TEST(SettingItemTable, EightyRowsEndingWithTheSaSetupStrings) {
  // The rows themselves are checked when the driver is built; these are
  // the visiting limits the hooks rely on.
  EXPECT_EQ(kSettingItemRows, 80u);
  const SettingItemRow& last = SettingItemTable[79];
  EXPECT_EQ(last.Item, 0x8000000000007006u);
  EXPECT_EQ(last.Offset, 367u);
  EXPECT_EQ(last.Size, 31u);
  EXPECT_NE(last.Name, nullptr);
}

}  // namespace
}  // namespace nvar::test
