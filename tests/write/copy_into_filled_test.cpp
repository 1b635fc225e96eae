// A store copy into a destination that already holds variables (the merge
// of a re-synchronisation, the store update with a new image) must leave
// those variables as they are: one record each, the destination's value.
#include <gtest/gtest.h>

#include "nvar/variable_attributes.h"
#include "store/name_cache.h"
#include "store/store_ops.h"
#include "tests/write/flash_store_env.h"
#include "tests/write/write_env.h"
#include "write/store_copy.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::Var;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

size_t LiveRecordsNamed(NvarStore& Store, const std::u16string& Name, const EFI_GUID& Guid) {
  size_t n = 0;
  UINTN nameSize = 0;
  for (NvarRecord* r = NvarFirstVariable(&Store); r != nullptr; r = NvarNextVariable(r, &Store)) {
    if (NvarMatchName(r, Name.c_str(), &Guid, &Store, &nameSize)) ++n;
  }
  return n;
}

TEST(CopyIntoFilled, VariablesAlreadyInTheDestinationAreNotCopiedAgain) {
  ImageBuilder nv(16 * 1024);
  nv.Append(Var(u"Keep", kGuidA, {1}));
  WriteEnv env(nv.Bytes());

  ImageBuilder old(16 * 1024);
  old.Append(Var(u"Keep", kGuidA, {2}));
  old.Append(Var(u"Other", kGuidA, {3}));
  std::vector<uint8_t> oldBytes = old.Bytes();
  NvarStore source{};
  source.Begin = oldBytes.data();
  source.Size = oldBytes.size();
  source.Flags = STORE_NON_VOLATILE;
  source.Backend = &env.driver.MemoryBackend;
  NvarStoreOpen(&source);
  NvarStoreScan(&source);

  ASSERT_EQ(CopyStore(env.driver, &source, &env.Nv(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  CacheRebuild(env.driver);  // as every caller does after changing an image
  EXPECT_EQ(LiveRecordsNamed(env.Nv(), u"Keep", kGuidA), 1u);
  EXPECT_EQ(env.Get(u"Keep", kGuidA), (std::vector<uint8_t>{1}));
  EXPECT_EQ(env.Get(u"Other", kGuidA), (std::vector<uint8_t>{3}));

  // A deleted variable stays deleted: no second copy comes to light.
  ASSERT_EQ(env.Set(u"Keep", kGuidA, kNvBs, {}), EFI_SUCCESS);
  CacheRebuild(env.driver);  // as the next commit or re-synchronisation does
  EXPECT_FALSE(env.Exists(u"Keep", kGuidA));
}

}  // namespace
}  // namespace nvar::test

namespace nvar::test {
namespace {

// Another agent wrote a complete copy holding a preserved variable; the
// driver claims it and merges its own preserved variables. The one both
// hold stays as the agent wrote it, once: deleting it really deletes it.
TEST(CopyIntoFilled, ClaimedCopyKeepsOneRecordOfAPreservedVariable) {
  const EFI_GUID hiiGuid = {0x1B838190, 0x4625, 0x4EAD,
                            {0xAB, 0xC9, 0xCD, 0x5E, 0x6A, 0xF1, 0x8F, 0xE0}};
  FlashStoreEnv env;
  ImageBuilder mine(env.Options().AreaSize, kStoreRecordsOffset);
  mine.Append(Var(u"HiiDBSize", hiiGuid, {1}));
  env.PlaceMain(StoreArea(mine));
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);

  ImageBuilder theirs(env.Options().AreaSize, kStoreRecordsOffset);
  theirs.Append(Var(u"HiiDBSize", hiiGuid, {9}));
  env.PlaceBackup(StoreArea(theirs, 0xF8));  // complete, not yet claimed

  ASSERT_EQ(env.Set(u"New", kGuidA, kNvBs, {5}), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"HiiDBSize", hiiGuid), (Bytes{9}));
  EXPECT_EQ(LiveRecordsNamed(env.Nv(), u"HiiDBSize", hiiGuid), 1u);

  ASSERT_EQ(env.Set(u"HiiDBSize", hiiGuid, kNvBs, {}), EFI_SUCCESS);
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"New", kGuidA), (Bytes{5}));
  EFI_STATUS status = EFI_SUCCESS;
  env.Get(u"HiiDBSize", hiiGuid, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

}  // namespace
}  // namespace nvar::test
