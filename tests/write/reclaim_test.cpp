// Copying stores, commit, rebuild with defaults and the copy filters.
#include <gtest/gtest.h>

#include "nvar/variable_attributes.h"
#include "store/next_variable_name.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "tests/write/write_env.h"
#include "write/copy_filters.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"
#include "write/store_maintenance.h"

namespace nvar::test {
namespace {

using fixture::GuidForm;
using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGlobalGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::RecordPlan;
using fixture::Var;

// Lists the names in walk order. name and g carry the position from one call to the next, starting
// from an empty name, while size is both capacity and result and so is set again each round. Any
// status but success ends the list, so an error looks like its end.
std::vector<std::u16string> NamesIn(NvarStore& s) {
  std::vector<std::u16string> out;
  char16_t name[256] = {0};
  EFI_GUID g{};
  for (;;) {
    UINTN size = sizeof(name);
    if (NextNameInStore(&size, name, &g, &s) != EFI_SUCCESS) break;
    out.push_back(name);
  }
  return out;
}

// One store holds the cases a copy treats differently: a two-record chain, an inline GUID, a
// deleted record and a plain one. The chain must merge into one record with the update's data and
// time but the first record's digest.
TEST(Reclaim, CopyCollapsesChainsAndKeepsInlineGuids) {
  const uint8_t t1[8] = {1}, t2[8] = {2};
  uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i);
  ImageBuilder b(16 * 1024);
  RecordPlan timed = Var(u"Timed", kGuidB, {0xA0});
  timed.Authenticated = true;
  timed.Extension = fixture::TimeAuthExtension(t1, digest);
  const size_t head = b.Append(timed);
  RecordPlan upd = fixture::Update({0xA1});
  upd.Authenticated = true;
  // The update brings a new time and no digest, so the copy has to take the digest from the head.
  upd.Extension = fixture::TimeUpdateExtension(t2);
  const size_t u1 = b.Append(upd);
  b.Link(head, u1);
  RecordPlan inl = Var(u"Inline", kGuidA, {5});
  inl.Guid_Form = GuidForm::Inline;
  b.Append(inl);
  RecordPlan dead = Var(u"Dead", kGuidA, {6});
  dead.Live = false;
  b.Append(dead);
  b.Append(Var(u"Plain", kGuidA, {7}));
  WriteEnv env(b.Bytes());

  NvarStore copy{};
  // Without a filter or a copier the live variables are all carried over. The image sits in a
  // scratch slice that the caller releases.
  ASSERT_EQ(CopyStoreToScratch(env.driver, &env.Nv(), nullptr, nullptr, &copy, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(NamesIn(copy), (std::vector<std::u16string>{u"Timed", u"Inline", u"Plain"}));
  NvarRecord* r = NvarFindInStore(u"Timed", &kGuidB, &copy, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(NvarNext(r), NVAR_NEXT_NONE);
  AuthInfo info{};
  NvarReadAuthInfo(r, &copy, &info);
  EXPECT_EQ(info.TimeValue[0], 2);  // newest time
  EXPECT_EQ(info.KeyDigest[5], 5);  // first record's digest
  UINTN size = 0;
  EXPECT_EQ(*NvarDataOf(r, 6, &copy, &size), 0xA1);
  // GUID entries count down from the end of the store: entry 0 fills the last 16 bytes, from
  // offset 16368 in a store of 16384.
  EXPECT_EQ(copy.Begin[copy.Size - 16 + 0], reinterpret_cast<const uint8_t*>(&kGuidB)[0]);  // index 0: first copied GUID
  NvarRecord* i = NvarFindInStore(u"Inline", &kGuidA, &copy, nullptr);
  EXPECT_TRUE(NvarFlags(i) & NVAR_INLINE_GUID);
  EXPECT_EQ(copy.GuidCount, 2);  // kGuidB (Timed), kGuidA (Plain)
  ScratchRelease(env.driver, copy.Begin);
}

// A damaged or foreign image may hold two live full records of one
// variable: the copy holds it once, with the first record's data, as reads
// answer.
TEST(Reclaim, CopyHoldsATwiceStoredVariableOnce) {
  ImageBuilder b(16 * 1024);
  b.Append(Var(u"Twice", kGuidA, {1}));
  // Stands between the two records, so comparing neighbours alone would not find the repeat.
  b.Append(Var(u"Other", kGuidA, {2}));
  b.Append(Var(u"Twice", kGuidA, {3}));
  WriteEnv env(b.Bytes());
  NvarStore copy{};
  ASSERT_EQ(CopyStoreToScratch(env.driver, &env.Nv(), nullptr, nullptr, &copy, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(NamesIn(copy), (std::vector<std::u16string>{u"Twice", u"Other"}));
  NvarRecord* r = NvarFindInStore(u"Twice", &kGuidA, &copy, nullptr);
  ASSERT_NE(r, nullptr);
  UINTN size = 0;
  EXPECT_EQ(*NvarDataOf(r, 6, &copy, &size), 1);
  ScratchRelease(env.driver, copy.Begin);
}

TEST(Reclaim, RefusingFilterGivesAnEmptyImage) {
  WriteEnv env(FilledImage(16 * 1024, 5, 10, kGuidA));
  NvarStore copy{};
  // A filter answers true to keep a variable. Refusing all of them is no error: the copy is a
  // store without variables.
  auto refuse = [](DriverState&, const void*, const CHAR16*, const EFI_GUID*) { return false; };
  ASSERT_EQ(CopyStoreToScratch(env.driver, &env.Nv(), refuse, nullptr, &copy, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(NvarFirstVariable(&copy), nullptr);
  ScratchRelease(env.driver, copy.Begin);
}

TEST(Reclaim, CommitReplacesTheImageAndRebuildsLookups) {
  WriteEnv env(FilledImage(16 * 1024, 5, 10, kGuidA));
  ASSERT_EQ(env.Set(u"Var0002", kGuidA, 3, {9}), EFI_SUCCESS);  // a chain
  NvarStore copy{};
  ASSERT_EQ(CopyStoreToScratch(env.driver, &env.Nv(), nullptr, nullptr, &copy, nullptr),
            EFI_SUCCESS);
  // Made non-zero so that the reset to 0 by the commit can be seen.
  env.list.EnumState = 1;
  ASSERT_EQ(CommitImage(env.driver, &env.Nv(), &copy, false), EFI_SUCCESS);
  // The slice goes back before the reads below, which therefore have to work from the store's own
  // bytes.
  ScratchRelease(env.driver, copy.Begin);
  EXPECT_EQ(env.list.EnumState, 0u);
  EXPECT_EQ(env.Get(u"Var0002", kGuidA), (std::vector<uint8_t>{9}));
  EXPECT_EQ(env.Get(u"Var0004", kGuidA), Data(10, 4));
  int records = 0;
  // Counts records, not names: an update left behind by the write to Var0002 would make six.
  for (NvarRecord* r = env.Nv().First; r; r = NvarNextRecord(r, &env.Nv())) ++records;
  EXPECT_EQ(records, 5);
}

// The two lists overlap but neither contains the other: the excluded GUID is only preserved, while
// the counter and the defaults are only kept on overflow. The image database GUID matches under a
// name such as dbx; for key names both parts count, so KEK under another GUID and a lower-case kek
// are refused.
TEST(CopyFilters, PreservedAndOverflowLists) {
  WriteEnv env;
  DriverState& d = env.driver;
  const EFI_GUID db = EFI_IMAGE_SECURITY_DATABASE_GUID;
  const EFI_GUID excluded = {0x77FA9ABD, 0x0359, 0x4D32, {0xBD, 0x60, 0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B}};
  const EFI_GUID counter = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
  struct Case {
    const char* what;
    const char16_t* name;
    EFI_GUID guid;
    bool preserved, overflow;
  };
  const Case cases[] = {
      {"any name under the image database GUID", u"dbx", db, true, true},
      {"KEK under another GUID", u"KEK", kGuidA, false, false},
      {"PK under the global GUID", u"PK", kGlobalGuid, true, true},
      {"excluded GUID: preserved, not kept on overflow", u"x", excluded, true, false},
      {"monotonic counter GUID", u"MonotonicCounter", counter, false, true},
      {"defaults variables have a default", u"StdDefaults", kDefaultsGuid, false, true},
      {"names are exact", u"kek", kGlobalGuid, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AnyPredicate(d, PreserveFilter, c.name, &c.guid), c.preserved);
    EXPECT_EQ(AnyPredicate(d, OverflowFilter, c.name, &c.guid), c.overflow);
  }
}

// Option 0x1 keeps variables that have no default, and 0x2 keeps preserved ones even when a
// default exists. Timeout has a default and is not preserved, so neither option saves it;
// StdDefaults is dropped in each row as well.
TEST(CopyFilters, ResetToDefaultsFilterOptions) {
  ImageBuilder defaults(512);
  defaults.Append(Var(u"Timeout", kGlobalGuid, {5, 0}));
  defaults.Append(Var(u"PK", kGlobalGuid, {1}));
  WriteEnv env;
  NvarStore d{};
  d.Begin = defaults.Bytes().data();
  d.Size = defaults.Bytes().size();
  d.Flags = STORE_DEFAULTS_FLAGS;
  NvarStoreOpen(&d);
  struct Case {
    uint32_t options;
    bool timeout, bootOrder, pk, stdDefaults;
  };
  const Case cases[] = {
      {0, false, false, false, false},
      {1, false, true, false, false},
      {2, false, false, true, false},
      {3, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ResetParameters p{&d, c.options};
    EXPECT_EQ(ResetToDefaultsFilter(env.driver, &p, u"Timeout", &kGlobalGuid), c.timeout);
    EXPECT_EQ(ResetToDefaultsFilter(env.driver, &p, u"BootOrder", &kGlobalGuid), c.bootOrder);
    EXPECT_EQ(ResetToDefaultsFilter(env.driver, &p, u"PK", &kGlobalGuid), c.pk);
    EXPECT_EQ(ResetToDefaultsFilter(env.driver, &p, u"StdDefaults", &kDefaultsGuid),
              c.stdDefaults);
  }
  // Without parameters there are no defaults to fall back on, so even Timeout, refused in each row
  // above, is kept.
  EXPECT_TRUE(ResetToDefaultsFilter(env.driver, nullptr, u"Timeout", &kGlobalGuid));
}

// A store with a boot order of N entries and the options it names.
std::vector<uint8_t> BootImage(int entries, bool missingOne) {
  ImageBuilder b(32 * 1024);
  std::vector<uint8_t> order;
  // Each entry is two bytes, low byte first, so 51 entries take 102 bytes.
  for (int i = 0; i < entries; ++i) {
    order.push_back(static_cast<uint8_t>(i));
    order.push_back(0);
  }
  b.Append(Var(u"BootOrder", kGlobalGuid, order));
  for (int i = 0; i < entries; ++i) {
    // The option stays named in BootOrder but has no record.
    if (missingOne && i == 1) continue;
    char16_t name[9];
    std::string s = "Boot000" + std::string(1, "0123456789ABCDEF"[i % 16]);
    // The second digit replaces a zero: 31 starts as Boot000F and becomes Boot001F.
    if (i >= 16) s = "Boot00" + std::string(1, "0123456789ABCDEF"[i / 16]) + s.substr(7);
    for (size_t k = 0; k < 8; ++k) name[k] = static_cast<char16_t>(s[k]);
    name[8] = 0;
    b.Append(Var(name, kGlobalGuid, {static_cast<uint8_t>(i)}));
  }
  // Not named in the boot order, so a copier that follows the order leaves it behind.
  b.Append(Var(u"Other", kGlobalGuid, {1}));
  return b.Bytes();
}

TEST(CopyFilters, BootOptionsFollowTheBootOrder) {
  struct Case {
    const char* what;
    int entries;
    bool missing;
    size_t copied;  // variables in the target
  };
  const Case cases[] = {
      {"50 entries carry all", 50, false, 51},
      {"51 entries (102 bytes) carry nothing", 51, false, 0},
      {"a missing option is passed over", 2, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteEnv env(BootImage(c.entries, c.missing), WriteEnvOptions{.NvSize = 32 * 1024});
    // The filter refuses everything, so whatever reaches the target came through BootOptionCopier.
    // With 50 entries (100 bytes) the options and BootOrder arrive, 51 variables; at 102 bytes not
    // even BootOrder does. With one of two options missing, BootOrder and Boot0000 make 2.
    auto none = [](DriverState&, const void*, const CHAR16*, const EFI_GUID*) { return false; };
    NvarStore copy{};
    ASSERT_EQ(CopyStoreToScratch(env.driver, &env.Nv(), none, nullptr, &copy, BootOptionCopier),
              EFI_SUCCESS);
    EXPECT_EQ(NamesIn(copy).size(), c.copied);
    // The pointer to the old store must not outlast the copier's run.
    EXPECT_EQ(env.driver.CopySource, nullptr);
    ScratchRelease(env.driver, copy.Begin);
  }
}

TEST(CopyFilters, CopyServicesOnlyInsideACopierRun) {
  WriteEnv env;
  UINTN size = 0;
  // The copy services need a copy in progress to give them a source and a target; outside one they
  // refuse instead of reporting X as not found.
  EXPECT_EQ(GetFromOldStore(env.driver, u"X", &kGuidA, nullptr, &size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(CopyFromOldStore(env.driver, u"X", &kGuidA), EFI_UNSUPPORTED);
}

// StdDefaults holds a whole store image as its data, and that image supplies the defaults. Option
// 3 keeps BootOrder, which has no default, and PK, which is preserved although its default is 0xD.
// Timeout loses its 9, and reads then fall back to 5.
TEST(Rebuild, DefaultsReplaceUnpreservedValues) {
  ImageBuilder d(1024);
  d.Append(Var(u"Timeout", kGlobalGuid, {5, 0}));
  d.Append(Var(u"PK", kGlobalGuid, {0xD}));
  ImageBuilder nv(16 * 1024);
  nv.Append(Var(u"StdDefaults", kDefaultsGuid, d.Bytes()));
  nv.Append(Var(u"Timeout", kGlobalGuid, {9, 0}));
  nv.Append(Var(u"BootOrder", kGlobalGuid, {1, 0}));
  nv.Append(Var(u"PK", kGlobalGuid, {0xE}));
  WriteEnv env(nv.Bytes());
  ASSERT_EQ(RebuildWithDefaults(env.driver, &env.Nv(), false, 3), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Timeout", kGlobalGuid), (std::vector<uint8_t>{5, 0}));  // the default
  EXPECT_EQ(env.Get(u"BootOrder", kGlobalGuid), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), (std::vector<uint8_t>{0xE}));  // preserved
  EXPECT_EQ(env.statusCodes.Count(EFI_PROGRESS_CODE, STATUS_CODE_DEFAULTS_REBUILD), 1u);
  // Nothing changes a second time: no commit.
  const std::vector<uint8_t> before = env.NvImage();
  ASSERT_EQ(RebuildWithDefaults(env.driver, &env.Nv(), false, 3), EFI_SUCCESS);
  EXPECT_EQ(env.NvImage(), before);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

// No defaults file is set up here, so the rebuild must fail with the store unchanged and no
// scratch slice still taken.
TEST(Rebuild, FromFirmwareWithoutDefaultsFileFails) {
  WriteEnv env(FilledImage(16 * 1024, 2, 4, kGuidA));
  const std::vector<uint8_t> before = env.NvImage();
  EXPECT_EQ(RebuildWithDefaults(env.driver, &env.Nv(), true, 3), EFI_NOT_FOUND);
  EXPECT_EQ(env.NvImage(), before);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

}  // namespace
}  // namespace nvar::test
