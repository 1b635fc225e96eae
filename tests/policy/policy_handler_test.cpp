// The policy SMI handler: whole-buffer rejections, the "VCPC" framing, the
// commands and the paged dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "policy/policy_engine.h"
#include "policy/policy_guids.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "policy/policy_request.h"
#include "tests/policy/policy_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

// The smallest buffer a dump request may have: page data starts at byte 33, which leaves 16360 -
// 33 = 16327 bytes per page.
constexpr size_t kDumpBuffer = 16360;

// One entry of exactly Size bytes (even, at least 48).
std::vector<uint8_t> EntryOfSize(size_t Size, char16_t Fill) {
  // A named entry takes 44 header bytes, two per character and two for the terminator, so 48 gives
  // one character and 16328 gives 8141.
  return NamedEntry(std::u16string((Size - 46) / 2, Fill));
}

// Reads the table through the engine in one piece, as the reference that the pages gathered over
// SMI are compared with.
std::vector<uint8_t> TableBytes(PolicyEnv& Env) {
  std::vector<uint8_t> out(Env.driver.Policy->Table.Used);
  UINT32 size = static_cast<UINT32>(out.size());
  EXPECT_EQ(DumpPolicies(Env.driver, out.data(), &size), EFI_SUCCESS);
  return out;
}

struct Page {
  EFI_STATUS Result;
  uint32_t TotalSize;
  uint32_t PageSize;
  uint8_t HasMore;
  std::vector<uint8_t> Data;
};

Page RequestPage(PolicyEnv& Env, uint32_t N) {
  auto b = PolicyRequest(POLICY_CMD_DUMP, kDumpBuffer);
  std::memcpy(b.data() + POLICY_PAGE_REQUESTED_AT, &N, 4);
  // The handler returns success even when the dump command fails; the failure is in the result
  // field, which callers check through Page.Result.
  EXPECT_EQ(Env.Smi(b), EFI_SUCCESS);
  Page p{ResultOf(b), U32At(b, POLICY_TOTAL_SIZE_AT), U32At(b, POLICY_PAGE_SIZE_AT),
         b[POLICY_HAS_MORE_AT], {}};
  // Page 0 only starts a dump and reports its total, so Data stays empty for it as well as for a
  // refused page.
  if (p.Result == EFI_SUCCESS && N > 0) {
    p.Data.assign(b.begin() + POLICY_PAGE_DATA_AT, b.begin() + POLICY_PAGE_DATA_AT + p.PageSize);
  }
  return p;
}

TEST(PolicyHandler, RegisteredUnderItsGuid) {
  PolicyEnv env;
  EXPECT_EQ(env.setupStatus, EFI_SUCCESS);
  EXPECT_EQ(Platform.Registrations, 1);
  EXPECT_TRUE(GuidEqual(&Platform.HandlerGuid, &VARIABLE_POLICY_HANDLER_GUID));
}

// Whole-buffer rejections are the handler's return value; nothing is written.
TEST(PolicyHandler, RejectsWholeBuffersWithoutWriting) {
  struct Case {
    const char* Rule;
    size_t Size;
    bool BufferCheck;
    EFI_STATUS CheckAnswer;
  } cases[] = {
      {"above 0x4000 bytes", 0x4001, true, EFI_SUCCESS},
      {"refused by the buffer check", 64, true, EFI_ACCESS_DENIED},
      {"no buffer check protocol", 64, false, EFI_SUCCESS},
      {"below 20 bytes", 19, true, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    PolicyEnv env({}, c.BufferCheck);
    // Has to follow the construction of env, which resets Platform and with it the answer.
    Platform.CheckAnswer = c.CheckAnswer;
    // A lock command is used because its effect would show: had the handler run it, PoliciesLocked
    // would be set.
    auto b = PolicyRequest(POLICY_CMD_LOCK, c.Size);
    const auto before = b;
    EXPECT_EQ(env.Smi(b), EFI_INVALID_PARAMETER);
    EXPECT_EQ(b, before);
    EXPECT_FALSE(env.driver.Flags.PoliciesLocked);
  }
  PolicyEnv env;
  UINTN size = 64;
  // The helper Smi always passes real pointers, so the null buffer and null size cases call the
  // handler directly.
  EXPECT_EQ(Platform.Handler(nullptr, nullptr, nullptr, &size), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> b(64);
  EXPECT_EQ(Platform.Handler(nullptr, nullptr, b.data(), nullptr), EFI_INVALID_PARAMETER);
}

TEST(PolicyHandler, FramingAndSimpleCommands) {
  PolicyEnv env;
  auto b = PolicyRequest(POLICY_CMD_LOCK, 20);
  // Changes the low byte of the little-endian revision. Bad framing is reported in the result
  // field, unlike the whole-buffer rejections.
  b[4] = 2;  // Revision 2
  EXPECT_EQ(env.Smi(b), EFI_SUCCESS);
  EXPECT_EQ(ResultOf(b), EFI_INVALID_PARAMETER);
  b = PolicyRequest(POLICY_CMD_LOCK, 20);
  b[0] = 'X';
  EXPECT_EQ(env.Smi(b), EFI_SUCCESS);
  EXPECT_EQ(ResultOf(b), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(env.driver.Flags.PoliciesLocked);

  // Twenty bytes hold the header and the result, but this command also returns a state byte and so
  // needs 21.
  b = PolicyRequest(POLICY_CMD_IS_ENABLED, 20);
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_INVALID_PARAMETER);
  b = PolicyRequest(POLICY_CMD_IS_ENABLED, 21);
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_SUCCESS);
  EXPECT_EQ(b[POLICY_STATE_AT], 1);

  b = PolicyRequest(POLICY_CMD_DISABLE, 20);
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_WRITE_PROTECTED);
  // A command number the handler does not know, in an otherwise valid request.
  b = PolicyRequest(6, 20);
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_UNSUPPORTED);

  b = PolicyRequest(POLICY_CMD_LOCK, 20);
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_SUCCESS);
  EXPECT_TRUE(env.driver.Flags.PoliciesLocked);
  // The same buffer can be sent again because the reply leaves the header intact; the second lock
  // is refused.
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_WRITE_PROTECTED);
}

TEST(PolicyHandler, RegisterChecksTheEntryAgainstTheBuffer) {
  PolicyEnv env;
  const auto entry = EntryBytes({.Nameless = true});  // 44 bytes
  struct Case {
    const char* Rule;
    size_t BufferSize;
    EFI_STATUS Expected;
  } cases[] = {
      {"64-byte buffer", 64, EFI_SUCCESS},
      {"63-byte buffer", 63, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rule);
    auto b = PolicyRequest(POLICY_CMD_REGISTER, c.BufferSize);
    // The entry starts at byte 20, so 20 + 44 = 64 is the exact fit. With 63 bytes only 43 are
    // copied, which keeps the memcpy inside the buffer.
    std::memcpy(b.data() + 20, entry.data(), std::min(entry.size(), c.BufferSize - 20));
    env.Smi(b);
    EXPECT_EQ(ResultOf(b), c.Expected);
  }
  // An entry whose Size reaches past the buffer is refused before the engine.
  const auto named = NamedEntry(std::u16string(30, u'N'));  // 106 bytes
  // The entry's Size field still says 106, but the buffer of 124 bytes holds only 104 of them.
  auto b = PolicyRequest(POLICY_CMD_REGISTER, 20 + named.size() - 2);
  std::memcpy(b.data() + 20, named.data(), named.size() - 2);
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_INVALID_PARAMETER);
  b = PolicyRequest(POLICY_CMD_REGISTER, 20 + named.size());
  std::memcpy(b.data() + 20, named.data(), named.size());
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_SUCCESS);
  // Sending the intact request again proves that the first one was stored: the name and vendor are
  // now a duplicate.
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_ALREADY_STARTED);
  // The nameless entry from the 64-byte case and the named one; the refused requests added
  // nothing.
  EXPECT_EQ(env.driver.Policy->Table.Count, 2u);
}

// Page boundaries: a table one byte short of a page, one byte over, and
// exactly two pages. (Valid entries have even sizes, so a table is never an
// odd number of bytes long.)
TEST(PolicyHandler, DumpPagesAcrossThePageBoundary) {
  struct Case {
    std::vector<size_t> Entries;
    // With 16327 bytes per page, 16326 fits in one page, 16328 leaves one byte for a second, and
    // 16326 + 16328 = 32654 fills two. In the last case page 1 ends one byte into the second
    // entry.
    std::vector<uint32_t> PageSizes;
  } cases[] = {
      {{16326}, {16326}},
      {{16328}, {16327, 1}},
      {{16326, 16328}, {16327, 16327}},
  };
  for (const Case& c : cases) {
    // Names the failing case by entry count and first size, for example 216326 for the two-entry
    // table.
    SCOPED_TRACE(c.Entries.size() * 100000 + c.Entries[0]);
    PolicyEnv env;
    char16_t fill = u'a';
    for (size_t s : c.Entries) {
      ASSERT_EQ(RegisterPolicy(env.driver, EntryOfSize(s, fill++).data()), EFI_SUCCESS);
    }
    const auto table = TableBytes(env);
    Page p = RequestPage(env, 0);
    EXPECT_EQ(p.Result, EFI_SUCCESS);
    EXPECT_EQ(p.TotalSize, table.size());
    // Page 0 carries no data, so a table that is not empty always has more to fetch.
    EXPECT_EQ(p.HasMore, 1);
    std::vector<uint8_t> gathered;
    for (uint32_t n = 1; n <= c.PageSizes.size(); ++n) {
      p = RequestPage(env, n);
      ASSERT_EQ(p.Result, EFI_SUCCESS);
      EXPECT_EQ(p.TotalSize, table.size());
      EXPECT_EQ(p.PageSize, c.PageSizes[n - 1]);
      EXPECT_EQ(p.HasMore, n < c.PageSizes.size() ? 1 : 0);
      gathered.insert(gathered.end(), p.Data.begin(), p.Data.end());
      // Tried only while pages remain, because delivering the last page frees the snapshot and a
      // refusal would then be a timeout. The next turn of the loop proves that the snapshot
      // survived.
      if (n < c.PageSizes.size()) {
        // A page beyond the last is refused but keeps the snapshot.
        EXPECT_EQ(RequestPage(env, c.PageSizes.size() + 1).Result, EFI_INVALID_PARAMETER);
      }
    }
    EXPECT_EQ(gathered, table);
    // The last page has been delivered, so the snapshot is gone and asking for page 1 again needs
    // a new page 0 first.
    EXPECT_EQ(env.driver.Policy->Dump.Snapshot, nullptr);
    p = RequestPage(env, 1);
    EXPECT_EQ(p.Result, EFI_TIMEOUT);
    EXPECT_EQ(p.TotalSize, 0u);
    EXPECT_EQ(p.HasMore, 0);
  }
}

TEST(PolicyHandler, DumpSnapshotIsDiscardedByAnotherRequest) {
  PolicyEnv env;
  ASSERT_EQ(RegisterPolicy(env.driver, EntryOfSize(16328, u'x').data()), EFI_SUCCESS);
  ASSERT_EQ(RequestPage(env, 0).Result, EFI_SUCCESS);
  // Counted while the snapshot is allocated, so that its release shows as exactly one block fewer.
  const size_t blocks = env.smm.LiveBlocks();
  auto lock = PolicyRequest(POLICY_CMD_LOCK, 20);
  env.Smi(lock);
  EXPECT_EQ(ResultOf(lock), EFI_SUCCESS);
  EXPECT_EQ(env.smm.LiveBlocks(), blocks - 1);  // the snapshot went back
  EXPECT_EQ(RequestPage(env, 1).Result, EFI_TIMEOUT);

  // A new page 0 replaces the snapshot; registrations after it do not show.
  ASSERT_EQ(RequestPage(env, 0).Result, EFI_SUCCESS);
  // Asks for page 0 twice in a row: the second request starts over with a new snapshot instead of
  // failing.
  EXPECT_EQ(RequestPage(env, 0).TotalSize, 16328u);
  EXPECT_EQ(RequestPage(env, 1).PageSize, 16327u);
  EXPECT_EQ(RequestPage(env, 2).PageSize, 1u);
}

TEST(PolicyHandler, DumpEdgeCases) {
  PolicyEnv env;
  // An empty table is a successful dump of zero bytes that leaves no snapshot, hence the timeout
  // for page 1.
  Page p = RequestPage(env, 0);
  EXPECT_EQ(p.Result, EFI_SUCCESS);
  EXPECT_EQ(p.TotalSize, 0u);
  EXPECT_EQ(p.HasMore, 0);
  EXPECT_EQ(RequestPage(env, 1).Result, EFI_TIMEOUT);

  auto b = PolicyRequest(POLICY_CMD_DUMP, kDumpBuffer - 1);
  env.Smi(b);
  EXPECT_EQ(ResultOf(b), EFI_INVALID_PARAMETER);

  ASSERT_EQ(RegisterPolicy(env.driver, NamedEntry(u"A").data()), EFI_SUCCESS);
  // Set after the registration, so that the allocation that fails is the snapshot's and not the
  // table's. The failed page 0 must not leave a dump that page 1 could continue.
  env.smm.FailPoolAllocation(1);
  p = RequestPage(env, 0);
  EXPECT_EQ(p.Result, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p.HasMore, 0);
  EXPECT_EQ(RequestPage(env, 1).Result, EFI_TIMEOUT);
}

// The handler decides on its private copy and writes only its outputs: the
// bytes behind a dump page's data and the entry of a register request stay.
TEST(PolicyHandler, WritesOnlyItsOutputs) {
  PolicyEnv env;
  ASSERT_EQ(RegisterPolicy(env.driver, NamedEntry(u"A").data()), EFI_SUCCESS);
  auto b = PolicyRequest(POLICY_CMD_DUMP, 0x4000);
  // Fills everything from the page data onward with a pattern, so that any stray write shows. The
  // page number lies before byte 33 and stays 0 for the first request.
  std::memset(b.data() + 33, 0x5A, b.size() - 33);
  ASSERT_EQ(env.Smi(b), EFI_SUCCESS);
  uint32_t one = 1;
  std::memcpy(b.data() + POLICY_PAGE_REQUESTED_AT, &one, 4);
  ASSERT_EQ(env.Smi(b), EFI_SUCCESS);
  ASSERT_EQ(ResultOf(b), EFI_SUCCESS);
  EXPECT_EQ(U32At(b, POLICY_PAGE_SIZE_AT), 48u);
  // The single 48-byte entry occupies bytes 33 to 80; from byte 81 on the pattern must have
  // survived both requests.
  for (size_t i = 33 + 48; i < b.size(); ++i) ASSERT_EQ(b[i], 0x5A) << i;
}

}  // namespace
}  // namespace nvar::test
