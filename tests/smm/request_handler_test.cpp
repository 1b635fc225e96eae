// VariableRequestHandler through the SMI path: buffer acceptance and
// alignment, every request code with good and malformed buffers, and the
// release of every private copy.
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/variable_request_codes.h"
#include "nvar/efi_guid.h"
#include "nvar/smm_module_state.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::kGuidB;
using host::VariableClient;

// Each test gets its own env, so flags, locks and the ready-to-lock state set by one test cannot
// reach the next.
class RequestTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies may rely on a booted
  // driver and on Alpha holding 1, 2, 3, 4.
  void SetUp() override {
    env.BootOk();
    ASSERT_EQ(env.Set(u"Alpha", kGuidA, kNvBs, Bytes({1, 2, 3, 4})), EFI_SUCCESS);
  }
  // Sends raw request bytes; returns the bytes after the handler ran.
  std::vector<uint8_t> Send(const std::vector<uint8_t>& Request) {
    return env.client.SendRaw(Request);
  }
  // The handler puts its status over the request code in the first 8 bytes. A dropped request
  // leaves the code there, so this then returns the code itself.
  static EFI_STATUS StatusOf(const std::vector<uint8_t>& Reply) {
    return VariableClient::ReadU64(Reply, 0);
  }
  SmmEnv env;
};

// A buffer at an 8-byte boundary plus Offset, inside a larger block.
struct PlacedBuffer {
  // The 16 spare bytes cover the worst shift: up to 7 to reach a boundary plus an Offset of up to
  // 7. The 0xA5 fill makes stray writes on either side visible.
  explicit PlacedBuffer(size_t Offset, size_t Size) : storage(Size + 16, 0xA5) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    // The outer % 8 turns a full step of 8 into 0 when the block is already aligned. A base ending
    // in 3 gives 5, one ending in 8 gives 0. Since start points into storage, a copy of this
    // struct would still point at the original's block.
    start = storage.data() + ((8 - base % 8) % 8) + Offset;
  }
  std::vector<uint8_t> storage;
  uint8_t* start;
};

TEST_F(RequestTest, DropsBuffersTooShortAfterAlignment) {
  // 7 bytes at a boundary; 12 bytes starting 1 past a boundary (7 skipped,
  // 5 left). Each holds as much of an EXIT_BOOT word as fits after the skip.
  for (const auto& [offset, size] : {std::pair<size_t, size_t>{0, 7}, {1, 12}}) {
    SCOPED_TRACE(size);
    PlacedBuffer buffer(offset, size);
    const uint64_t word = host::VAR_CMD_EXIT_BOOT;
    // Offset 0 gives skip 0 and offset 1 gives skip 7, leaving 7 and 5 bytes to copy. Both are
    // below 8, so the memcpy stays inside word.
    const size_t skip = (8 - offset) % 8;
    std::memcpy(buffer.start + skip, &word, size - skip);
    const std::vector<uint8_t> before = buffer.storage;
    // A dropped buffer still returns EFI_SUCCESS, so the drop has to be proved by the unchanged
    // bytes and by AtRuntime staying false.
    EXPECT_EQ(env.platform.Communicate(SMM_VARIABLE_GUID, buffer.start, size), EFI_SUCCESS);
    EXPECT_EQ(buffer.storage, before);
  }
  EXPECT_FALSE(env.Driver().Flags.AtRuntime);
}

TEST_F(RequestTest, FindsTheRequestAtTheNextBoundaryWithTheReducedSize) {
  // Buffer start 8k + 4, 52 bytes: the request word at offset 4, size 48,
  // which is exactly a LOCK request with a 16-byte name.
  PlacedBuffer buffer(4, 52);
  // Seven characters and the terminator make 16 bytes, which with the 32 bytes before the name
  // gives 48. Another name length would break the match with the 52-byte buffer.
  const std::vector<uint8_t> request = VariableClient::BuildLock(u"Seven77", kGuidA);
  ASSERT_EQ(request.size(), 48u);
  std::memcpy(buffer.start + 4, request.data(), request.size());
  env.platform.Communicate(SMM_VARIABLE_GUID, buffer.start, 52);
  uint64_t status;
  std::memcpy(&status, buffer.start + 4, 8);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(buffer.start[0], 0xA5);  // the skipped bytes stay as they were
}

// The word is a complete ARM request of the right size, so its place in SMRAM is the reason left
// for refusing it. The flag shows whether the handler acted.
TEST_F(RequestTest, DropsBuffersTheCheckRefuses) {
  uint8_t* inside = env.platform.Smram().Reserve(64);
  const uint64_t word = host::VAR_CMD_ARM;
  std::memcpy(inside, &word, 8);
  env.platform.Communicate(SMM_VARIABLE_GUID, inside, 8);
  EXPECT_FALSE(env.Driver().Flags.ProtectionArmed);
}

// A plain TEST, because the option must be set before SmmEnv is built and the fixture's SetUp
// could not store Alpha with every request dropped. The client returns the request code as status
// since nothing overwrote it.
TEST(RequestWithoutBufferCheck, DropsEveryBuffer) {
  host::HostPlatformOptions options;
  options.InstallBufferCheck = false;
  SmmEnv env(options);
  env.BootOk();
  EXPECT_EQ(env.client.ArmProtections(), host::VAR_CMD_ARM);
  EXPECT_TRUE(env.client.Dropped());
  EXPECT_FALSE(env.Driver().Flags.ProtectionArmed);
}

TEST_F(RequestTest, GetReturnsDataAttributesAndSize) {
  // The capacity of 16 is more than the value needs, so a DataSize of 4 shows that the handler
  // replaced the field and did not echo it.
  host::GetVariableReply reply = env.client.GetVariable(u"Alpha", kGuidA, 16);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  EXPECT_EQ(reply.Attributes, kNvBs);
  EXPECT_EQ(reply.DataSize, 4u);
  EXPECT_EQ(reply.Data, Bytes({1, 2, 3, 4}));
}

TEST_F(RequestTest, GetWithNoRoomReportsTheSize) {
  host::GetVariableReply reply = env.client.GetVariable(u"Alpha", kGuidA, 0);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 4u);
  EXPECT_EQ(env.client.GetVariable(u"Missing", kGuidA, 8).Status, EFI_NOT_FOUND);
}

// Malformed GET and SET requests: each is refused before the service runs,
// and the DataSize field keeps what was sent.
struct MalformedCase {
  const char* Rule;
  // Edits the request in place. Offsets in these requests: NameSize at 32, DataSize at 40, the
  // name at 48. "Alpha" takes 12 bytes with its terminator, so byte 48 + 10 is the terminator's
  // low byte, and writing 'x' there leaves the name open.
  std::function<void(std::vector<uint8_t>&)> Damage;
};

std::vector<MalformedCase> AccessCases() {
  return {
      {"only the header (size 48)", [](auto& r) { r.resize(48); }},
      {"NameSize below 2", [](auto& r) { VariableClient::WriteU64(r, 32, 0); }},
      {"NameSize odd", [](auto& r) { VariableClient::WriteU64(r, 32, 11); }},
      {"NameSize beyond the buffer",
       [](auto& r) { VariableClient::WriteU64(r, 32, r.size() - 48 + 2); }},
      {"name without terminator", [](auto& r) { r[48 + 10] = 'x'; }},
      {"one byte more than the fields", [](auto& r) { r.push_back(0); }},
      {"DataSize one less than the data",
       [](auto& r) { VariableClient::WriteU64(r, 40, VariableClient::ReadU64(r, 40) - 1); }},
  };
}

TEST_F(RequestTest, MalformedGetAndSetAreInvalidParameter) {
  for (const MalformedCase& c : AccessCases()) {
    SCOPED_TRACE(c.Rule);
    std::vector<uint8_t> get = VariableClient::BuildGet(u"Alpha", kGuidA, 4);
    std::vector<uint8_t> set =
        VariableClient::BuildSet(u"Alpha", kGuidA, kNvBs, Bytes({9, 9, 9, 9}));
    for (std::vector<uint8_t>* request : {&get, &set}) {
      // The same damage goes to both requests, so each rule has to hold for GET and for SET.
      c.Damage(*request);
      const std::vector<uint8_t> reply = Send(*request);
      EXPECT_EQ(StatusOf(reply), EFI_INVALID_PARAMETER);
      if (request->size() >= 48) {
        EXPECT_EQ(VariableClient::ReadU64(reply, 40), VariableClient::ReadU64(*request, 40));
      }
    }
  }
  // The malformed SETs carried four 9s; Alpha still holding its first value shows that none of
  // them was stored.
  EXPECT_EQ(env.Get(u"Alpha", kGuidA), Bytes({1, 2, 3, 4}));
}

TEST_F(RequestTest, SetWritesThroughCopiesAndDeletes) {
  EXPECT_EQ(env.Set(u"Beta", kGuidB, kBs, Filled(100, 0x42)), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Beta", kGuidB), Filled(100, 0x42));
  EXPECT_EQ(env.client.DeleteVariable(u"Beta", kGuidB), EFI_SUCCESS);
  EFI_STATUS status;
  env.Get(u"Beta", kGuidB, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

// The value is one byte larger than the whole request area, so it cannot be served from there. The
// failed SET must leave the old value readable, and the same SET must work once allocation does.
TEST_F(RequestTest, NoPoolForACopyIsOutOfResources) {
  // A value larger than the request area is copied into the pool.
  const std::vector<uint8_t> large(kRequestAreaSize + 1, 0x5A);
  env.platform.Smram().FailPoolAllocation(1);
  EXPECT_EQ(env.Set(u"Alpha", kGuidA, kNvBs, large), EFI_OUT_OF_RESOURCES);
  env.platform.Smram().FailPoolAllocation(0);
  EXPECT_EQ(env.Get(u"Alpha", kGuidA), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(env.Set(u"Alpha", kGuidA, kNvBs, large), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Alpha", kGuidA), large);
}

// Copies of the common sizes come from the request area without any pool
// traffic, and none of a request's bytes stay behind in it.
TEST_F(RequestTest, CommonRequestsUseTheRequestAreaAndLeaveItClear) {
  const size_t pool = env.platform.Smram().PoolAllocations();
  // The 512 bytes held back leave room in the area for what else a request has copied there, such
  // as the name.
  const std::vector<uint8_t> value(kRequestAreaSize - 512, 0xC3);
  EXPECT_EQ(env.Set(u"Beta", kGuidA, kNvBs, value), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"Beta", kGuidA), value);
  EXPECT_EQ(env.client.DeleteVariable(u"Beta", kGuidA), EFI_SUCCESS);
  // This counts allocations made, not blocks still held, so even a block taken and freed again
  // within a request would show.
  EXPECT_EQ(env.platform.Smram().PoolAllocations(), pool);
  const RequestArea& area = env.Module().Requests;
  EXPECT_EQ(area.Used, 0u);
  EXPECT_EQ(area.Blocks, 0u);
  // ASSERT stops at the first byte left behind instead of reporting each one in the area.
  for (UINT8 b : area.Bytes) ASSERT_EQ(b, 0);
}

TEST_F(RequestTest, GetNextStartsWithAnEmptyNameAndWalksEveryVariable) {
  host::NextNameReply first = env.client.GetNextVariableName(u"", kGuidA, 2 + 64);
  EXPECT_EQ(first.Status, EFI_SUCCESS);
  bool seen = false;
  for (const host::VariableName& v : env.client.ListVariables()) {
    // Name and vendor must both match, as variables are told apart by the pair. Others may be
    // listed too, so the test only asks that Alpha is among them.
    seen |= v.Name == u"Alpha" && GuidEqual(&v.Vendor, &kGuidA);
  }
  EXPECT_TRUE(seen);
}

TEST_F(RequestTest, GetNextWithAShortBufferReportsTheNeededSizeOnly) {
  // A 2-byte buffer holding the empty name: every first name is longer.
  const std::vector<uint8_t> request = VariableClient::BuildGetNext(u"", kGuidB, 2);
  const std::vector<uint8_t> reply = Send(request);
  EXPECT_EQ(StatusOf(reply), EFI_BUFFER_TOO_SMALL);
  const host::NextNameReply first = env.client.GetNextVariableName(u"", kGuidB, 512);
  ASSERT_EQ(first.Status, EFI_SUCCESS);
  // The size counts bytes with the terminator: a name of 5 characters needs 12. The roomy call
  // before it supplies the name to compare with.
  EXPECT_EQ(VariableClient::ReadU64(reply, 8), 2 * first.Name.size() + 2);
  // From offset 16 on lies the name buffer and what precedes it; a short buffer must come back
  // there exactly as sent.
  EXPECT_TRUE(std::equal(reply.begin() + 16, reply.end(), request.begin() + 16));
}

// Each request breaks a different rule. The size field says 14 for a 16-byte name buffer, or 16
// when the buffer ends after the header. In oneUnit the field and the length agree on 1 byte, so
// only the check for a whole character can refuse it.
TEST_F(RequestTest, MalformedGetNextIsInvalidParameter) {
  std::vector<uint8_t> noZero = VariableClient::BuildGetNext(u"Alpha", kGuidA, 12);
  noZero[32 + 10] = 'x';  // the name buffer holds no 0 character
  std::vector<uint8_t> sizeMismatch = VariableClient::BuildGetNext(u"", kGuidA, 16);
  VariableClient::WriteU64(sizeMismatch, 8, 14);
  std::vector<uint8_t> headerOnly = VariableClient::BuildGetNext(u"", kGuidA, 16);
  headerOnly.resize(32);
  std::vector<uint8_t> oneUnit = VariableClient::BuildGetNext(u"", kGuidA, 2);
  oneUnit.resize(33);
  VariableClient::WriteU64(oneUnit, 8, 1);
  for (auto* request : {&noZero, &sizeMismatch, &headerOnly, &oneUnit}) {
    EXPECT_EQ(StatusOf(Send(*request)), EFI_INVALID_PARAMETER);
  }
}

TEST_F(RequestTest, QueryNeedsExactlyFortyBytes) {
  host::QueryReply reply = env.client.QueryVariableInfo(kNvBs);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  EXPECT_GT(reply.MaximumStorageSize, 0u);
  // The extra 8 bytes are zero and the rest is valid, so the length alone causes the refusal.
  std::vector<uint8_t> padded = VariableClient::BuildQuery(kNvBs);
  padded.resize(48, 0);
  EXPECT_EQ(StatusOf(Send(padded)), EFI_INVALID_PARAMETER);
}

TEST_F(RequestTest, LockWorksUntilReadyToLock) {
  EXPECT_EQ(env.client.LockVariable(u"Alpha", kGuidA), EFI_SUCCESS);
  std::vector<uint8_t> odd = VariableClient::BuildLock(u"Alpha", kGuidA);
  odd.push_back(0);
  // Keeps the size field in step with the longer buffer (45 - 32 = 13), so the odd size is what
  // gets refused and not a mismatch.
  VariableClient::WriteU64(odd, 8, odd.size() - 32);
  EXPECT_EQ(StatusOf(Send(odd)), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> open = VariableClient::BuildLock(u"Alpha", kGuidA);
  open[open.size() - 2] = 'x';
  EXPECT_EQ(StatusOf(Send(open)), EFI_INVALID_PARAMETER);
  env.platform.SignalReadyToLock();
  // The request is well formed, so the refusal comes from the phase alone.
  EXPECT_EQ(env.client.LockVariable(u"Beta", kGuidA), EFI_ACCESS_DENIED);
}

TEST_F(RequestTest, ExitBootRepeatsAndArmOnlyOnce) {
  EXPECT_EQ(env.client.ExitBootServices(), EFI_SUCCESS);
  EXPECT_TRUE(env.Driver().Flags.AtRuntime);
  EXPECT_EQ(env.Driver().Cache, nullptr);
  EXPECT_EQ(env.client.ExitBootServices(), EFI_SUCCESS);
  EXPECT_EQ(env.client.ArmProtections(), EFI_SUCCESS);
  EXPECT_EQ(env.client.ArmProtections(), EFI_ALREADY_STARTED);
  // ARM has already been used, yet the 16-byte form gives EFI_INVALID_PARAMETER and not
  // EFI_ALREADY_STARTED: the size is checked before the state.
  for (UINT64 code : {host::VAR_CMD_EXIT_BOOT, host::VAR_CMD_ARM}) {
    std::vector<uint8_t> longer = VariableClient::BuildWord(code);
    longer.resize(16, 0);
    EXPECT_EQ(StatusOf(Send(longer)), EFI_INVALID_PARAMETER);
  }
}

TEST_F(RequestTest, PropertyRequestsCheckSizesAndReadyToLock) {
  VariableProperty property{VARIABLE_PROPERTY_REVISION, PROPERTY_READ_ONLY, 0, 0, 0xFFFF};
  std::vector<uint8_t> headerOnly =
      VariableClient::BuildProperty(host::VAR_CMD_SET_PROPERTY, u"Alpha", kGuidA, property);
  headerOnly.resize(56);
  EXPECT_EQ(StatusOf(Send(headerOnly)), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> beyond =
      VariableClient::BuildProperty(host::VAR_CMD_GET_PROPERTY, u"Alpha", kGuidA, property);
  // Makes the name size at offset 24 reach 2 bytes past the end of the buffer.
  VariableClient::WriteU64(beyond, 24, beyond.size() - 56 + 2);
  EXPECT_EQ(StatusOf(Send(beyond)), EFI_INVALID_PARAMETER);

  EXPECT_EQ(env.client.SetProperty(u"Alpha", kGuidA, property), EFI_SUCCESS);
  host::PropertyReply got = env.client.GetProperty(u"Alpha", kGuidA);
  EXPECT_EQ(got.Status, EFI_SUCCESS);
  EXPECT_EQ(got.Property.Flags, PROPERTY_READ_ONLY);

  env.platform.SignalReadyToLock();
  EXPECT_EQ(StatusOf(Send(headerOnly)), EFI_ACCESS_DENIED);  // before any size check
}

TEST_F(RequestTest, UnknownCodesAreInvalidParameter) {
  for (UINT64 code : {0xC000000000000009ULL, 0xBFFFFFFFFFFFFFFFULL, 0ULL}) {
    std::vector<uint8_t> request = VariableClient::BuildWord(code);
    // 64 bytes is more than the 56-byte fixed part of a property request, the longest used here,
    // so the code is refused for its value and not for a short buffer.
    request.resize(64, 0);
    EXPECT_EQ(StatusOf(Send(request)), EFI_INVALID_PARAMETER);
  }
}

// Mixes requests that succeed, one with no room for the data and one refused for an open name,
// since each way out of the handler must give its copies back. The statuses are ignored; only the
// balance of live blocks counts.
TEST_F(RequestTest, EveryPrivateCopyIsReleased) {
  const size_t before = env.platform.Smram().LivePoolBlocks();
  env.client.GetVariable(u"Alpha", kGuidA);
  env.client.GetVariable(u"Alpha", kGuidA, 0);
  env.client.ListVariables();
  env.Set(u"Gamma", kGuidB, kNvBs, Filled(300, 1));
  env.client.DeleteVariable(u"Gamma", kGuidB);
  std::vector<uint8_t> open = VariableClient::BuildSet(u"Alpha", kGuidA, kNvBs, Bytes({1}));
  open[48 + 10] = 'x';
  Send(open);
  env.client.LockVariable(u"Alpha", kGuidA);
  env.client.GetProperty(u"Alpha", kGuidA);
  EXPECT_EQ(env.platform.Smram().LivePoolBlocks(), before);
  EXPECT_TRUE(env.platform.Smram().VerifyPattern().Clean());
}

}  // namespace
}  // namespace nvar::test
