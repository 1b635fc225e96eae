// Registration into the policy table: the validity rules, duplicates,
// growth of the table and the engine's states.
#include <gtest/gtest.h>

#include <cstring>

#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "tests/policy/policy_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::kGuidB;

constexpr VariableProperty kReadOnly = {1, PROPERTY_READ_ONLY, 0, 0, 100};

// Works on a copy and returns it, so calls can be nested to patch both Size (offset 4) and
// NameOffset (offset 6). It changes only the field, not the length of the vector.
std::vector<uint8_t> WithU16(std::vector<uint8_t> b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
  return b;
}

// Asks for the size first and then fetches. An empty table already answers the probe with success,
// since zero bytes fit.
std::vector<uint8_t> Dump(PolicyEnv& Env) {
  UINT32 size = 0;
  const EFI_STATUS probe = DumpPolicies(Env.driver, nullptr, &size);
  EXPECT_EQ(probe, size == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(DumpPolicies(Env.driver, out.data(), &size), EFI_SUCCESS);
  return out;
}

TEST(PolicyRegistration, ValidityRules) {
  const std::u16string hashes255(255, u'#');
  const std::u16string hashes256(256, u'#');
  auto lockAlwaysAt46 = EntryBytes({.Name = u"X", .LockType = LOCK_ALWAYS});
  lockAlwaysAt46.insert(lockAlwaysAt46.begin() + 44, {0, 0});  // a gap before the name
  // The name is still terminated and Size is the true 50 bytes, so the gap at 44 is the only thing
  // wrong.
  lockAlwaysAt46 = WithU16(WithU16(lockAlwaysAt46, 6, 46), 4, lockAlwaysAt46.size());
  auto stateNameUnterminated = EntryBytes(
      {.Nameless = true, .LockType = LOCK_BY_STATE, .StateName = u"S"});
  stateNameUnterminated.resize(stateNameUnterminated.size() - 2);  // drop the terminator
  // Size and NameOffset both become 64, so the state name area from 62 to 64 holds just the "S"
  // and no terminator.
  stateNameUnterminated = WithU16(WithU16(stateNameUnterminated, 4, 64), 6, 64);
  auto nameOffsetPastState = EntryBytes(
      {.Name = u"N", .LockType = LOCK_BY_STATE, .StateName = u"S"});
  nameOffsetPastState = WithU16(nameOffsetPastState, 6, 68);  // should be 66
  auto nameShort = NamedEntry(u"Name");
  // The entry is 54 bytes and claims 56. The two bytes added behind the terminator are not zero,
  // so the name does not end where Size says.
  nameShort = WithU16(nameShort, 4, nameShort.size() + 2);  // terminator not at the end
  nameShort.resize(nameShort.size() + 2, 0x41);
  auto oddSize = NamedEntry(u"A");
  oddSize.push_back(0);
  // The extra byte makes the entry 49 bytes, which cannot hold whole 16-bit characters after
  // offset 44.
  oddSize = WithU16(oddSize, 4, oddSize.size());

  // Each row is a complete entry with the status expected for it. Pairs such as 255 and 256
  // wildcards mark both sides of a limit. In the row without room for the state name the two zero
  // bytes are still in the vector, but Size 62 excludes them, so the rule must go by Size.
  struct Case {
    const char* Rule;
    std::vector<uint8_t> Entry;
    EFI_STATUS Expected;
  } cases[] = {
      {"nameless 44-byte entry", EntryBytes({.Nameless = true}), EFI_SUCCESS},
      {"MaxSize 0", EntryBytes({.Name = u"A", .MaxSize = 0}), EFI_INVALID_PARAMETER},
      {"LockType 4", EntryBytes({.Name = u"A", .LockType = 4}), EFI_INVALID_PARAMETER},
      {"LOCK_ALWAYS with NameOffset 46", lockAlwaysAt46, EFI_INVALID_PARAMETER},
      {"version 0x20000", EntryBytes({.Name = u"A", .Version = 0x20000}), EFI_INVALID_PARAMETER},
      {"size below 44", WithU16(EntryBytes({.Nameless = true}), 4, 43), EFI_INVALID_PARAMETER},
      {"255 wildcards", NamedEntry(hashes255), EFI_SUCCESS},
      {"256 wildcards", NamedEntry(hashes256), EFI_INVALID_PARAMETER},
      {"state lock with names", EntryBytes({.Name = u"N", .LockType = LOCK_BY_STATE,
                                            .StateName = u"S"}), EFI_SUCCESS},
      {"state lock, nameless", EntryBytes({.Nameless = true, .LockType = LOCK_BY_STATE,
                                           .StateName = u"S"}), EFI_SUCCESS},
      {"state lock without room for its name", WithU16(WithU16(EntryBytes(
           {.Nameless = true, .LockType = LOCK_BY_STATE, .StateName = u""}), 4, 62), 6, 62),
       EFI_INVALID_PARAMETER},
      {"state name unterminated", stateNameUnterminated, EFI_INVALID_PARAMETER},
      {"NameOffset not behind the state name", nameOffsetPastState, EFI_INVALID_PARAMETER},
      {"name ends before Size", nameShort, EFI_INVALID_PARAMETER},
      {"odd size", oddSize, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    // A new environment for each case keeps the table empty at the start, so Count is exactly 0 or
    // 1 and no case can be refused as a duplicate of another.
    PolicyEnv env;
    EXPECT_EQ(RegisterPolicy(env.driver, c.Entry.data()), c.Expected);
    EXPECT_EQ(env.driver.Policy->Table.Count, c.Expected == EFI_SUCCESS ? 1u : 0u);
  }
  PolicyEnv env;
  EXPECT_EQ(RegisterPolicy(env.driver, nullptr), EFI_INVALID_PARAMETER);
}

TEST(PolicyRegistration, DuplicatesAreExactNameAndVendor) {
  PolicyEnv env;
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"Boot0001").data()), EFI_SUCCESS);
  // A different lock type does not make it a different entry; only the name and the vendor GUID
  // are compared.
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"Boot0001", LOCK_ALWAYS).data()),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"Boot0001", LOCK_NONE, kGuidB).data()),
            EFI_SUCCESS);
  // A '#' in the name looked up matches nothing, and a nameless entry is
  // looked up as the empty name: neither ever counts as a duplicate.
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"Boot####").data()), EFI_SUCCESS);
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"Boot####").data()), EFI_SUCCESS);
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"").data()), EFI_SUCCESS);
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"").data()), EFI_SUCCESS);
  // Two entries for Boot0001 under different vendors, two for the wildcard name and two nameless
  // ones. The refused duplicate is not counted.
  EXPECT_EQ(env.driver.Policy->Table.Count, 6u);
}

// The table keeps byte-exact copies back to back and grows in 4 KiB steps;
// a registration whose growth fails leaves it as it was.
TEST(PolicyRegistration, TableGrowsByPagesAndSurvivesFailedGrowth) {
  PolicyEnv env;
  std::vector<uint8_t> expected;
  int i = 0;
  // Each name has 8 + 70 + 1 = 79 characters, so an entry is 204 bytes. The loop stops after 20
  // entries, at 4080 bytes, with 16 bytes of the first 4096 unused.
  while (expected.size() + 200 <= 4096) {
    // The repeated letter and the last character both change with i, so no entry is refused as a
    // duplicate.
    auto e = NamedEntry(u"Variable" + std::u16string(70, u'a' + i % 26) + char16_t(u'0' + i));
    ASSERT_EQ(RegisterPolicy(env.driver, e.data()), EFI_SUCCESS);
    expected.insert(expected.end(), e.begin(), e.end());
    ++i;
  }
  EXPECT_EQ(env.driver.Policy->Table.Allocated, 4096u);
  // This entry is 646 bytes, far more than the 16 left, so storing it forces the table to grow.
  const auto big = NamedEntry(std::u16string(300, u'Z'));
  env.smm.FailPoolAllocation(1);
  EXPECT_EQ(RegisterPolicy(env.driver, big.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Dump(env), expected);
  // The failure applied to one allocation only, so the same call now succeeds; 4080 + 646 = 4726
  // bytes need the second 4 KiB step.
  EXPECT_EQ(RegisterPolicy(env.driver, big.data()), EFI_SUCCESS);
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(env.driver.Policy->Table.Allocated, 8192u);
  EXPECT_EQ(Dump(env), expected);
  // Growth replaces the table's block, and the old one must be released exactly once.
  EXPECT_EQ(env.smm.BadFrees(), 0u);
}

TEST(PolicyRegistration, DumpSizes) {
  PolicyEnv env;
  UINT32 size = 0;
  EXPECT_EQ(DumpPolicies(env.driver, nullptr, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(RegisterPolicy(env.driver, NamedEntry(u"A").data()), EFI_SUCCESS);
  EXPECT_EQ(DumpPolicies(env.driver, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 48u);
  // A null buffer is accepted only as a size probe with size 0; a null buffer that claims room is
  // an error.
  size = 10;
  EXPECT_EQ(DumpPolicies(env.driver, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DumpPolicies(env.driver, nullptr, nullptr), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> room(100, 0xEE);
  // With more room than needed, size comes back as the 48 bytes written and the byte after them
  // keeps its fill value.
  size = 100;
  EXPECT_EQ(DumpPolicies(env.driver, room.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(room[48], 0xEE);
}

TEST(PolicyRegistration, LockDisableAndEnabledStates) {
  PolicyEnv env;
  BOOLEAN enabled = false;
  // Disabling is refused even before the lock, and the policy stays enabled throughout the test.
  EXPECT_EQ(DisablePolicy(env.driver), EFI_WRITE_PROTECTED);
  EXPECT_EQ(IsPolicyEnabled(env.driver, &enabled), EFI_SUCCESS);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(LockPolicies(env.driver), EFI_SUCCESS);
  EXPECT_EQ(LockPolicies(env.driver), EFI_WRITE_PROTECTED);
  // The entry is valid, so the lock alone is the reason for the refusal.
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"A").data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(DisablePolicy(env.driver), EFI_WRITE_PROTECTED);
  EXPECT_EQ(IsPolicyEnabled(env.driver, &enabled), EFI_SUCCESS);
  EXPECT_TRUE(enabled);
}

// Without module set-up the engine answers EFI_NOT_READY everywhere.
TEST(PolicyRegistration, NotInitialised) {
  PolicyEnv env;
  // The destructor of env tears down again, so teardown has to accept a driver that is already
  // torn down.
  PolicyModuleTeardown(env.driver);
  UINT32 size = 0;
  // Starts as true so that the final check proves the call wrote false. IsPolicyEnabled is the
  // exception here: it succeeds and reports disabled.
  BOOLEAN enabled = true;
  EXPECT_EQ(RegisterPolicy(env.driver, NamedEntry(u"A").data()), EFI_NOT_READY);
  EXPECT_EQ(DumpPolicies(env.driver, nullptr, &size), EFI_NOT_READY);
  EXPECT_EQ(LockPolicies(env.driver), EFI_NOT_READY);
  EXPECT_EQ(DisablePolicy(env.driver), EFI_NOT_READY);
  EXPECT_EQ(PolicyCheck(env.driver, u"A", &kGuidA, 7, 1, "x"), EFI_NOT_READY);
  EXPECT_EQ(IsPolicyEnabled(env.driver, &enabled), EFI_SUCCESS);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(LockVariable(env.driver, u"A", &kGuidA), EFI_NOT_READY);
}

TEST(PolicyRegistration, TeardownReturnsEveryBlock) {
  PolicyEnv env;
  // Undoes the set-up done by env, so that the baseline counts only blocks that do not belong to
  // the policy module.
  PolicyModuleTeardown(env.driver);
  const size_t before = env.smm.LiveBlocks();
  ASSERT_EQ(PolicyModuleSetup(env.driver), EFI_SUCCESS);
  ASSERT_EQ(SetProperty(env.driver, u"P", &kGuidA, &kReadOnly), EFI_SUCCESS);
  // Each entry is 248 bytes, 9920 in all, so the table outgrows 4096 and then 8192 bytes. The
  // blocks it left behind while growing count in the balance too.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(RegisterPolicy(env.driver, NamedEntry(std::u16string(100, u'a') +
                                                    char16_t(u'A' + i)).data()),
              EFI_SUCCESS);
  }
  PolicyModuleTeardown(env.driver);
  EXPECT_EQ(env.smm.LiveBlocks(), before);
  EXPECT_EQ(env.smm.BadFrees(), 0u);
}

}  // namespace
}  // namespace nvar::test
