// Variable properties: registration, lookup with the built-in pattern rows,
// and their rules in the write gate.
#include <gtest/gtest.h>

#include "nvar/variable_guids.h"
#include "policy/check_set_variable.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "tests/policy/policy_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

// The defaults restrict nothing: Attributes 0 sets no attribute rule, and the sizes 0 to ~0 admit
// any length. A test therefore spells out only the rule it is about.
VariableProperty Property(uint16_t Flags, uint32_t Attributes = 0, uint64_t Min = 0,
                          uint64_t Max = ~0ULL) {
  // Revision 1 is needed for registration to succeed. RegistrationRules shows that the same
  // property with revision 2 is refused.
  return VariableProperty{1, Flags, Attributes, Min, Max};
}

// Out may be left null when only the status matters. The scratch property stands in for it,
// because GetProperty answers EFI_INVALID_PARAMETER for a null output and would hide the lookup
// result.
EFI_STATUS Get(PolicyEnv& Env, const char16_t* Name, const EFI_GUID& Guid,
               VariableProperty* Out = nullptr) {
  VariableProperty scratch{};
  return GetProperty(Env.driver, Name, &Guid, Out != nullptr ? Out : &scratch);
}

TEST(Property, ReadOnlyAppliesToUntrustedWritesAfterReadyToLock) {
  PolicyEnv env;
  const VariableProperty ro = Property(PROPERTY_READ_ONLY);
  ASSERT_EQ(SetProperty(env.driver, u"Fixed", &kGuidA, &ro), EFI_SUCCESS);
  // The property is already registered here, yet the write passes: before ReadyToLock the
  // read-only flag holds nobody back. This write also creates the variable that the later steps
  // try to change.
  EXPECT_EQ(env.Set(u"Fixed", kGuidA, 0x03, {1}), EFI_SUCCESS);
  env.ReadyToLock();
  EXPECT_EQ(env.Set(u"Fixed", kGuidA, 0x03, {2}), EFI_WRITE_PROTECTED);
  // Attributes 0 with no data asks for a deletion, which read-only must refuse as well. Otherwise
  // a caller could delete the variable and create it anew.
  EXPECT_EQ(env.Set(u"Fixed", kGuidA, 0x00, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(env.SetTrusted(u"Fixed", kGuidA, 0x03, {3}), EFI_SUCCESS);
  EXPECT_TRUE(env.Exists(u"Fixed", kGuidA));
}

TEST(Property, AttributeAndSizeRules) {
  PolicyEnv env;
  // 0x03 is non-volatile plus boot-service access. In the cases below, 0x07 adds runtime access
  // and is refused, while 0x43 adds only the append-write bit 0x40, which is left out of the
  // comparison.
  const VariableProperty exact = Property(0, 0x03);
  // Both ends are inclusive: 8 bytes pass and 9 do not. Attributes stays 0, so the results for
  // this name come from the size limits alone.
  const VariableProperty sized = Property(0, 0, 4, 8);
  ASSERT_EQ(SetProperty(env.driver, u"Exact", &kGuidA, &exact), EFI_SUCCESS);
  ASSERT_EQ(SetProperty(env.driver, u"Sized", &kGuidA, &sized), EFI_SUCCESS);
  // The trusted rows below still expect EFI_INVALID_PARAMETER after this point. Unlike the
  // read-only flag, the attribute and size rules bind trusted callers too.
  env.ReadyToLock();
  // Sixteen bytes cover the largest Size in the table, 9, so no case describes more data than the
  // buffer holds.
  const uint8_t data[16] = {};
  struct Case {
    const char* Rule;
    const char16_t* Name;
    uint32_t Attributes;
    size_t Size;
    uint32_t Source;
    EFI_STATUS Expected;
  } cases[] = {
      {"extra attribute, untrusted", u"Exact", 0x07, 4, REQUEST_UNTRUSTED, EFI_INVALID_PARAMETER},
      {"extra attribute, trusted", u"Exact", 0x07, 4, REQUEST_TRUSTED, EFI_INVALID_PARAMETER},
      {"append-write not counted", u"Exact", 0x43, 4, REQUEST_UNTRUSTED, EFI_SUCCESS},
      {"exact attributes", u"Exact", 0x03, 4, REQUEST_UNTRUSTED, EFI_SUCCESS},
      {"below MinSize", u"Sized", 0x03, 2, REQUEST_UNTRUSTED, EFI_INVALID_PARAMETER},
      {"at MaxSize", u"Sized", 0x03, 8, REQUEST_UNTRUSTED, EFI_SUCCESS},
      {"above MaxSize", u"Sized", 0x03, 9, REQUEST_TRUSTED, EFI_INVALID_PARAMETER},
      {"deletion", u"Sized", 0x03, 0, REQUEST_UNTRUSTED, EFI_SUCCESS},
      {"attributes 0 skip the rules", u"Sized", 0x00, 2, REQUEST_UNTRUSTED, EFI_SUCCESS},
      {"empty append", u"Sized", 0x43, 0, REQUEST_UNTRUSTED, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    // This asks the gate directly, so Source can be chosen for each case and the status is the
    // gate's own answer. The env.Set calls after the loop then go through the whole write.
    EXPECT_EQ(CheckSetVariable(env.driver, c.Name, &kGuidA, c.Attributes, c.Size, data, c.Source),
              c.Expected);
  }
  // The same rules through the write path.
  EXPECT_EQ(env.Set(u"Sized", kGuidA, 0x03, {1, 2}), EFI_INVALID_PARAMETER);
  // The parentheses matter: they make eight bytes of value 1, exactly MaxSize. With braces the
  // vector would hold the two bytes 8 and 1 and fall below MinSize.
  EXPECT_EQ(env.Set(u"Sized", kGuidA, 0x03, std::vector<uint8_t>(8, 1)), EFI_SUCCESS);
  // A deletion carries 0 bytes, which is below MinSize 4, but the size limits do not apply to it.
  // A variable with a minimum size can still be removed.
  EXPECT_EQ(env.Set(u"Sized", kGuidA, 0x00, {}), EFI_SUCCESS);
  EXPECT_FALSE(env.Exists(u"Sized", kGuidA));
}

TEST(Property, BuiltinPatternRows) {
  PolicyEnv env;
  EXPECT_EQ(Get(env, u"Boot0001", EFI_GLOBAL_VARIABLE), EFI_NOT_FOUND);  // row without property
  const VariableProperty boot = Property(PROPERTY_READ_ONLY, 0x07);
  // The name is the literal pattern of a built-in row, so the property is kept in that row and not
  // in the Properties list. From then on it answers for each name that fits the pattern.
  ASSERT_EQ(SetProperty(env.driver, u"Boot####", &EFI_GLOBAL_VARIABLE, &boot), EFI_SUCCESS);
  EXPECT_EQ(env.driver.Policy->Properties.Count, 0u);  // the row took it
  VariableProperty out{};
  // Each # stands for one hexadecimal digit with letters in upper case, so 00A1 fits. The caller
  // gets the property that was registered under the pattern.
  EXPECT_EQ(Get(env, u"Boot00A1", EFI_GLOBAL_VARIABLE, &out), EFI_SUCCESS);
  EXPECT_EQ(out.Flags, PROPERTY_READ_ONLY);
  EXPECT_EQ(out.Attributes, 0x07u);
  // The pattern text itself also finds the row, although # is not a digit. A caller can read back
  // what it registered under the same name.
  EXPECT_EQ(Get(env, u"Boot####", EFI_GLOBAL_VARIABLE), EFI_SUCCESS);
  struct Case {
    const char16_t* Name;
    const EFI_GUID* Guid;
  } misses[] = {
      {u"Boot00a1", &EFI_GLOBAL_VARIABLE},  // lower-case digits do not fit
      {u"Boot001", &EFI_GLOBAL_VARIABLE},   {u"Boot00011", &EFI_GLOBAL_VARIABLE},
      {u"Boot00G1", &EFI_GLOBAL_VARIABLE},  {u"Boot0001", &kGuidA},
      {u"Driver0001", &EFI_GLOBAL_VARIABLE},  // another row, never given a property
  };
  for (const Case& c : misses) {
    // The trace can only show the length of the name. Length 7, 9 or 10 points to one entry, while
    // 8 is shared by Boot00a1, Boot00G1 and Boot0001.
    SCOPED_TRACE(std::u16string(c.Name).size());
    EXPECT_EQ(Get(env, c.Name, *c.Guid), EFI_NOT_FOUND);
  }
  const VariableProperty hw = Property(0, 0, 1, 100);
  ASSERT_EQ(SetProperty(env.driver, u"HwErrRec####", &EFI_HARDWARE_ERROR_VARIABLE, &hw),
            EFI_SUCCESS);
  EXPECT_EQ(Get(env, u"HwErrRec00FF", EFI_HARDWARE_ERROR_VARIABLE, &out), EFI_SUCCESS);
  EXPECT_EQ(out.MaxSize, 100u);

  // A record of its own takes precedence for that one name.
  const VariableProperty own = Property(0, 0x07);
  // This name has no #, so it gets a record of its own even though it fits the Boot#### row.
  ASSERT_EQ(SetProperty(env.driver, u"Boot0001", &EFI_GLOBAL_VARIABLE, &own), EFI_SUCCESS);
  EXPECT_EQ(Get(env, u"Boot0001", EFI_GLOBAL_VARIABLE, &out), EFI_SUCCESS);
  // The row's read-only flag is not merged in. The name's own record replaces the row's property
  // as a whole.
  EXPECT_EQ(out.Flags, 0);
  // out still holds Flags 0 from the lookup before, so reading PROPERTY_READ_ONLY afterwards shows
  // that the row filled it in.
  EXPECT_EQ(Get(env, u"Boot0002", EFI_GLOBAL_VARIABLE, &out), EFI_SUCCESS);
  EXPECT_EQ(out.Flags, PROPERTY_READ_ONLY);

  // In the write gate: Boot0002 is read-only, Boot0001 is not, and Boot000a
  // (lower-case, accepted by the attribute rules) is not covered by the row.
  env.ReadyToLock();
  // The attributes equal the 0x07 the row demands, which leaves the read-only flag as the reason
  // for the refusal.
  EXPECT_EQ(env.Set(u"Boot0002", EFI_GLOBAL_VARIABLE, 0x07, {1, 0}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(env.Set(u"Boot0001", EFI_GLOBAL_VARIABLE, 0x07, {1, 0}), EFI_SUCCESS);
  EXPECT_EQ(env.Set(u"Boot000a", EFI_GLOBAL_VARIABLE, 0x07, {1, 0}), EFI_SUCCESS);
  EXPECT_EQ(env.SetTrusted(u"Boot0002", EFI_GLOBAL_VARIABLE, 0x07, {1, 0}), EFI_SUCCESS);
}

// Every row of the built-in table, under its own vendor only.
TEST(Property, EachBuiltinRowCoversItsNames) {
  // Each Misses name breaks the pattern in one way: lower-case digits, three digits, five digits,
  // a G, a prefix one letter short, or two digits.
  struct Row {
    const char16_t* Pattern;
    const EFI_GUID* Guid;
    const char16_t* Fits;
    const char16_t* Misses;
  } rows[] = {
      {u"Boot####", &EFI_GLOBAL_VARIABLE, u"Boot12AB", u"Boot12ab"},
      {u"Driver####", &EFI_GLOBAL_VARIABLE, u"Driver0000", u"Driver000"},
      {u"SysPrep####", &EFI_GLOBAL_VARIABLE, u"SysPrepFFFF", u"SysPrepFFFFF"},
      {u"Key####", &EFI_GLOBAL_VARIABLE, u"Key0009", u"Key000G"},
      {u"PlatformRecovery####", &EFI_GLOBAL_VARIABLE, u"PlatformRecovery0001",
       u"PlatformRecover0001"},
      {u"HwErrRec####", &EFI_HARDWARE_ERROR_VARIABLE, u"HwErrRec0001", u"HwErrRec01"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::u16string(r.Pattern).size());
    // A fresh environment for each row keeps a property given to an earlier row from answering a
    // lookup meant for this one.
    PolicyEnv env;
    const VariableProperty p = Property(PROPERTY_READ_ONLY);
    ASSERT_EQ(SetProperty(env.driver, r.Pattern, r.Guid, &p), EFI_SUCCESS);
    // A count of 0 shows that the pattern was recognised as a row. Had it been taken for an
    // ordinary name, the list would hold one record.
    EXPECT_EQ(env.driver.Policy->Properties.Count, 0u);
    EXPECT_EQ(Get(env, r.Fits, *r.Guid), EFI_SUCCESS);
    EXPECT_EQ(Get(env, r.Misses, *r.Guid), EFI_NOT_FOUND);
    EXPECT_EQ(Get(env, r.Fits, kGuidA), EFI_NOT_FOUND);
  }
}

TEST(Property, RegistrationRules) {
  PolicyEnv env;
  VariableProperty p = Property(0);
  ASSERT_EQ(SetProperty(env.driver, u"V", &kGuidA, &p), EFI_SUCCESS);
  p.MaxSize = 5;
  ASSERT_EQ(SetProperty(env.driver, u"V", &kGuidA, &p), EFI_SUCCESS);  // overwrites
  // Registering a name again updates its record in place, so the list does not grow with repeated
  // calls.
  EXPECT_EQ(env.driver.Policy->Properties.Count, 1u);
  VariableProperty out{};
  EXPECT_EQ(Get(env, u"V", kGuidA, &out), EFI_SUCCESS);
  EXPECT_EQ(out.MaxSize, 5u);

  // Only the revision differs from the accepted property, so nothing else can cause the refusal.
  VariableProperty rev2 = p;
  rev2.Revision = 2;
  EXPECT_EQ(SetProperty(env.driver, u"W", &kGuidA, &rev2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetProperty(env.driver, u"", &kGuidA, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetProperty(env.driver, nullptr, &kGuidA, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetProperty(env.driver, u"W", nullptr, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetProperty(env.driver, u"W", &kGuidA, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetProperty(env.driver, u"", &kGuidA, &out), EFI_INVALID_PARAMETER);
  // GetProperty is called directly because the Get helper would replace the null output with its
  // scratch property.
  EXPECT_EQ(GetProperty(env.driver, u"V", &kGuidA, nullptr), EFI_INVALID_PARAMETER);

  // Pool failures change nothing: the record's allocation (1st), then the
  // growth of the full list (2nd, after the record was made).
  for (int i = 0; i < 7; ++i) {  // 8 properties fill the first block
    // i runs from 0 to 6 and gives FillA to FillG. With "V" that makes eight records, so the next
    // new name has to grow the list.
    const std::u16string name = u"Fill" + std::u16string(1, char16_t(u'A' + i));
    ASSERT_EQ(SetProperty(env.driver, name.c_str(), &kGuidA, &p), EFI_SUCCESS);
  }
  // Taken while the list is full and before a failure is injected, this is the count that each
  // failed registration must return to.
  const size_t blocks = env.smm.LiveBlocks();
  for (size_t n : {1, 2}) {
    SCOPED_TRACE(n);
    env.smm.FailPoolAllocation(n);
    EXPECT_EQ(SetProperty(env.driver, u"Ninth", &kGuidA, &p), EFI_OUT_OF_RESOURCES);
    // Injection is switched off before the checks, so that a failure left pending cannot disturb a
    // later call.
    env.smm.FailPoolAllocation(0);
    // For n = 2 the new record had already been allocated when the growth failed. An unchanged
    // block count means it was freed again.
    EXPECT_EQ(env.smm.LiveBlocks(), blocks);
    EXPECT_EQ(Get(env, u"Ninth", kGuidA), EFI_NOT_FOUND);
    EXPECT_EQ(env.driver.Policy->Properties.Count, 8u);
  }
  EXPECT_EQ(env.smm.BadFrees(), 0u);
  ASSERT_EQ(SetProperty(env.driver, u"Ninth", &kGuidA, &p), EFI_SUCCESS);
  EXPECT_EQ(env.driver.Policy->Properties.Capacity, 16u);
  // An entry from before the growth must still be found, which shows that the old contents moved
  // into the larger list.
  EXPECT_EQ(Get(env, u"FillA", kGuidA), EFI_SUCCESS);

  LockChecks(env.driver);
  // p was accepted a moment ago, so the lock alone causes EFI_ACCESS_DENIED. Lookups keep working
  // after it, as the next line shows.
  EXPECT_EQ(SetProperty(env.driver, u"Late", &kGuidA, &p), EFI_ACCESS_DENIED);
  EXPECT_EQ(Get(env, u"V", kGuidA), EFI_SUCCESS);
}

}  // namespace
}  // namespace nvar::test
