// The argument, attribute and content rules of SetVariable, the write-gate
// payload, the request source and the hook sequence of InternalSetVariable.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "nvar/request_source.h"
#include "nvar/variable_guids.h"
#include "smm/driver_assembly.h"
#include "smm/set_variable_entry.h"
#include "tests/fixture/case_name.h"
#include "tests/write/rules_env.h"
#include "write/auth_payload.h"
#include "write/request_checks.h"
#include "write/set_variable_rules.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::Var;

// Shared payload for the whole suite. The calls that pass this pointer give sizes from 1 to 4, all
// within its 16 bytes; a new case must not state a size above 16 with it.
const uint8_t kData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct RuleCase {
  // Becomes the test's name after the instantiation below replaces characters, so two labels must
  // still differ once that is done.
  const char* Label;
  const char16_t* Name;
  const EFI_GUID* Guid;
  // Raw UEFI attribute bits: 0x01 NV, 0x02 BS, 0x04 RT, 0x08 HR, 0x10 AW, 0x20 time-based AT, 0x40
  // append. So 0x27 is NV|BS|RT|AT, and 0x67 is the same with append.
  uint32_t Attributes;
  // Stated apart from Data, so that a row can claim 5 bytes and still pass a null pointer.
  size_t DataSize;
  const void* Data;
  EFI_STATUS Expected;
};
void PrintTo(const RuleCase& C, std::ostream* Out) { PrintCaseLabel(C, Out); }

// The BootOrder rows show when a global's own attributes are compared. The append bit is left out
// of the comparison, so 0x47 passes like 0x07. A size of 0 without append is a delete and passes
// even with 0x06, but with append (0x46) it is no delete and is refused. Attributes without BS,
// such as 0 or 0x01, are not held against the name's expected set.
const RuleCase kRuleCases[] = {
    {"null name", nullptr, &kGuidA, 0x07, 1, kData, EFI_INVALID_PARAMETER},
    {"empty name", u"", &kGuidA, 0x07, 1, kData, EFI_INVALID_PARAMETER},
    {"null guid", u"Var", nullptr, 0x07, 1, kData, EFI_INVALID_PARAMETER},
    {"size without data", u"Var", &kGuidA, 0x07, 5, nullptr, EFI_INVALID_PARAMETER},
    {"bit 0x80", u"Var", &kGuidA, 0x87, 1, kData, EFI_INVALID_PARAMETER},
    {"high bit", u"Var", &kGuidA, 0x80000007, 1, kData, EFI_INVALID_PARAMETER},
    {"RT only", u"Var", &kGuidA, 0x04, 1, kData, EFI_INVALID_PARAMETER},
    {"RT|AW without BS", u"Var", &kGuidA, 0x14, 1, kData, EFI_UNSUPPORTED},
    {"vendor variable", u"Var", &kGuidA, 0x07, 1, kData, EFI_SUCCESS},
    {"vendor delete", u"Var", &kGuidA, 0, 0, nullptr, EFI_SUCCESS},

    {"BootOrder NV|BS|RT", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_SUCCESS},
    {"BootOrder append", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x47, 2, kData, EFI_SUCCESS},
    {"BootOrder BS|RT", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x06, 2, kData, EFI_INVALID_PARAMETER},
    {"BootOrder NV|BS", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x03, 2, kData, EFI_INVALID_PARAMETER},
    {"BootOrder append no data", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x46, 0, nullptr,
     EFI_INVALID_PARAMETER},
    {"BootOrder delete", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x06, 0, nullptr, EFI_SUCCESS},
    {"BootOrder attrs 0", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0, 2, kData, EFI_SUCCESS},
    {"global without BS", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x01, 2, kData, EFI_SUCCESS},
    {"unknown global", u"NotAGlobal", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_INVALID_PARAMETER},
    {"case differs", u"bootorder", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_INVALID_PARAMETER},
    {"KEK time-auth", u"KEK", &EFI_GLOBAL_VARIABLE, 0x27, 2, kData, EFI_SUCCESS},
    {"KEK plain", u"KEK", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_INVALID_PARAMETER},

    {"Boot000A", u"Boot000A", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_SUCCESS},
    {"Boot000a", u"Boot000a", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_SUCCESS},
    {"Boot00G1", u"Boot00G1", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_INVALID_PARAMETER},
    {"Boot1", u"Boot1", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_INVALID_PARAMETER},
    {"Boot00001", u"Boot00001", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_INVALID_PARAMETER},
    {"Boot0001 BS|RT", u"Boot0001", &EFI_GLOBAL_VARIABLE, 0x06, 2, kData, EFI_INVALID_PARAMETER},
    {"pattern itself", u"Boot****", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_INVALID_PARAMETER},
    {"PlatformRecovery0000", u"PlatformRecovery0000", &EFI_GLOBAL_VARIABLE, 0x06, 2, kData,
     EFI_SUCCESS},
    {"Key00FF", u"Key00FF", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_SUCCESS},

    {"Timeout 2 bytes", u"Timeout", &EFI_GLOBAL_VARIABLE, 0x07, 2, kData, EFI_SUCCESS},
    {"Timeout 4 bytes", u"Timeout", &EFI_GLOBAL_VARIABLE, 0x07, 4, kData, EFI_INVALID_PARAMETER},

    {"db", u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, 2, kData, EFI_SUCCESS},
    {"dbx append", u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x67, 2, kData, EFI_SUCCESS},
    {"db plain", u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x07, 2, kData, EFI_INVALID_PARAMETER},
    {"dbz", u"dbz", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, 2, kData, EFI_INVALID_PARAMETER},

    {"HwErrRec0001", u"HwErrRec0001", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, 2, kData, EFI_SUCCESS},
    {"HwErrRec01", u"HwErrRec01", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, 2, kData,
     EFI_INVALID_PARAMETER},
    {"HwErrRec00001", u"HwErrRec00001", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, 2, kData,
     EFI_INVALID_PARAMETER},
    {"HR other vendor", u"HwErrRec0001", &kGuidA, 0x0F, 2, kData, EFI_INVALID_PARAMETER},
    {"HR global: global rules", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x0F, 2, kData,
     EFI_INVALID_PARAMETER},
    {"HR image security", u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x2F, 2, kData,
     EFI_INVALID_PARAMETER},
    {"HwErr vendor without HR", u"Anything", &EFI_HARDWARE_ERROR_VARIABLE, 0x07, 2, kData,
     EFI_SUCCESS},
};

class RuleTable : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleTable, ValidateSetRequest) {
  // Built anew for each row, so no row depends on the flags or stores another one left.
  RulesEnv env;
  const RuleCase& c = GetParam();
  EXPECT_EQ(ValidateSetRequest(env.driver, c.Name, c.Guid, c.Attributes, c.DataSize, c.Data),
            c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Requests, RuleTable, testing::ValuesIn(kRuleCases), CaseName<RuleCase>);

TEST(RuntimeRules, NonZeroAttributesNeedNvAndRt) {
  RulesEnv env;
  env.driver.Flags.AtRuntime = true;
  DriverState& d = env.driver;
  EXPECT_EQ(ValidateSetRequest(d, u"Var", &kGuidA, 0x07, 1, kData), EFI_SUCCESS);
  EXPECT_EQ(ValidateSetRequest(d, u"Var", &kGuidA, 0x03, 1, kData), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ValidateSetRequest(d, u"Var", &kGuidA, 0x06, 1, kData), EFI_INVALID_PARAMETER);
  // 0x13 lacks RT as well as holding the AW bit. EFI_UNSUPPORTED shows that the AW answer comes
  // ahead of the runtime rule, which would give EFI_INVALID_PARAMETER.
  EXPECT_EQ(ValidateSetRequest(d, u"Var", &kGuidA, 0x13, 1, kData), EFI_UNSUPPORTED);
  // Zero attributes with no data is a delete, which the runtime rule leaves alone.
  EXPECT_EQ(ValidateSetRequest(d, u"Var", &kGuidA, 0, 0, nullptr), EFI_SUCCESS);
}

// "PlatformLang" against the "PlatformLangCodes" of the stores.
class PlatformLangRules : public testing::Test {
 protected:
  // Builds a store image with PlatformLangCodes as its one record. Codes is stored as given, so
  // the caller decides whether the list ends with a terminator.
  static std::vector<uint8_t> VolatileWithCodes(const std::vector<uint8_t>& Codes) {
    ImageBuilder vol(4096);
    auto plan = Var(u"PlatformLangCodes", EFI_GLOBAL_VARIABLE, Codes);
    plan.Runtime = true;
    vol.Append(plan);
    return vol.Bytes();
  }
  // Name, GUID and attributes are fixed to a combination the rules accept, so the answer depends
  // on Value alone. The size passed includes the terminator that Ascii adds unless told not to.
  static EFI_STATUS Check(RulesEnv& Env, const std::vector<uint8_t>& Value) {
    return ValidateSetRequest(Env.driver, u"PlatformLang", &EFI_GLOBAL_VARIABLE, 0x07, Value.size(),
                              Value.data());
  }
};

TEST_F(PlatformLangRules, ValueMustBeOneListedCode) {
  RulesEnv env({}, VolatileWithCodes(Ascii("en-US;fr-FR")));
  EXPECT_EQ(Check(env, Ascii("en-US")), EFI_SUCCESS);
  EXPECT_EQ(Check(env, Ascii("fr-FR")), EFI_SUCCESS);
  EXPECT_EQ(Check(env, Ascii("en")), EFI_INVALID_PARAMETER);  // followed by '-'
  EXPECT_EQ(Check(env, Ascii("de-DE")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Check(env, Ascii("en-US;fr-FR")), EFI_INVALID_PARAMETER);           // holds ';'
  // This value starts with all 11 characters of the codes and then goes on: 21 bytes against 12,
  // terminators included. The comparison has to stop at the end of the codes.
  EXPECT_EQ(Check(env, Ascii("en-US;fr-FR-and-more")), EFI_INVALID_PARAMETER);  // longer than codes
  // Reading the codes borrows scratch memory. It must be given back on the accepting and the
  // refusing paths alike, and the checks above took both.
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

TEST_F(PlatformLangRules, MalformedValues) {
  RulesEnv env;  // no codes variable: only the form is checked
  EXPECT_EQ(Check(env, Ascii("xx-YY")), EFI_SUCCESS);
  EXPECT_EQ(Check(env, Ascii("e")), EFI_INVALID_PARAMETER);             // below 3 bytes
  EXPECT_EQ(Check(env, Ascii("en-US", false)), EFI_INVALID_PARAMETER);  // no terminator
  // Four bytes ending in 0 meet the length and terminator checks, so the 0 at index 1 is what gets
  // this refused.
  EXPECT_EQ(Check(env, {'e', 0, 'n', 0}), EFI_INVALID_PARAMETER);       // inner 0
  // The separator is refused by form, even with no list to compare against.
  EXPECT_EQ(Check(env, Ascii("en;fr")), EFI_INVALID_PARAMETER);
  // Deleting skips the value check.
  EXPECT_EQ(ValidateSetRequest(env.driver, u"PlatformLang", &EFI_GLOBAL_VARIABLE, 0x07, 0, nullptr),
            EFI_SUCCESS);
}

TEST_F(PlatformLangRules, CodesWithoutTerminatorEndTheLastCode) {
  // The stored list is 11 bytes, and the end of its data stands for the missing terminator.
  RulesEnv env({}, VolatileWithCodes(Ascii("en-US;fr-FR", false)));
  EXPECT_EQ(Check(env, Ascii("fr-FR")), EFI_SUCCESS);
  // Matches four characters of the last code, but 'R' follows in the list, so it is only a prefix.
  EXPECT_EQ(Check(env, Ascii("fr-F")), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformLangRules, UnreadableCodesAccept) {
  RulesEnv env({}, VolatileWithCodes(Ascii("en-US")), /*SliceSize=*/0);  // no scratch pool
  // "zz" is not in the stored list and would be refused if the list could be read. Acceptance
  // shows that failing to get scratch memory drops the list check, not the write.
  EXPECT_EQ(Check(env, Ascii("zz")), EFI_SUCCESS);
}

TEST(GatePayload, BoundedByTheData) {
  constexpr uint32_t kAt = 0x27;
  std::vector<uint8_t> data(64, 0xAB);
  // The descriptor is a 16-byte timestamp followed by a certificate whose first field is its
  // 32-bit length. That length counts from offset 16, so the payload starts at 16 + length.
  auto setLength = [&](uint32_t v) { std::memcpy(data.data() + 16, &v, 4); };

  setLength(24);  // descriptor of 40 bytes, 24 payload bytes
  WritePayload p = AuthenticatedPayload(kAt, data.size(), data.data());
  EXPECT_EQ(p.Data, data.data() + 40);
  EXPECT_EQ(p.Size, 24u);

  setLength(48);  // the descriptor takes all the data
  p = AuthenticatedPayload(kAt, data.size(), data.data());
  EXPECT_EQ(p.Size, 0u);
  // 16 + 48 = 64, so the pointer is one past the last byte. It may be formed but not read, which
  // the size of 0 tells the caller.
  EXPECT_EQ(p.Data, data.data() + 64);

  // 49 is the first length that does not fit: 16 + 49 = 65. The other two would wrap in a 32-bit
  // sum, 0xFFFFFFF0 + 16 to 0 and 0xFFFFFFFF + 16 to 15, and pass for short descriptors, so the
  // bound has to hold without that wrap.
  for (uint32_t bad : {49u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    setLength(bad);
    p = AuthenticatedPayload(kAt, data.size(), data.data());
    EXPECT_EQ(p.Size, 0u) << bad;
  }
  // Too short to hold the length field: it is not read.
  std::vector<uint8_t> shortData(19, 0);
  // The length field takes bytes 16 to 19, so 20 bytes are the least that hold it; 19 is one
  // short.
  p = AuthenticatedPayload(kAt, shortData.size(), shortData.data());
  EXPECT_EQ(p.Size, 0u);
  // Without AT, or without data, the data is the payload.
  p = AuthenticatedPayload(0x07, data.size(), data.data());
  // The length field still holds 0xFFFFFFFF from the loop above, so getting all 64 bytes shows
  // that it is ignored without AT.
  EXPECT_EQ(p.Size, 64u);
  EXPECT_EQ(p.Data, data.data());
  p = AuthenticatedPayload(kAt, 0, nullptr);
  EXPECT_EQ(p.Data, nullptr);
}

TEST(RequestSourceRules, UntrustedOnlyAfterReadyToLockWithoutMark) {
  RulesEnv env;
  // Before ReadyToLock a request counts as trusted even though the mark is not set.
  EXPECT_EQ(RequestSource(env.driver), REQUEST_TRUSTED);
  env.driver.Flags.ReadyToLockSeen = true;
  EXPECT_EQ(RequestSource(env.driver), REQUEST_UNTRUSTED);
  env.driver.TrustedRequest = true;
  EXPECT_EQ(RequestSource(env.driver), REQUEST_TRUSTED);
}

// The policy gate and the authenticated-write rules reach the write path
// only through the checks the driver's assembly fills: a driver without
// either refuses every write rather than writing unchecked.
TEST(WriteChecksRules, AWriteWithoutBothChecksIsRefusedAndWritesNothing) {
  const WriteChecks gateOnly{DriverWriteChecks.Gate, nullptr};
  const WriteChecks authenticatedOnly{nullptr, DriverWriteChecks.Authenticated};
  const struct {
    const char* What;
    const WriteChecks* Checks;
    EFI_STATUS Expected;
  } cases[] = {
      {"none", nullptr, EFI_NOT_STARTED},
      {"gate only", &gateOnly, EFI_NOT_STARTED},
      {"authenticated only", &authenticatedOnly, EFI_NOT_STARTED},
      {"both", &DriverWriteChecks, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    RulesEnv env;
    env.driver.WriteServices = c.Checks;
    const uint8_t value = 1;
    EXPECT_EQ(InternalSetVariable(env.driver, u"Var", &kGuidA, 0x07, 1, &value), c.Expected);
    EFI_STATUS read = EFI_SUCCESS;
    env.Read(u"Var", kGuidA, &read);
    EXPECT_EQ(read, c.Expected == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

// InternalSetVariable with test hook lists standing in for the store write.
class HookSequence : public testing::Test {
 protected:
  void SetUp() override {
    // Recorder outlives the single test, so its records, answers and DuringSet callback are
    // cleared both before and after each one.
    Recorder.Reset();
    env.driver.SetVariableHooks = RecordingSetHooks;
    env.driver.PostSetVariableHooks = RecordingPostHooks;
  }
  void TearDown() override { Recorder.Reset(); }
  RulesEnv env;
};

TEST_F(HookSequence, HookAnswerDecidesAndPostHookIsTold) {
  // A hook declines with EFI_UNSUPPORTED. Another status, an error included, is the final answer
  // and keeps the core from running.
  Recorder.SetAnswer = EFI_WRITE_PROTECTED;
  EXPECT_EQ(InternalSetVariable(env.driver, u"Var", &kGuidA, 0x07, 3, kData), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Recorder.Sets.size(), 1u);
  EXPECT_EQ(Recorder.Sets[0].Name, u"Var");
  // Three of the 16 bytes arrive: the hook gets the caller's size along with the pointer.
  EXPECT_EQ(Recorder.Sets[0].Data, std::vector<uint8_t>(kData, kData + 3));
  ASSERT_EQ(Recorder.Posts.size(), 1u);
  EXPECT_EQ(Recorder.Posts[0].Status, EFI_WRITE_PROTECTED);
  EFI_STATUS s;
  env.Read(u"Var", kGuidA, &s);
  EXPECT_EQ(s, EFI_NOT_FOUND);  // the stores were not touched
}

TEST_F(HookSequence, RuleFailureSkipsHooksAndCore) {
  // Four bytes break Timeout's two-byte size rule, so the request ends before the hook list. The
  // post hook is still told the result.
  EXPECT_EQ(InternalSetVariable(env.driver, u"Timeout", &EFI_GLOBAL_VARIABLE, 0x07, 4, kData),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Recorder.Sets.empty());
  ASSERT_EQ(Recorder.Posts.size(), 1u);
  EXPECT_EQ(Recorder.Posts[0].Status, EFI_INVALID_PARAMETER);
}

// The rules' own EFI_UNSUPPORTED goes to the core, which answers the same.
TEST_F(HookSequence, UnsupportedRulesSkipHooksButReachCore) {
  EXPECT_EQ(InternalSetVariable(env.driver, u"Var", &kGuidA, 0x14, 1, kData), EFI_UNSUPPORTED);
  EXPECT_TRUE(Recorder.Sets.empty());
  ASSERT_EQ(Recorder.Posts.size(), 1u);
  EXPECT_EQ(Recorder.Posts[0].Status, EFI_UNSUPPORTED);
}

EFI_STATUS PassOn(DriverState&, const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  return EFI_UNSUPPORTED;
}
// Hooks are plain function pointers without a context argument, so the count has to be a global.
// It is reset by the test that uses it.
int gSecondPostCalls = 0;
EFI_STATUS CountingPost(DriverState&, const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*,
                        EFI_STATUS) {
  ++gSecondPostCalls;
  return EFI_SUCCESS;
}

TEST_F(HookSequence, ListsRunInOrderUntilAnAnswer) {
  // A null entry ends each list. The driver keeps pointers to these local arrays, so the lists are
  // good only while this test body runs.
  const SetVariableHook sets[] = {PassOn, RecordingSetHook, RecordingSetHook, nullptr};
  const PostSetVariableHook posts[] = {RecordingPostHook, CountingPost, nullptr};
  env.driver.SetVariableHooks = sets;
  env.driver.PostSetVariableHooks = posts;
  gSecondPostCalls = 0;

  Recorder.SetAnswer = EFI_SUCCESS;
  Recorder.PostAnswer = EFI_UNSUPPORTED;  // the second post hook is called too
  EXPECT_EQ(InternalSetVariable(env.driver, u"Var", &kGuidA, 0x07, 1, kData), EFI_SUCCESS);
  // PassOn records nothing, and the recording hook is listed twice, so a list that ran on after
  // the answer would give 2 here.
  EXPECT_EQ(Recorder.Sets.size(), 1u);  // the first answer ends the list
  EXPECT_EQ(gSecondPostCalls, 1);

  Recorder.PostAnswer = EFI_DEVICE_ERROR;  // stops the post list, changes no result
  EXPECT_EQ(InternalSetVariable(env.driver, u"Var", &kGuidA, 0x07, 1, kData), EFI_SUCCESS);
  // Still 1 from the first write, since the error came from the hook ahead of CountingPost.
  EXPECT_EQ(gSecondPostCalls, 1);
  // Recorder was not reset between the two writes, so this is one post record for each.
  EXPECT_EQ(Recorder.Posts.size(), 2u);
}

// The trusted mark is a single flag: a nested trusted call clears it for
// the rest of the outer one; a nested untrusted call inherits it.
TEST_F(HookSequence, TrustedMarkAndNesting) {
  // Without this flag both calls would count as trusted and the mark would make no visible
  // difference.
  env.driver.Flags.ReadyToLockSeen = true;
  EXPECT_EQ(SetVariableUntrusted(env.driver, u"Var", &kGuidA, 0x07, 1, kData), EFI_SUCCESS);
  EXPECT_EQ(SetVariableTrusted(env.driver, u"Var", &kGuidA, 0x07, 1, kData), EFI_SUCCESS);
  ASSERT_EQ(Recorder.Sets.size(), 2u);
  EXPECT_EQ(Recorder.Sets[0].Source, REQUEST_UNTRUSTED);
  EXPECT_EQ(Recorder.Sets[1].Source, REQUEST_TRUSTED);
  EXPECT_FALSE(env.driver.TrustedRequest);

  Recorder.Reset();
  // Runs inside the outer request's set hook, after that request was recorded. The nested calls go
  // through the same hook, yet only three sets are recorded below, so the callback is not run
  // again for them.
  Recorder.DuringSet = [](DriverState& d) {
    SetVariableUntrusted(d, u"Inner", &kGuidA, 0x07, 1, kData);
    SetVariableTrusted(d, u"Inner2", &kGuidA, 0x07, 1, kData);
  };
  EXPECT_EQ(SetVariableTrusted(env.driver, u"Outer", &kGuidA, 0x07, 1, kData), EFI_SUCCESS);
  ASSERT_EQ(Recorder.Sets.size(), 3u);
  EXPECT_EQ(Recorder.Sets[0].Source, REQUEST_TRUSTED);  // outer
  EXPECT_EQ(Recorder.Sets[1].Source, REQUEST_TRUSTED);  // nested untrusted entry, marked
  EXPECT_EQ(Recorder.Sets[2].Source, REQUEST_TRUSTED);  // nested trusted
  // The outer request's post hook runs after the nested trusted call
  // cleared the mark.
  ASSERT_EQ(Recorder.Posts.size(), 3u);
  // The nested requests finish inside the outer set hook, so their post hooks come first: Inner,
  // Inner2, then Outer.
  EXPECT_EQ(Recorder.Posts[2].Name, u"Outer");
  EXPECT_EQ(Recorder.Posts[2].Source, REQUEST_UNTRUSTED);
  EXPECT_FALSE(env.driver.TrustedRequest);
}

}  // namespace
}  // namespace nvar::test
