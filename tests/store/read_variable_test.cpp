// GetVariable, ReadVariable, GetVariableFromStore and ReadRecord.
#include <gtest/gtest.h>

#include "nvar/variable_attributes.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::RecordPlan;
using fixture::Var;

// Each test gets a fresh driver with one non-volatile store of four variables. Timeout has to stay
// the first record appended, because FromStoreReadsOneStoreAndHandsOutTheFirstRecord compares its
// head record with the store's First.
struct ReadFixture : testing::Test {
  void SetUp() override {
    ImageBuilder nv(2048);
    RecordPlan rt = Var(u"Timeout", kGuidA, {5, 0});
    rt.Runtime = true;
    const size_t head = nv.Append(rt);
    const size_t upd = nv.Append(fixture::Update({7, 0}));
    // The link needs both offsets, so it is written after both appends. Without it a read of
    // Timeout would end at the head and give {5, 0} instead of {7, 0}.
    nv.Link(head, upd);
    nv.Append(Var(u"BsOnly", kGuidA, {1, 2, 3, 4}));
    nv.Append(Var(u"Empty", kGuidA, {}));
    RecordPlan torn = Var(u"NoData", kGuidA, {1});
    torn.Extension = fixture::ExtensionPlan{};
    // A trailer that claims the name's bytes: the record is walkable but
    // its data cannot be located.
    ImageBuilder probe(256);
    // The record's size is known only once it has been built, so a scratch image supplies it from
    // bytes 4 and 5, low byte first. The name starts at offset 11, so a trailer of size minus 11
    // bytes begins exactly on the N of NoData.
    probe.Append(torn);
    torn.Extension->SizeOverride = static_cast<uint16_t>((probe.Bytes()[4] | probe.Bytes()[5] << 8) - 11);
    nv.Append(torn);
    env.AddStore(nv.Bytes(), STORE_NON_VOLATILE);
  }
  StoreEnv env;
};

// A link whose programming was cut after one or two of its three bytes:
// the variable keeps the data of the record that carries the link.
TEST(ReadChain, PartlyProgrammedLinkEndsTheChainAtItsRecord) {
  for (const uint32_t partial : {0xFFFF00u, 0xFF0000u}) {
    SCOPED_TRACE(partial);
    StoreEnv env;
    ImageBuilder nv(2048);
    const size_t head = nv.Append(Var(u"V", kGuidA, {1}));
    const size_t upd = nv.Append(fixture::Update({2}));
    const size_t newest = nv.Append(fixture::Update({3}));
    nv.Link(head, upd);
    // Unprogrammed link bytes still read 0xFF. The distance sits in the low bytes, so the stored
    // link becomes 0xFFFF00 or 0xFF0000 plus that distance, far beyond the 2048-byte image. The
    // chain therefore stops at upd, which gives {2} rather than {1} or {3}.
    nv.SetU24(upd + 6, partial | static_cast<uint32_t>(newest - upd));
    env.AddStore(nv.Bytes(), STORE_NON_VOLATILE);
    EFI_STATUS s;
    EXPECT_EQ(Read(env.driver, u"V", kGuidA, &s), std::vector<uint8_t>({2}));
    EXPECT_EQ(s, EFI_SUCCESS);
  }
}

TEST_F(ReadFixture, ArgumentErrors) {
  UINTN size = 4;
  uint8_t buf[4];
  EXPECT_EQ(GetVariable(env.driver, nullptr, &kGuidA, nullptr, &size, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariable(env.driver, u"Timeout", nullptr, nullptr, &size, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariable(env.driver, u"Timeout", &kGuidA, nullptr, nullptr, buf), EFI_INVALID_PARAMETER);
  // A null buffer is refused here because the 4 bytes offered would hold Timeout's 2 bytes. With
  // size 0 the same null buffer is a plain size query.
  EXPECT_EQ(GetVariable(env.driver, u"Timeout", &kGuidA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ReadFixture, SizeQueryReturnsSizeAndAttributes) {
  UINTN size = 0;
  UINT32 attributes = 0;
  // Attributes are filled in even though the call fails for lack of room, so one query yields both
  // the size and the attributes.
  EXPECT_EQ(GetVariable(env.driver, u"BsOnly", &kGuidA, &attributes, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  uint8_t small[3] = {0xEE, 0xEE, 0xEE};
  size = 3;
  EXPECT_EQ(GetVariable(env.driver, u"BsOnly", &kGuidA, nullptr, &size, small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0], 0xEE);  // nothing is copied into a short buffer
}

TEST_F(ReadFixture, NewestDataFirstAttributes) {
  EFI_STATUS s;
  uint32_t attributes = 0;
  // The data comes from the update, while the attributes come from the head, the record marked
  // Runtime: 0x1 | 0x2 | 0x4 = 0x7.
  EXPECT_EQ(Read(env.driver, u"Timeout", kGuidA, &s, &attributes), Bytes({7, 0}));
  EXPECT_EQ(s, EFI_SUCCESS);
  EXPECT_EQ(attributes, 0x7u);
  UINTN size = 0;
  // Zero bytes of data fit a zero-sized buffer, so this is a success and not a size query, even
  // with a null pointer.
  EXPECT_EQ(GetVariable(env.driver, u"Empty", &kGuidA, nullptr, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
}

TEST_F(ReadFixture, MissingAndUnlocatable) {
  UINTN size = 0;
  EXPECT_EQ(GetVariable(env.driver, u"Absent", &kGuidA, nullptr, &size, nullptr), EFI_NOT_FOUND);
  // The name is still found, so the result differs from that of an absent variable. Only locating
  // the data fails, as the claimed trailer covers the name.
  EXPECT_EQ(GetVariable(env.driver, u"NoData", &kGuidA, nullptr, &size, nullptr), EFI_ABORTED);
}

TEST_F(ReadFixture, RuntimeHidesBootServiceVariables) {
  env.driver.Flags.AtRuntime = true;
  UINTN size = 0;
  EXPECT_EQ(GetVariable(env.driver, u"BsOnly", &kGuidA, nullptr, &size, nullptr), EFI_NOT_FOUND);
  // Asking for a larger buffer shows that Timeout was found: its head record carries runtime
  // access, which BsOnly lacks.
  EXPECT_EQ(GetVariable(env.driver, u"Timeout", &kGuidA, nullptr, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
}

// A status other than EFI_UNSUPPORTED, here a failure, ends the hook chain and becomes the
// caller's result.
EFI_STATUS NotFoundHook(DriverState&, const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*) {
  return EFI_NOT_FOUND;
}
// EFI_UNSUPPORTED declines the request, so the next hook is asked and, after the last one, the
// stores.
EFI_STATUS PassHook(DriverState&, const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*) {
  return EFI_UNSUPPORTED;
}
// Answers names that begin with T and declines the others. It writes one byte without looking at
// the incoming size, so callers must pass a real buffer.
EFI_STATUS AnswerHook(DriverState&, const CHAR16* name, const EFI_GUID*, UINT32* attributes,
                      UINTN* size, void* data) {
  if (name[0] != u'T') return EFI_UNSUPPORTED;
  if (attributes) *attributes = 0x6;
  *size = 1;
  static_cast<uint8_t*>(data)[0] = 0x42;
  return EFI_SUCCESS;
}

TEST_F(ReadFixture, HooksAnswerFirstAndReadVariableSkipsThem) {
  // The list is walked in order up to the null entry, so PassHook declines before NotFoundHook
  // decides.
  const GetVariableHook hidden[] = {&PassHook, &NotFoundHook, nullptr};
  env.driver.GetVariableHooks = hidden;
  UINTN size = 0;
  EXPECT_EQ(GetVariable(env.driver, u"Timeout", &kGuidA, nullptr, &size, nullptr), EFI_NOT_FOUND);
  // The hook left size at 0, so reaching the 2 stored bytes reports a short buffer.
  EXPECT_EQ(ReadVariable(env.driver, u"Timeout", &kGuidA, nullptr, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);

  const GetVariableHook substitute[] = {&AnswerHook, nullptr};
  env.driver.GetVariableHooks = substitute;
  uint8_t buf[8] = {};
  size = sizeof(buf);
  EXPECT_EQ(GetVariable(env.driver, u"Timeout", &kGuidA, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(buf[0], 0x42);
  size = sizeof(buf);
  // BsOnly does not begin with T, so AnswerHook declines and the 4 bytes come from the store.
  EXPECT_EQ(GetVariable(env.driver, u"BsOnly", &kGuidA, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
}

TEST_F(ReadFixture, FromStoreReadsOneStoreAndHandsOutTheFirstRecord) {
  const NvarStore& s = env.list.Stores[0];
  uint8_t buf[8];
  UINTN size = sizeof(buf);
  UINT32 attributes = 0;
  NvarRecord* first = nullptr;
  EXPECT_EQ(GetVariableFromStore(u"Timeout", &kGuidA, &attributes, &size, buf, &s, &first),
            EFI_SUCCESS);
  // The record handed out is the head of the chain, although the data read comes from the update
  // behind it.
  EXPECT_EQ(first, s.First);
  EXPECT_EQ(attributes, 0x7u);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buf[0], 7);
  size = sizeof(buf);
  EXPECT_EQ(GetVariableFromStore(u"Absent", &kGuidA, nullptr, &size, buf, &s, nullptr),
            EFI_NOT_FOUND);
  // A null record reads as not found, so the result of a failed lookup can be passed straight on.
  EXPECT_EQ(ReadRecord(nullptr, 0, nullptr, &size, buf, &s), EFI_NOT_FOUND);
}

TEST_F(ReadFixture, InPlaceReadDoesNotCopy) {
  NvarStore& s = env.list.Stores[0];
  UINTN nameSize = 0;
  NvarRecord* r = NvarFindInStore(u"BsOnly", &kGuidA, &s, &nameSize);
  ASSERT_NE(r, nullptr);
  // The data follows 11 bytes of header and the name with its terminator. For BsOnly in ASCII form
  // nameSize is 7, so the data starts at offset 18 and the destination is the source itself.
  uint8_t* inPlace = reinterpret_cast<uint8_t*>(r) + 11 + nameSize;
  UINTN size = 4;
  EXPECT_EQ(ReadRecord(r, nameSize, nullptr, &size, inPlace, &s), EFI_SUCCESS);
  EXPECT_EQ(inPlace[0], 1);
}

}  // namespace
}  // namespace nvar::test
