// GetNextVariableName: order across stores, shadowing, the runtime filter,
// buffer sizes and the shared enumeration position.
#include <gtest/gtest.h>

#include "store/next_variable_name.h"
#include "store/store_ops.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::RecordPlan;
using fixture::Var;

std::vector<std::u16string> NamesOf(const std::vector<EnumeratedName>& all) {
  std::vector<std::u16string> out;
  for (auto& e : all) out.push_back(e.Name);
  return out;
}

RecordPlan Rt(const char16_t* name, const EFI_GUID& guid = kGuidA) {
  RecordPlan r = Var(name, guid, {1});
  r.Runtime = true;
  return r;
}

// Defaults store (hides nothing itself) in front of a NV store that hides
// what it shadows, then a volatile store.
struct ShadowStores {
  StoreEnv env;
  ShadowStores() {
    ImageBuilder d(1024);
    d.Append(Rt(u"Shared"));
    d.Append(Var(u"DefOnly", kGuidA, {1}));
    ImageBuilder nv(2048);
    nv.Append(Rt(u"Shared"));      // shadowed by the defaults copy
    nv.Append(Rt(u"Shared", kGuidB));  // other GUID: a different variable
    nv.Append(Var(u"NvBs", kGuidA, {1}));
    nv.Append(Rt(u"NvRt"));
    ImageBuilder vol(1024);
    vol.Append(Rt(u"Shared"));     // other volatility: listed again
    env.AddStore(d.Bytes(), STORE_DEFAULTS_FLAGS, false);
    env.AddStore(nv.Bytes(), STORE_NON_VOLATILE | STORE_HIDE_SHADOWED);
    env.AddStore(vol.Bytes(), 0);
  }
};

TEST(NextName, ListsStoresInOrderAndSkipsShadowedOnce) {
  ShadowStores s;
  EFI_STATUS last = EFI_SUCCESS;
  auto all = EnumerateAll(s.env.driver, &last);
  EXPECT_EQ(last, EFI_NOT_FOUND);
  EXPECT_EQ(NamesOf(all), (std::vector<std::u16string>{u"Shared", u"DefOnly", u"Shared", u"NvBs",
                                                      u"NvRt", u"Shared"}));
  EXPECT_TRUE(GuidEqual(&all[2].Guid, &kGuidB));
  EXPECT_EQ(s.env.list.EnumState, 0u);
}

TEST(NextName, AllShadowedStoreIsSkippedEntirely) {
  StoreEnv env;
  ImageBuilder d(1024), nv(1024), vol(1024);
  d.Append(Var(u"A", kGuidA, {1}));
  nv.Append(Var(u"A", kGuidA, {2}));
  vol.Append(Var(u"V", kGuidA, {3}));
  env.AddStore(d.Bytes(), STORE_DEFAULTS_FLAGS, false);
  env.AddStore(nv.Bytes(), STORE_NON_VOLATILE | STORE_HIDE_SHADOWED);
  env.AddStore(vol.Bytes(), 0);
  EXPECT_EQ(NamesOf(EnumerateAll(env.driver)), (std::vector<std::u16string>{u"A", u"V"}));
}

TEST(NextName, RuntimeListsOnlyRuntimeVariables) {
  ShadowStores s;
  s.env.driver.Flags.AtRuntime = true;
  EXPECT_EQ(NamesOf(EnumerateAll(s.env.driver)),
            (std::vector<std::u16string>{u"Shared", u"Shared", u"NvRt", u"Shared"}));
  char16_t name[32] = u"NvBs";
  UINTN size = sizeof(name);
  EFI_GUID guid = kGuidA;
  EXPECT_EQ(GetNextVariableName(s.env.driver, &size, name, &guid), EFI_INVALID_PARAMETER);
}

TEST(NextName, ArgumentAndTerminatorChecks) {
  ShadowStores s;
  char16_t name[4] = {u'N', u'v', u'B', 0};  // "NvBs" does not fit: "NvB"
  EFI_GUID guid = kGuidA;
  UINTN size = 0;
  EXPECT_EQ(GetNextVariableName(s.env.driver, nullptr, name, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetNextVariableName(s.env.driver, &size, nullptr, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetNextVariableName(s.env.driver, &size, name, nullptr), EFI_INVALID_PARAMETER);

  char16_t rt[5] = u"NvRt";
  size = 10;  // terminator in the last two bytes: accepted
  EXPECT_NE(GetNextVariableName(s.env.driver, &size, rt, &guid), EFI_INVALID_PARAMETER);
  char16_t rt2[5] = u"NvRt";
  size = 9;  // one byte less: the terminator is outside
  EXPECT_EQ(GetNextVariableName(s.env.driver, &size, rt2, &guid), EFI_INVALID_PARAMETER);
  char16_t unknown[8] = u"Nope";
  size = sizeof(unknown);
  EXPECT_EQ(GetNextVariableName(s.env.driver, &size, unknown, &guid), EFI_INVALID_PARAMETER);
}

TEST(NextName, AsciiNameNeedsTwiceItsStoredSize) {
  ShadowStores s;
  char16_t name[16] = {0};
  EFI_GUID guid{};
  UINTN size = 2;
  EXPECT_EQ(GetNextVariableName(s.env.driver, &size, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 14u);  // "Shared" = 6 characters + terminator, in UCS-2
  EXPECT_EQ(name[0], 0);
}

TEST(NextName, TooSmallWhileCrossingStoresLeavesTheNameAndResumes) {
  StoreEnv env;
  ImageBuilder a(1024), b(1024);
  a.Append(Var(u"Z", kGuidA, {1}));
  b.Append(Var(u"LongerName", kGuidA, {1}));
  env.AddStore(a.Bytes(), STORE_NON_VOLATILE);
  env.AddStore(b.Bytes(), 0);
  char16_t name[16] = u"Z";
  EFI_GUID guid = kGuidA;
  UINTN size = 4;  // room for "Z" only
  EXPECT_EQ(GetNextVariableName(env.driver, &size, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(std::u16string(name), u"Z");  // first unit restored
  size = sizeof(name);
  EXPECT_EQ(GetNextVariableName(env.driver, &size, name, &guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"LongerName");
}

TEST(NextName, DeletedLastReturnedContinuesBehindItUntilTheCacheIsGone) {
  StoreEnv env;
  ImageBuilder b(1024);
  b.Append(Var(u"First", kGuidA, {1}));
  const size_t mid = b.Append(Var(u"Middle", kGuidA, {1}));
  b.Append(Var(u"Last", kGuidA, {1}));
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  char16_t name[16] = {0};
  EFI_GUID guid{};
  UINTN size = sizeof(name);
  ASSERT_EQ(GetNextVariableName(env.driver, &size, name, &guid), EFI_SUCCESS);
  size = sizeof(name);
  ASSERT_EQ(GetNextVariableName(env.driver, &size, name, &guid), EFI_SUCCESS);
  ASSERT_EQ(std::u16string(name), u"Middle");
  env.list.Stores[0].Begin[mid + 9] &= static_cast<uint8_t>(~NVAR_LIVE);  // delete it
  char16_t again[16];
  std::copy(std::begin(name), std::end(name), again);
  EFI_GUID g2 = guid;
  size = sizeof(name);
  EXPECT_EQ(GetNextVariableName(env.driver, &size, name, &guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Last");
  env.list.Stores[0].LastReturned = nullptr;  // re-opening drops the cache
  size = sizeof(again);
  EXPECT_EQ(GetNextVariableName(env.driver, &size, again, &g2), EFI_INVALID_PARAMETER);
}

TEST(NextName, StaleEnumStateRestartsFromTheFirstStore) {
  ShadowStores s;
  s.env.list.EnumState = 2;  // another caller's position: the volatile store
  char16_t name[16] = u"NvBs";
  EFI_GUID guid = kGuidA;
  UINTN size = sizeof(name);
  EXPECT_EQ(GetNextVariableName(s.env.driver, &size, name, &guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"NvRt");
  EXPECT_EQ(s.env.list.EnumState, 1u);
}

TEST(NextName, DamagedNameIsPassedOver) {
  StoreEnv env;
  ImageBuilder b(1024);
  b.Append(Var(u"Good", kGuidA, {1}));
  RecordPlan raw = Var(u"", kGuidA, {});
  raw.Name_Form = fixture::NameForm::Ascii;
  raw.RawName = std::vector<uint8_t>{'B', 'a', 'd'};  // no terminator in the record
  b.Append(raw);
  b.Append(Var(u"After", kGuidA, {1}));
  env.AddStore(b.Bytes(), 0);
  EXPECT_EQ(NamesOf(EnumerateAll(env.driver)), (std::vector<std::u16string>{u"Good", u"After"}));
}

// An empty name cannot be handed back to continue the enumeration: it would
// start over at the first variable for ever. It is passed over like a
// damaged one, wherever it lies.
TEST(NextName, EmptyNameIsPassedOver) {
  for (int at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    StoreEnv env;
    ImageBuilder b(1024);
    const char16_t* names[] = {u"One", u"Two"};
    for (int i = 0, n = 0; i < 3; ++i) {
      b.Append(i == at ? Var(u"", kGuidA, {7}) : Var(names[n++], kGuidA, {1}));
    }
    env.AddStore(b.Bytes(), 0);
    EXPECT_EQ(NamesOf(EnumerateAll(env.driver)), (std::vector<std::u16string>{u"One", u"Two"}));
  }
}

// An empty name in either stored form, also with bytes behind its
// terminator; a UCS-2 name whose first unit does not fit the record is
// damaged, not empty, and is passed over as well.
TEST(NextName, EmptyNamesOfEitherFormArePassedOver) {
  struct Case {
    const char* label;
    fixture::NameForm form;
    std::vector<uint8_t> raw;
  };
  const Case cases[] = {
      {"ascii", fixture::NameForm::Ascii, {0}},
      {"ascii, bytes behind", fixture::NameForm::Ascii, {0, 'x', 'y', 0}},
      {"ucs-2", fixture::NameForm::Ucs2, {0, 0}},
      {"ucs-2, units behind", fixture::NameForm::Ucs2, {0, 0, 'A', 0, 0, 0}},
      {"ucs-2, half a unit", fixture::NameForm::Ucs2, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StoreEnv env;
    ImageBuilder b(1024);
    b.Append(Var(u"One", kGuidA, {1}));
    RecordPlan empty = Var(u"", kGuidA, {});
    empty.Name_Form = c.form;
    empty.RawName = c.raw;
    b.Append(empty);
    b.Append(Var(u"Two", kGuidA, {1}));
    env.AddStore(b.Bytes(), 0);
    EXPECT_EQ(NamesOf(EnumerateAll(env.driver)), (std::vector<std::u16string>{u"One", u"Two"}));
  }
}

// A provider hook with two names of its own, then the stores.
EFI_STATUS TwoNamesHook(DriverState&, UINTN* size, CHAR16* name, EFI_GUID* guid) {
  const std::u16string current(name);
  const char16_t* next = current.empty() ? u"H1" : current == u"H1" ? u"H2" : nullptr;
  if (current.size() && current != u"H1" && current != u"H2") return EFI_UNSUPPORTED;
  if (next == nullptr) return EFI_NOT_FOUND;
  if (*size < 8) {
    *size = 8;
    name[0] = 0;  // hooks may scribble; the runner restores the first unit
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(next, next + 3, name);
  *guid = kGuidB;
  return EFI_SUCCESS;
}

TEST(NextName, HookRuleHandsOverAtItsEndAndRestoresOnError) {
  StoreEnv env;
  ImageBuilder b(1024);
  b.Append(Var(u"S1", kGuidA, {1}));
  env.AddStore(b.Bytes(), 0);
  const GetNextVariableNameHook hooks[] = {&TwoNamesHook, nullptr};
  env.driver.GetNextVariableNameHooks = hooks;
  EXPECT_EQ(NamesOf(EnumerateAll(env.driver)), (std::vector<std::u16string>{u"H1", u"H2", u"S1"}));
  char16_t name[8] = u"H1";
  EFI_GUID guid = kGuidB;
  UINTN size = 6;
  EXPECT_EQ(GetNextVariableName(env.driver, &size, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(name[0], u'H');
}

TEST(NextName, NextNameInStoreHasNoRuntimeFilter) {
  ShadowStores s;
  s.env.driver.Flags.AtRuntime = true;
  char16_t name[16] = {0};
  EFI_GUID guid{};
  std::vector<std::u16string> seen;
  for (;;) {
    UINTN size = sizeof(name);
    if (NextNameInStore(&size, name, &guid, &s.env.list.Stores[1]) != EFI_SUCCESS) break;
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Shared", u"Shared", u"NvBs", u"NvRt"}));
}

}  // namespace
}  // namespace nvar::test
