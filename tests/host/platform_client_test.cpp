// VariableClient: the request layouts it sends, its alignment handling and
// how it decodes replies, checked against a fake handler that reads and
// writes the buffer at the fixed offsets of the variable requests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"

namespace nvar::host {
namespace {

using Bytes = std::vector<UINT8>;

// Tests VariableClient from both ends: the Build functions by the bytes they produce, and the
// sending calls by what they make of a reply. In the second group a request goes from the client
// through HostPlatform to FakeHandler, which answers in the same buffer and puts the status over
// the command word. The handler is a plain function, so it logs each buffer's address and size in
// the global g_seen, which SetUp empties before each test.
constexpr EFI_GUID kVendor = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Copies the bytes because p may have any alignment; reading through a cast pointer would not be
// valid then.
UINT64 U64(const UINT8* p) {
  UINT64 v;
  std::memcpy(&v, p, 8);
  return v;
}
void Put64(UINT8* p, UINT64 v) { std::memcpy(p, &v, 8); }

TEST(PlatformClient, RequestsAreLaidOutAtTheirFixedOffsets) {
  const Bytes data = {0xA1, 0xA2, 0xA3};
  // SET: word, GUID at 8, attributes at 24, NameSize at 32, DataSize at 40,
  // name at 48, data behind it; nothing else.
  Bytes set = VariableClient::BuildSet(u"Ab", kVendor, 0x7, data);
  // NameSize counts bytes with the terminator: "Ab" is 3 characters of 2 bytes, so 6, and the data
  // starts at 54.
  ASSERT_EQ(set.size(), 48u + 6 + 3);
  EXPECT_EQ(U64(&set[0]), VAR_CMD_SET);
  EXPECT_TRUE(GuidEqual(&set[8], &kVendor));
  EXPECT_EQ(VariableClient::ReadU32(set, 24), 7u);
  EXPECT_EQ(U64(&set[32]), 6u);
  EXPECT_EQ(U64(&set[40]), 3u);
  EXPECT_EQ(Bytes(set.begin() + 48, set.end()), (Bytes{'A', 0, 'b', 0, 0, 0, 0xA1, 0xA2, 0xA3}));

  Bytes get = VariableClient::BuildGet(u"Ab", kVendor, 5);
  // The 5 bytes behind the name carry nothing out; they are room for the value that comes back.
  ASSERT_EQ(get.size(), 48u + 6 + 5);
  EXPECT_EQ(U64(&get[0]), VAR_CMD_GET);
  EXPECT_EQ(U64(&get[40]), 5u);

  // GET_NEXT and LOCK: NameSize at 8, GUID at 16, name at 32.
  Bytes next = VariableClient::BuildGetNext(u"Ab", kVendor, 16);
  // NameSize is the room for the next name here, 16 bytes, not the 6 that "Ab" takes. LOCK below
  // gets no name back and sends exactly 6.
  ASSERT_EQ(next.size(), 32u + 16);
  EXPECT_EQ(U64(&next[8]), 16u);
  EXPECT_TRUE(GuidEqual(&next[16], &kVendor));
  EXPECT_EQ(next[32], 'A');
  Bytes lock = VariableClient::BuildLock(u"Ab", kVendor);
  ASSERT_EQ(lock.size(), 32u + 6);
  EXPECT_EQ(U64(&lock[0]), VAR_CMD_LOCK);
  EXPECT_EQ(U64(&lock[8]), 6u);

  Bytes query = VariableClient::BuildQuery(0x3);
  // The attributes at 8 are followed by three 64-bit results at 16, 24 and 32, which end at 40.
  ASSERT_EQ(query.size(), 40u);
  EXPECT_EQ(VariableClient::ReadU32(query, 8), 3u);

  // Properties: GUID at 8, NameSize at 24, the 24-byte property at 32,
  // name at 56.
  VariableProperty prop{1, PROPERTY_READ_ONLY, 0x7, 2, 100};
  Bytes sp = VariableClient::BuildProperty(VAR_CMD_SET_PROPERTY, u"Ab", kVendor, prop);
  // The fields take 2 + 2 + 4 + 8 + 8 = 24 bytes from offset 32, which puts the name at 56.
  ASSERT_EQ(sp.size(), 56u + 6);
  EXPECT_TRUE(GuidEqual(&sp[8], &kVendor));
  EXPECT_EQ(U64(&sp[24]), 6u);
  EXPECT_EQ(sp[32], 1);
  EXPECT_EQ(sp[34], PROPERTY_READ_ONLY);
  EXPECT_EQ(VariableClient::ReadU32(sp, 36), 7u);
  EXPECT_EQ(U64(&sp[40]), 2u);
  EXPECT_EQ(U64(&sp[48]), 100u);
  EXPECT_EQ(sp[56], 'A');

  EXPECT_EQ(VariableClient::BuildWord(VAR_CMD_EXIT_BOOT).size(), 8u);
}

// A fake variable service behind SMM_VARIABLE_GUID: one variable "Ab"
// (attributes 7, data 9 8 7) and the names "Ab", "Cd" to enumerate.
std::vector<std::pair<uintptr_t, UINTN>> g_seen;
// The return value is EFI_SUCCESS on every path; the real outcome is the status written to the
// first 8 bytes. A dropped request gets no such write and keeps its bytes.
EFI_STATUS FakeHandler(EFI_HANDLE, const void*, void* buffer, UINTN* size) {
  g_seen.emplace_back(reinterpret_cast<uintptr_t>(buffer), *size);
  auto* b = static_cast<UINT8*>(buffer);
  // The outer % 8 turns the 8 of an aligned address into 0; an address ending in 3 gives 5.
  const size_t skip = (8 - reinterpret_cast<uintptr_t>(b) % 8) % 8;
  if (*size < skip + 8) return EFI_SUCCESS;  // dropped
  UINT8* r = b + skip;
  const UINT64 cmd = U64(r);
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (cmd == VAR_CMD_GET) {
    // Must be read before the true size 3 overwrites the same field.
    const UINT64 room = U64(r + 40);
    UINT32 attributes = 7;
    std::memcpy(r + 24, &attributes, 4);
    Put64(r + 40, 3);
    if (room < 3) {
      status = EFI_BUFFER_TOO_SMALL;
    } else {
      const UINT8 value[] = {9, 8, 7};
      // The value goes right behind the name, so its place depends on the NameSize the client
      // sent.
      std::memcpy(r + 48 + U64(r + 32), value, 3);
      status = EFI_SUCCESS;
    }
  } else if (cmd == VAR_CMD_GET_NEXT) {
    const char16_t* prev = reinterpret_cast<const char16_t*>(r + 32);
    // An empty name starts the list, a name in 'A' leads to "Cd", and any other ends it.
    const char16_t* nextName = prev[0] == 0 ? u"Ab" : prev[0] == u'A' ? u"Cd" : nullptr;
    if (nextName == nullptr) {
      status = EFI_NOT_FOUND;
    } else if (U64(r + 8) < 6) {
      Put64(r + 8, 6);
      status = EFI_BUFFER_TOO_SMALL;
    } else {
      std::memcpy(r + 32, nextName, 6);
      std::memcpy(r + 16, &kVendor, 16);
      Put64(r + 8, 6);
      status = EFI_SUCCESS;
    }
  } else if (cmd == VAR_CMD_QUERY) {
    // Three different numbers, so a client that mixed up the fields would be caught.
    Put64(r + 16, 1000);
    Put64(r + 24, 600);
    Put64(r + 32, 100);
    status = EFI_SUCCESS;
  } else if (cmd == VAR_CMD_ARM) {
    status = EFI_ALREADY_STARTED;
  }
  Put64(r, status);
  return EFI_SUCCESS;
}

class PlatformClientFake : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    EFI_HANDLE h = nullptr;
    // Takes the GUID the client sends to. The driver's entry is not run in this fixture, so the
    // fake answers alone.
    ASSERT_EQ(platform_.Smst()->SmiHandlerRegister(&FakeHandler, &SMM_VARIABLE_GUID, &h),
              EFI_SUCCESS);
  }
  // Declared before client_, whose initializer needs it.
  HostPlatform platform_;
  VariableClient client_{platform_};
};

TEST_F(PlatformClientFake, GetVariableAsksTheSizeFirstThenReadsTheData) {
  GetVariableReply reply = client_.GetVariable(u"Ab", kVendor);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  EXPECT_EQ(reply.Attributes, 7u);
  EXPECT_EQ(reply.Data, (Bytes{9, 8, 7}));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].second, 48u + 6);  // DataSize 0: the probe carries no data room
  // The 3 reported by the probe becomes the data room of the second request, 57 bytes in total.
  EXPECT_EQ(g_seen[1].second, 48u + 6 + 3);

  GetVariableReply tooSmall = client_.GetVariable(u"Ab", kVendor, UINTN{1});
  // With a size given by the caller the error is passed on, along with the size needed, and Data
  // stays empty.
  EXPECT_EQ(tooSmall.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(tooSmall.DataSize, 3u);
  EXPECT_TRUE(tooSmall.Data.empty());
}

TEST_F(PlatformClientFake, ListVariablesFollowsGetNextUntilNotFound) {
  // The fake is asked with "", then "Ab", then "Cd"; the last answer, EFI_NOT_FOUND, ends the list
  // and adds no entry.
  std::vector<VariableName> names = client_.ListVariables();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].Name, u"Ab");
  EXPECT_EQ(names[1].Name, u"Cd");
  EXPECT_TRUE(GuidEqual(&names[1].Vendor, &kVendor));
  // Room for 2 bytes holds the empty name's terminator but not the 6 bytes of "Ab".
  NextNameReply small = client_.GetNextVariableName(u"", EFI_GUID{}, UINTN{2});
  EXPECT_EQ(small.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.NameSize, 6u);
}

TEST_F(PlatformClientFake, QueryAndControlRepliesAreDecoded) {
  QueryReply q = client_.QueryVariableInfo(0x7);
  EXPECT_EQ(q.Status, EFI_SUCCESS);
  EXPECT_EQ(q.MaximumStorageSize, 1000u);
  EXPECT_EQ(q.RemainingStorageSize, 600u);
  EXPECT_EQ(q.MaximumVariableSize, 100u);
  EXPECT_EQ(client_.ArmProtections(), EFI_ALREADY_STARTED);
  // An error status such as the one from ArmProtections is still an answer, not a drop.
  EXPECT_FALSE(client_.Dropped());
}

TEST_F(PlatformClientFake, MisalignedRequestsSitOnTheNextBoundaryAndDropsAreSeen) {
  for (size_t misalign = 1; misalign < 8; ++misalign) {
    SCOPED_TRACE(misalign);
    g_seen.clear();
    client_.SetMisalign(misalign);
    QueryReply q = client_.QueryVariableInfo(0x7);
    EXPECT_EQ(q.Status, EFI_SUCCESS);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].first % 8, misalign);
    // The buffer grows by the padding up to the boundary: with misalign 3 it is 5 bytes, so 45 in
    // all.
    EXPECT_EQ(g_seen[0].second, 40 + (8 - misalign));
  }
  // 11 bytes from 4 past a boundary leave 7 after alignment: too small
  // for the request word, so nothing is written back.
  client_.SetMisalign(4);
  client_.SendRaw(Bytes(11, 0xAB));
  EXPECT_TRUE(client_.Dropped());
  EXPECT_EQ(client_.LastReply(), Bytes(11, 0xAB));
}

}  // namespace
}  // namespace nvar::host
