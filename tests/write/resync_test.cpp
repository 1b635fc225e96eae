// Re-synchronising a store with its flash copy: the outcomes (in step, the
// copy lost and formatted, a copy of another agent claimed and merged) and a
// reload that fails, which must not cost the variables memory still holds.
#include <gtest/gtest.h>

#include "nvar/variable_attributes.h"
#include "tests/write/flash_store_env.h"
#include "write/store_maintenance.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGlobalGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// A booted store holding PK (preserved), a boot order naming Boot0001 and a
// plain variable.
void BootWithVariables(FlashStoreEnv& Env) {
  ImageBuilder mine(Env.Options().AreaSize, kStoreRecordsOffset);
  mine.Append(Var(u"PK", kGlobalGuid, {0xAA}));
  mine.Append(Var(u"BootOrder", kGlobalGuid, {1, 0}));
  mine.Append(Var(u"Boot0001", kGlobalGuid, {0xB1}));
  mine.Append(Var(u"Mine", kGuidA, {7}));
  Env.PlaceMain(StoreArea(mine));
  ASSERT_EQ(Env.Boot(), EFI_SUCCESS);
}

void EraseFlash(FlashStoreEnv& Env) {
  Env.flash.Place(0, Bytes((Env.Options().Backup ? 2 : 1) * Env.Options().AreaSize, 0xFF));
}

TEST(Resync, InStepStoreIsLeftAlone) {
  FlashStoreEnv env;
  BootWithVariables(env);
  const Bytes before = env.Content();
  env.StartLog();
  EXPECT_EQ(ResyncStore(env.Driver(), &env.Nv()), EFI_SUCCESS);
  EXPECT_TRUE(env.StopLog().empty());
  EXPECT_EQ(env.Content(), before);
  EXPECT_EQ(env.Driver().ScratchInUse, 0);
}

TEST(Resync, ErasedFlashIsFormattedAndRefilledFromMemory) {
  FlashStoreEnv env;
  BootWithVariables(env);
  const Snapshot before = env.Variables();
  EraseFlash(env);
  EXPECT_EQ(ResyncStore(env.Driver(), &env.Nv()), STORE_FORMATTED);
  EXPECT_EQ(env.Variables(), before) << Describe(env.Variables());
  EXPECT_EQ(env.Driver().ScratchInUse, 0);
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);
  EXPECT_EQ(env.Variables(), before) << Describe(env.Variables());
}

TEST(Resync, ClaimedCopyTakesOnlyPreservedVariablesAndBootOptions) {
  FlashStoreEnv env;
  BootWithVariables(env);
  ImageBuilder theirs(env.Options().AreaSize, kStoreRecordsOffset);
  theirs.Append(Var(u"Theirs", kGuidB, {9}));
  env.PlaceBackup(StoreArea(theirs, 0xF8));  // complete, not yet claimed
  EXPECT_EQ(ResyncStore(env.Driver(), &env.Nv()), STORE_CLAIMED);
  EXPECT_EQ(env.Get(u"Theirs", kGuidB), (Bytes{9}));
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), (Bytes{0xAA}));
  EXPECT_EQ(env.Get(u"BootOrder", kGlobalGuid), (Bytes{1, 0}));
  EXPECT_EQ(env.Get(u"Boot0001", kGlobalGuid), (Bytes{0xB1}));
  EFI_STATUS status = EFI_SUCCESS;
  env.Get(u"Mine", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(env.Driver().ScratchInUse, 0);
}

// The flash copy is gone and formatting it fails: the error is returned, and
// the variables stay readable from memory so that the next
// re-synchronisation (before the next write) can put them back on flash.
TEST(Resync, FailedReloadKeepsTheMemoryImage) {
  FlashStoreEnv env;
  BootWithVariables(env);
  const Snapshot before = env.Variables();
  EraseFlash(env);
  env.flash.FailNthErase(1, 0);
  env.flash.FailNthWrite(1, 0);
  EXPECT_TRUE(EFI_ERROR(ResyncStore(env.Driver(), &env.Nv())));
  EXPECT_EQ(env.Variables(), before) << Describe(env.Variables());
  EXPECT_EQ(env.Driver().ScratchInUse, 0);

  env.flash.FailNthErase(0, 0);
  env.flash.FailNthWrite(0, 0);
  ASSERT_EQ(env.Set(u"Later", kGuidA, kNvBs, {3}), EFI_SUCCESS);
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), (Bytes{0xAA}));
  EXPECT_EQ(env.Get(u"Mine", kGuidA), (Bytes{7}));
  EXPECT_EQ(env.Get(u"Later", kGuidA), (Bytes{3}));
}

}  // namespace
}  // namespace nvar::test
