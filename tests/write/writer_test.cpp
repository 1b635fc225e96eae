// Record writers: record layout as written, GUID table growth, size limits,
// unchanged updates, and the descriptor after failed appends.
#include <gtest/gtest.h>

#include <cstring>

#include "nvar/variable_attributes.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "tests/write/write_env.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::kGuidB;

constexpr uint32_t kNvBsRt = 0x7;

// A memory-like backend whose Write fails on chosen calls after programming
// a prefix, so failed appends can be reconciled. The image is its medium.
struct FailingBackend {
  StoreBackend ops{};
  int writes = 0;
  int failAt = 0;         // 1-based Write call that fails; 0: none
  size_t failPrefix = 0;  // bytes of the failing Write that land

  FailingBackend() {
    ops.BeginUpdate = [](StoreBackend*, UINT8*, UINTN) -> BOOLEAN { return true; };
    ops.EndUpdate = [](StoreBackend*, UINT8*, UINTN) -> BOOLEAN { return true; };
    ops.Write = [](StoreBackend* b, UINT8* dst, UINTN len, const UINT8* src) -> BOOLEAN {
      auto* self = reinterpret_cast<FailingBackend*>(b);
      const bool fail = ++self->writes == self->failAt;
      const size_t n = fail ? std::min<size_t>(len, self->failPrefix) : len;
      // Flash semantics: bits only clear. src may equal dst (composed in place).
      std::vector<uint8_t> copy(src, src + len);
      for (size_t i = 0; i < n; ++i) dst[i] &= copy[i];
      if (fail) {
        // What did not land reads as before: erased bytes stay erased.
        for (size_t i = n; i < len; ++i) dst[i] = 0xFF;
      }
      return !fail;
    };
  }
};

struct WriterFixture : testing::Test {
  std::vector<uint8_t> image = std::vector<uint8_t>(4096, 0xFF);
  NvarStore store{};
  FailingBackend backend;
  void SetUp() override {
    store.Begin = image.data();
    store.Size = image.size();
    store.Flags = STORE_NON_VOLATILE;
    store.Backend = &backend.ops;
    NvarStoreOpen(&store);
  }
  EFI_STATUS Append(const char16_t* name, const EFI_GUID& guid, std::vector<uint8_t> data,
                    uint32_t attributes = kNvBsRt) {
    return AppendFullRecord(name, &guid, attributes, data.size(), data.data(), &store, nullptr,
                            nullptr, nullptr, 0);
  }
};

TEST_F(WriterFixture, FullRecordBytesAreExactlyTheFormat) {
  ASSERT_EQ(Append(u"Ab", kGuidA, {0x11, 0x22}), EFI_SUCCESS);
  const std::vector<uint8_t> expected = {
      'N', 'V', 'A', 'R',  // signature, programmed last
      0x10, 0x00,          // Size = 10 + 1 + 3 + 2
      0xFF, 0xFF, 0xFF,    // Next: none
      0x83,                // LIVE | ASCII_NAME | RUNTIME
      0x00,                // GuidIndex 0
      'A', 'b', 0x00,      // ASCII name
      0x11, 0x22,          // data
  };
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 16), expected);
  EXPECT_EQ(0, std::memcmp(image.data() + 4096 - 16, &kGuidA, 16));  // GuidTable entry 0
  EXPECT_EQ(store.GuidCount, 1);
  EXPECT_EQ(store.Free - store.Begin, 16);
  EXPECT_EQ(store.TailSize, 16);
  EXPECT_TRUE(TailIsClean(&store));
}

TEST_F(WriterFixture, TimeAuthRecordCarriesItsExtension) {
  AuthInfo auth{};
  for (int i = 0; i < 8; ++i) auth.TimeValue[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 32; ++i) auth.KeyDigest[i] = static_cast<uint8_t>(0xC0 + i);
  const uint8_t data[] = {0xAA};
  ASSERT_EQ(AppendFullRecord(u"K", &kGuidA, 0x27, 1, data, &store, nullptr, &auth, nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(image[9], 0xD3);  // LIVE | AUTH | EXT | ASCII | RUNTIME
  const size_t size = image[4] | (image[5] << 8);
  EXPECT_EQ(size, 10u + 1 + 2 + 1 + 43);
  const uint8_t* ext = image.data() + size - 43;
  EXPECT_EQ(ext[0], 0x20);
  EXPECT_EQ(0, std::memcmp(ext + 1, auth.TimeValue, 8));
  EXPECT_EQ(0, std::memcmp(ext + 9, auth.KeyDigest, 32));
  EXPECT_EQ(ext[41] | (ext[42] << 8), 43);
  UINT32 attributes = 0;
  EXPECT_EQ(NvarAttributes(store.First, &store, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, 0x27u);
}

TEST_F(WriterFixture, NamesWithHighUnitsChooseTheirForm) {
  ASSERT_EQ(Append(u"\u00E9t\u00E9", kGuidA, {1}), EFI_SUCCESS);
  ASSERT_EQ(Append(u"\u0101", kGuidA, {1}), EFI_SUCCESS);
  NvarRecord* a = NvarFindInStore(u"\u00E9t\u00E9", &kGuidA, &store, nullptr);
  NvarRecord* w = NvarFindInStore(u"\u0101", &kGuidA, &store, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(NvarFlags(a) & NVAR_ASCII_NAME);
  EXPECT_EQ(NvarBytes(a)[11], 0xE9);
  EXPECT_FALSE(NvarFlags(w) & NVAR_ASCII_NAME);
}

TEST(WriterGuidTable, The257thGuidGoesInline) {
  std::vector<uint8_t> image(256 * 1024, 0xFF);
  NvarStore store{};
  FailingBackend backend;
  store.Begin = image.data();
  store.Size = image.size();
  store.Backend = &backend.ops;
  NvarStoreOpen(&store);
  for (int i = 0; i < 258; ++i) {
    EFI_GUID g = kGuidA;
    g.Data1 = static_cast<uint32_t>(i);
    const uint8_t data = 1;
    ASSERT_EQ(AppendFullRecord(u"G", &g, 3, 1, &data, &store, nullptr, nullptr, nullptr, 0),
              EFI_SUCCESS);
    const uint8_t* r = store.Free - store.TailSize;
    SCOPED_TRACE(i);
    if (i < 256) {
      EXPECT_FALSE(r[9] & NVAR_INLINE_GUID);
      EXPECT_EQ(r[10], i);
    } else {
      EXPECT_TRUE(r[9] & NVAR_INLINE_GUID);
    }
  }
  EXPECT_EQ(store.GuidCount, 256);  // inline GUIDs take no table entry
}

TEST_F(WriterFixture, SizeLimitsCountTheNewGuidEntry) {
  std::vector<uint8_t> big(256 * 1024, 0xFF);
  store.Begin = big.data();
  store.Size = big.size();
  NvarStoreOpen(&store);
  ASSERT_EQ(Append(u"A", kGuidA, {1}), EFI_SUCCESS);  // kGuidA is now known
  // 10 + 1 + 2 ("A\0") + data = 0xFFFE, the largest valid record, with a
  // known GUID; a record of 0xFFFF bytes would read as erased space.
  const size_t maxKnown = 0xFFFE - 13;
  EXPECT_EQ(Append(u"A", kGuidA, std::vector<uint8_t>(maxKnown + 1, 0)), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Append(u"A", kGuidA, std::vector<uint8_t>(maxKnown, 0)), EFI_SUCCESS);
  const NvarRecord* largest = reinterpret_cast<const NvarRecord*>(store.Free - store.TailSize);
  EXPECT_EQ(store.TailSize, 0xFFFE);
  EXPECT_TRUE(NvarIsValid(largest, &store));
  // A new GUID's table entry counts within 0xFFFF.
  EXPECT_EQ(Append(u"B", kGuidB, std::vector<uint8_t>(0xFFFF - 16 - 13 + 1, 0)),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Append(u"B", kGuidB, std::vector<uint8_t>(0xFFFF - 16 - 13, 0)), EFI_SUCCESS);
}

TEST_F(WriterFixture, FullStoreKeepsTheGapBelowTheGuidTable) {
  // 4096 bytes: the gap below the table is 16 * (GuidCount + 1) + 10.
  ASSERT_EQ(Append(u"A", kGuidA, {1}), EFI_SUCCESS);
  const size_t room = 4096 - 14 - (16 * 2 + 10);
  EXPECT_EQ(Append(u"A", kGuidA, std::vector<uint8_t>(room - 13 + 1, 0)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Append(u"A", kGuidA, std::vector<uint8_t>(room - 13, 0)), EFI_SUCCESS);
}

TEST_F(WriterFixture, UpdateLinksBehindNewestAndSkipsUnchangedData) {
  ASSERT_EQ(Append(u"V", kGuidA, {1, 2}), EFI_SUCCESS);
  NvarRecord* first = store.First;
  const uint8_t same[] = {1, 2};
  const int writesBefore = backend.writes;
  EXPECT_EQ(AppendUpdateRecord(first, 2, kNvBsRt, 2, same, first, nullptr, &store), EFI_SUCCESS);
  EXPECT_EQ(backend.writes, writesBefore);  // nothing written
  const uint8_t next[] = {3, 4, 5};
  ASSERT_EQ(AppendUpdateRecord(first, 2, kNvBsRt, 3, next, first, nullptr, &store), EFI_SUCCESS);
  NvarRecord* newest = NvarNewest(first, &store);
  ASSERT_NE(newest, first);
  EXPECT_EQ(NvarFlags(newest), 0x88);
  EXPECT_EQ(NvarNext(first), static_cast<uint32_t>(NvarBytes(newest) - NvarBytes(first)));
  const uint8_t more[] = {6};
  ASSERT_EQ(AppendUpdateRecord(first, 2, kNvBsRt | EFI_VARIABLE_APPEND_WRITE, 1, more, newest,
                               nullptr, &store),
            EFI_SUCCESS);
  UINTN size = 0;
  const UINT8* data = NvarDataOf(first, 2, &store, &size);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), (std::vector<uint8_t>{3, 4, 5, 6}));
}

TEST_F(WriterFixture, UpdateAttributesMustMatchTheFirstRecord) {
  ASSERT_EQ(Append(u"V", kGuidA, {1}), EFI_SUCCESS);
  NvarRecord* first = store.First;
  const uint8_t d[] = {2};
  for (uint32_t attributes : {0x3u, 0x6u, 0xFu, 0x27u}) {  // no RT, no NV, HR added, AT added
    SCOPED_TRACE(attributes);
    EXPECT_EQ(AppendUpdateRecord(first, 2, attributes, 1, d, first, nullptr, &store),
              EFI_INVALID_PARAMETER);
  }
}

// Each failing Write of an append (GUID entry, body, signature, link) with
// each partial prefix: the descriptor must describe what landed, the old
// value stays readable, and the image never holds a half record that a
// walk would take as valid.
TEST(WriterFailures, EveryFailedWriteOfAnAppendIsReconciled) {
  for (int failAt = 1; failAt <= 4; ++failAt) {
    for (size_t prefix : {0u, 3u, 5u, 6u, 12u, 100u}) {
      SCOPED_TRACE(testing::Message() << "write " << failAt << " prefix " << prefix);
      std::vector<uint8_t> image(4096, 0xFF);
      FailingBackend backend;
      NvarStore store{};
      store.Begin = image.data();
      store.Size = image.size();
      store.Flags = STORE_NON_VOLATILE;
      store.Backend = &backend.ops;
      NvarStoreOpen(&store);
      const uint8_t v1[] = {1, 1, 1, 1};
      ASSERT_EQ(AppendFullRecord(u"V", &kGuidA, 3, 4, v1, &store, nullptr, nullptr, nullptr, 0),
                EFI_SUCCESS);
      backend.writes = 0;
      backend.failAt = failAt;
      backend.failPrefix = prefix;
      const uint8_t v2[] = {2, 2, 2, 2, 2, 2, 2, 2};
      NvarRecord* first = store.First;
      const EFI_STATUS s = AppendUpdateRecord(first, 2, 3, 8, v2, first, nullptr, &store);
      UINTN size = 0;
      const UINT8* data = NvarDataOf(first, 2, &store, &size);
      ASSERT_NE(data, nullptr);
      if (failAt <= 3) {
        EXPECT_EQ(s, EFI_DEVICE_ERROR);
        EXPECT_EQ(size, 4u) << "the old value stays";
      } else {
        EXPECT_EQ(s, EFI_SUCCESS);  // only three writes: the fourth never happens
        EXPECT_EQ(size, 8u);
      }
      // The descriptor never claims space that holds nothing, and a write
      // that left anything behind makes the tail unclean or steps over it.
      EXPECT_LE(store.Free, store.Begin + store.Size);
      if (s != EFI_SUCCESS && TailIsClean(&store)) {
        for (const uint8_t* p = store.Free; p < store.Free + 16; ++p) EXPECT_EQ(*p, 0xFF);
      }
    }
  }
}

TEST(ScratchPool, ThreeSlicesAtMost) {
  WriteEnv env;
  UINT8* a = ScratchAcquire(env.driver, 16);
  UINT8* b = ScratchAcquire(env.driver, 16);
  UINT8* c = ScratchAcquire(env.driver, 16);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(ScratchAcquire(env.driver, 16), nullptr);
  ScratchRelease(env.driver, b + 1);  // not a slice start: ignored
  EXPECT_EQ(ScratchAcquire(env.driver, 16), nullptr);
  ScratchRelease(env.driver, b);
  EXPECT_EQ(ScratchAcquire(env.driver, 16), b);
  EXPECT_EQ(ScratchAcquire(env.driver, ScratchSliceSize(env.driver) + 1), nullptr);
  ScratchRelease(env.driver, a);
  ScratchRelease(env.driver, b);
  ScratchRelease(env.driver, c);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

// A store of odd size (the tool analyses any image) still gets slices that
// start 8-byte aligned: they hold names and images read as wider units.
TEST(ScratchPool, SlicesOfAnOddSizeStayAligned) {
  WriteEnv env;
  ScratchPoolDestroy(env.driver);
  ASSERT_EQ(ScratchPoolCreate(env.driver, 0x1001), EFI_SUCCESS);
  EXPECT_GE(ScratchSliceSize(env.driver), 0x1001u);
  for (int i = 0; i < 3; ++i) {
    UINT8* slice = ScratchAcquire(env.driver, 0x1001);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slice) % 8, 0u) << i;
  }
}

}  // namespace
}  // namespace nvar::test
