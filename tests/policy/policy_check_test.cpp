// PolicyCheck: the best-fitting entry, its size and attribute rules and
// its locks; LockVariable on top of it.
#include <gtest/gtest.h>

#include "nvar/efi_guid.h"
#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "support/little_endian.h"
#include "tests/policy/policy_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

// Registers entries whose MaxSize tells them apart, so the winner shows.
void RegisterTagged(PolicyEnv& Env, const std::u16string& Name, uint32_t Tag) {
  // An empty Name registers a nameless entry, which fits any name under its GUID.
  ASSERT_EQ(RegisterPolicy(Env.driver,
                           EntryBytes({.Name = Name, .Nameless = Name.empty(), .MaxSize = Tag})
                               .data()),
            EFI_SUCCESS);
}

// MaxSize of the best entry for Name, 0 when none fits.
uint32_t Winner(PolicyEnv& Env, const char16_t* Name, uint32_t* Priority) {
  const UINT8* e = FindBestPolicy(Env.driver.Policy->Table, Name, &kGuidA, Priority);
  // 0 stands for "no entry", so tags must not be 0. MaxSize is read at its byte offset in the
  // packed entry.
  return e == nullptr ? 0 : LoadLe32(e + POLICY_MAX_SIZE_AT);
}

TEST(PolicyCheck, BestFitPriorities) {
  PolicyEnv env;
  RegisterTagged(env, u"Boot####", 100);
  RegisterTagged(env, u"", 200);
  uint32_t priority = 0;
  EXPECT_EQ(Winner(env, u"Boot0001", &priority), 100u);  // 4 wildcards beat a nameless entry
  // The priority counts the wildcards that were needed, and the lowest one wins.
  EXPECT_EQ(priority, 4u);
  RegisterTagged(env, u"Boot0001", 300);
  // The exact name wins with 0 wildcards although it was registered last.
  EXPECT_EQ(Winner(env, u"Boot0001", &priority), 300u);
  EXPECT_EQ(priority, 0u);
  EXPECT_EQ(Winner(env, u"Other", &priority), 200u);
  // A nameless entry has the worst priority, 255, so it decides only where nothing more specific
  // fits.
  EXPECT_EQ(priority, 255u);
  const UINT8* none = FindBestPolicy(env.driver.Policy->Table, u"Boot0001", &kGuidB, &priority);
  // The nameless entry does not reach across GUIDs: under kGuidB there is no fit at all.
  EXPECT_EQ(none, nullptr);
}

TEST(PolicyCheck, WildcardsMatchHexDigitsOnly) {
  PolicyEnv env;
  RegisterTagged(env, u"Boot####", 100);
  // Eight characters are required, so seven, nine or four do not fit. The letters before the
  // wildcards are case-sensitive, and a "#" in the requested name is not a hex digit.
  struct Case {
    const char16_t* Name;
    bool Fits;
  } cases[] = {
      {u"Boot00ff", true},  {u"Boot00FF", true},  {u"Boot00fg", false},
      {u"Boot001", false},  {u"Boot00011", false}, {u"Boot00#1", false},
      {u"boot0001", false}, {u"Boot", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::u16string(c.Name).size());
    uint32_t priority = 0;
    EXPECT_EQ(Winner(env, c.Name, &priority), c.Fits ? 100u : 0u);
  }
}

// Equal priorities keep the earlier entry; more than 255 matched wildcards
// still count 255, so a nameless entry registered first wins the tie.
TEST(PolicyCheck, PriorityTiesKeepTheEarlierEntry) {
  PolicyEnv env;
  RegisterTagged(env, u"", 200);
  // All 255 positions are wildcards, which gives priority 255, the same as the nameless entry
  // before it.
  RegisterTagged(env, std::u16string(255, u'#'), 100);
  uint32_t priority = 0;
  EXPECT_EQ(Winner(env, std::u16string(255, u'A').c_str(), &priority), 200u);
  EXPECT_EQ(priority, 255u);
  // One literal letter lowers the count to 254. This entry wins by priority although it is
  // registered last, so order matters only between equals.
  RegisterTagged(env, std::u16string(254, u'#') + u"A", 300);
  EXPECT_EQ(Winner(env, std::u16string(255, u'A').c_str(), &priority), 300u);
  EXPECT_EQ(priority, 254u);
}

TEST(PolicyCheck, SizeAndAttributeRulesSpareDeletions) {
  PolicyEnv env;
  // Sizes from 10 to 20 are allowed, both ends included. Bits 0x01 and 0x02 must be set and 0x04
  // must be clear.
  ASSERT_EQ(RegisterPolicy(env.driver, EntryBytes({.Name = u"V", .MinSize = 10, .MaxSize = 20,
                                                   .Required = 0x03, .Forbidden = 0x04})
                                           .data()),
            EFI_SUCCESS);
  const uint8_t data[32] = {};
  // Each refused row breaks one rule. 0x07 has both required bits, so only the forbidden 0x04 is
  // wrong. 0x43 adds the append bit 0x40 to valid attributes, which makes a size of 0 an empty
  // append below MinSize rather than a deletion.
  struct Case {
    const char* Rule;
    uint32_t Attributes;
    size_t Size;
    EFI_STATUS Expected;
  } cases[] = {
      {"inside all rules", 0x03, 10, EFI_SUCCESS},
      {"largest size", 0x03, 20, EFI_SUCCESS},
      {"below MinSize", 0x03, 9, EFI_INVALID_PARAMETER},
      {"above MaxSize", 0x03, 21, EFI_INVALID_PARAMETER},
      {"required bit missing", 0x01, 12, EFI_INVALID_PARAMETER},
      {"forbidden bit set", 0x07, 12, EFI_INVALID_PARAMETER},
      {"deletion skips the rules", 0x00, 0, EFI_SUCCESS},
      {"empty append is no deletion", 0x43, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    // Called directly rather than through the gate, so the rules can be seen without
    // ready-to-lock.
    EXPECT_EQ(PolicyCheck(env.driver, u"V", &kGuidA, c.Attributes, c.Size, data), c.Expected);
  }
}

TEST(PolicyCheck, LockIfExistsAllowsOnlyTheCreation) {
  PolicyEnv env;
  ASSERT_EQ(RegisterPolicy(env.driver, NamedEntry(u"Once", LOCK_IF_EXISTS).data()), EFI_SUCCESS);
  env.ReadyToLock();
  // The variable does not exist yet, so the lock has nothing to hold on to.
  EXPECT_EQ(env.Set(u"Once", kGuidA, 0x03, {1}), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"Once", kGuidA, 0x03, {2}), EFI_WRITE_PROTECTED);
  // Deletion is refused as well; otherwise deleting and creating again would get round the
  // one-time write.
  EXPECT_EQ(env.Set(u"Once", kGuidA, 0x00, {}), EFI_WRITE_PROTECTED);
  EXPECT_TRUE(env.Exists(u"Once", kGuidA));
}

// The state variable locks only when it holds exactly one byte equal to
// StateValue; a longer or missing one does not lock.
TEST(PolicyCheck, LockByStateReadsOneByteStateVariables) {
  ImageBuilder image(16384);
  // The state variables are part of the image the driver starts from, so no write through the
  // driver is needed to set them up.
  image.Append(Var(u"Armed", kGuidB, {1}));
  image.Append(Var(u"Disarmed", kGuidB, {0}));
  image.Append(Var(u"Wide", kGuidB, {1, 0}));
  PolicyEnv env(image.Bytes());
  struct Case {
    const char16_t* State;
    EFI_STATUS Expected;
  } cases[] = {
      {u"Armed", EFI_WRITE_PROTECTED},
      {u"Disarmed", EFI_SUCCESS},
      {u"Wide", EFI_SUCCESS},
      {u"Missing", EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::u16string(c.State).size());
    // Each state gets a guarded name of its own, so an entry from an earlier row cannot decide a
    // later one.
    const std::u16string name = u"Guarded" + std::u16string(c.State);
    ASSERT_EQ(RegisterPolicy(env.driver, EntryBytes({.Name = name, .LockType = LOCK_BY_STATE,
                                                     .StateGuid = kGuidB, .StateValue = 1,
                                                     .StateName = c.State})
                                             .data()),
              EFI_SUCCESS);
    // A missing state variable counts as "not locked" and not as an error. Other read failures are
    // handled differently, as the next test shows.
    EXPECT_EQ(PolicyCheck(env.driver, name.c_str(), &kGuidA, 0x03, 1, "x"), c.Expected);
  }
}

// Has the signature of the table's reader, through which the check fetches a state variable.
EFI_STATUS FailingReader(DriverState&, const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*) {
  return EFI_DEVICE_ERROR;
}

TEST(PolicyCheck, LockByStateReadErrorAborts) {
  PolicyEnv env;
  ASSERT_EQ(RegisterPolicy(env.driver, EntryBytes({.Name = u"G", .LockType = LOCK_BY_STATE,
                                                   .StateGuid = kGuidB, .StateName = u"S"})
                                           .data()),
            EFI_SUCCESS);
  // Swapped in after registration, so that only the check meets the failing read. The check then
  // stops with EFI_ABORTED: with the state unknown, the write is neither allowed nor reported as
  // locked.
  env.driver.Policy->Table.PolicyReader = FailingReader;
  EXPECT_EQ(PolicyCheck(env.driver, u"G", &kGuidA, 0x03, 1, "x"), EFI_ABORTED);
}

TEST(PolicyCheck, LockVariableRules) {
  PolicyEnv env;
  EXPECT_EQ(LockVariable(env.driver, u"Locked", &kGuidA), EFI_SUCCESS);
  EXPECT_EQ(LockVariable(env.driver, u"Locked", &kGuidA), EFI_SUCCESS);  // duplicate that locks
  ASSERT_EQ(RegisterPolicy(env.driver, NamedEntry(u"Open").data()), EFI_SUCCESS);
  // The existing entry for this name does not lock, and LockVariable does not replace it; it
  // reports that the lock could not be had.
  EXPECT_EQ(LockVariable(env.driver, u"Open", &kGuidA), EFI_ACCESS_DENIED);
  EXPECT_EQ(LockVariable(env.driver, u"", &kGuidA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockVariable(env.driver, nullptr, &kGuidA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockVariable(env.driver, u"X", nullptr), EFI_INVALID_PARAMETER);
  const std::u16string longest(32745, u'L');  // 44 + 2 * 32746 = 65536 bytes
  // One byte more than a 16-bit size can hold, whose largest value is 65535.
  EXPECT_EQ(LockVariable(env.driver, longest.c_str(), &kGuidA), EFI_BUFFER_TOO_SMALL);
  // Dropping one character gives 44 + 2 * 32745 = 65534 bytes, which fits.
  EXPECT_EQ(LockVariable(env.driver, longest.substr(1).c_str(), &kGuidA), EFI_SUCCESS);
  // "Locked", "Open" and the long name. The duplicate and the refused calls added no entry.
  EXPECT_EQ(env.driver.Policy->Table.Count, 3u);

  // The registered entry is a plain LOCK_ALWAYS entry for the name.
  std::vector<uint8_t> table(env.driver.Policy->Table.Used);
  UINT32 size = static_cast<UINT32>(table.size());
  ASSERT_EQ(DumpPolicies(env.driver, table.data(), &size), EFI_SUCCESS);
  const auto expected = NamedEntry(u"Locked", LOCK_ALWAYS);
  ASSERT_GE(table.size(), expected.size());
  // "Locked" was registered first, so its entry stands at the start of the dump.
  EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + expected.size()), expected);

  const size_t blocks = env.smm.LiveBlocks();
  env.driver.Flags.ReadyToLockSeen = true;
  EXPECT_EQ(LockVariable(env.driver, u"Later", &kGuidA), EFI_ACCESS_DENIED);
  // The refused call must not leave behind memory it may have taken to build the entry.
  EXPECT_EQ(env.smm.LiveBlocks(), blocks);
}

// Through the write path: a locked variable can be written until the
// checks lock, then untrusted writes are refused.
TEST(PolicyCheck, LockVariableTakesEffectAtReadyToLock) {
  PolicyEnv env;
  ASSERT_EQ(LockVariable(env.driver, u"Locked", &kGuidA), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"Locked", kGuidA, 0x03, {1}), EFI_SUCCESS);
  // A second write to the now existing variable passes as well: before ready-to-lock even
  // LOCK_ALWAYS does not act.
  EXPECT_EQ(env.Set(u"Locked", kGuidA, 0x03, {2}), EFI_SUCCESS);
  env.ReadyToLock();
  EXPECT_EQ(env.Set(u"Locked", kGuidA, 0x03, {3}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(env.Set(u"Locked", kGuidA, 0x00, {}), EFI_WRITE_PROTECTED);
  // Created after ready-to-lock without trouble: a name with no policy entry is not restricted.
  EXPECT_EQ(env.Set(u"Unlocked", kGuidA, 0x03, {3}), EFI_SUCCESS);
  EXPECT_TRUE(env.Exists(u"Locked", kGuidA));
}

}  // namespace
}  // namespace nvar::test
