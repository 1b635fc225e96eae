// Store images: opening, scanning, walking past damage, chains, matching.
#include <gtest/gtest.h>

#include "nvar/efi_guid.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::GuidForm;
using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::RecordPlan;
using fixture::Var;

// Turns a pointer into the store into a distance from the image start, so it can be compared with
// the offsets that ImageBuilder::Append returns.
size_t Offset(const NvarStore& s, const void* p) {
  return static_cast<size_t>(static_cast<const uint8_t*>(p) - s.Begin);
}

// Walks the store with NvarFirstVariable and NvarNextVariable, but decodes the names from the raw
// bytes, so a wrong name lookup in the store code cannot hide here. The inner loop stops at a zero
// unit and has no other bound, so use it only on images whose live records have terminated names.
std::vector<std::u16string> Names(const NvarStore& s) {
  std::vector<std::u16string> out;
  for (NvarRecord* r = NvarFirstVariable(&s); r; r = NvarNextVariable(r, &s)) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(r);
    std::u16string name;
    const bool ascii = bytes[9] & NVAR_ASCII_NAME;
    // The header takes 10 bytes, with the attributes in byte 9. A one-byte GUID index puts the
    // name at 11; a 16-byte inline GUID puts it at 26.
    const size_t at = (bytes[9] & NVAR_INLINE_GUID) ? 26 : 11;
    for (size_t i = at;; i += ascii ? 1 : 2) {
      const char16_t c = ascii ? bytes[i] : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (c == 0) break;
      name += c;
    }
    out.push_back(name);
  }
  return out;
}

TEST(StoreOpen, ErasedImageIsEmpty) {
  StoreEnv env;
  NvarStore& s = env.AddStore(std::vector<uint8_t>(4096, 0xFF), STORE_NON_VOLATILE, true, 96);
  // With nothing recorded, Free coincides with First, and both sit at the requested start of 96.
  // The GUID table is addressed from the image end, so its first entry is the last 16 bytes.
  EXPECT_EQ(Offset(s, s.First), 96u);
  EXPECT_EQ(s.Free, reinterpret_cast<uint8_t*>(s.First));
  EXPECT_EQ(s.GuidCount, 0);
  EXPECT_EQ(s.TailSize, 0);
  EXPECT_EQ(Offset(s, s.GuidTop), 4096u - 16);
  EXPECT_EQ(NvarFirstVariable(&s), nullptr);
}

TEST(StoreOpen, LeadingDeletedRecordsArePassedOverAndDoNotCountGuids) {
  ImageBuilder b(1024);
  RecordPlan gone = Var(u"Old", kGuidA, {1});
  // If this record were counted, GuidCount would be 8. The count starts at First, which lies
  // behind both the deleted record and the orphan update, so the live record's index 0 gives 1.
  gone.GuidIndex = 7;  // only a record in front of First uses index 7
  gone.Live = false;
  b.SetGuidEntry(7, kGuidB);
  b.SetGuidEntry(0, kGuidA);
  b.Append(gone);
  b.Append(fixture::Update({5}));  // orphan data-only record
  RecordPlan live = Var(u"New", kGuidA, {2});
  live.GuidIndex = 0;
  const size_t at = b.Append(live);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  EXPECT_EQ(Offset(s, s.First), at);
  EXPECT_EQ(s.GuidCount, 1);
  EXPECT_EQ(Names(s), std::vector<std::u16string>{u"New"});
}

TEST(StoreScan, InlineGuidsOnlyGiveGuidCountOne) {
  ImageBuilder b(1024);
  RecordPlan a = Var(u"X", kGuidA, {1});
  a.Guid_Form = GuidForm::Inline;
  RecordPlan c = Var(u"Y", kGuidB, {2});
  c.Guid_Form = GuidForm::Inline;
  b.Append(a);
  const size_t last = b.Append(c);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  // Neither record uses the table, yet the count is 1 and not 0; 0 is what a store without records
  // reports.
  EXPECT_EQ(s.GuidCount, 1);
  EXPECT_EQ(Offset(s, s.Free), b.Cursor());
  // TailSize is the length of the last record here, the distance from its start to Free.
  EXPECT_EQ(s.TailSize, b.Cursor() - last);
}

TEST(StoreScan, HighestIndexIncludesDeletedRecords) {
  ImageBuilder b(1024);
  b.SetGuidEntry(0, kGuidA);
  b.SetGuidEntry(1, kGuidB);
  b.SetGuidEntry(2, fixture::kGuidC);
  RecordPlan v = Var(u"V", kGuidA, {1});
  v.GuidIndex = 0;
  RecordPlan d = Var(u"D", fixture::kGuidC, {1});
  d.GuidIndex = 2;
  // A deleted record behind First still counts. Its index 2 is the highest, which gives 2 + 1 = 3
  // entries; taking live records alone would give 1.
  d.Live = false;
  b.Append(v);
  b.Append(d);
  StoreEnv env;
  EXPECT_EQ(env.AddStore(b.Bytes(), 0).GuidCount, 3);
}

TEST(StoreScan, BrokenRecordAtTheEndIsCountedAsUsedSpace) {
  ImageBuilder b(1024);
  const size_t good = b.Append(Var(u"Good", kGuidA, {1, 2}));
  RecordPlan broken = Var(u"Torn", kGuidA, {3, 4, 5});
  broken.EraseSignature = true;
  const size_t torn = b.Append(broken);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  EXPECT_EQ(Offset(s, s.Free), b.Cursor());
  // The tail runs from the last good record through the torn one behind it. Stepping back from
  // Free by TailSize must therefore land on a readable record, not on the damaged one.
  EXPECT_EQ(s.TailSize, b.Cursor() - good);
  EXPECT_EQ(Offset(s, reinterpret_cast<uint8_t*>(s.Free) - s.TailSize), good);
  EXPECT_EQ(Names(s), std::vector<std::u16string>{u"Good"});
  (void)torn;
}

TEST(StoreScan, BrokenRecordReachingIntoGuidTableIsNotCounted) {
  ImageBuilder b(256);
  b.Append(Var(u"Good", kGuidA, {1}));
  const size_t end = b.Cursor();
  // An erased signature followed by the little-endian size 0x00F0. In this 256-byte image the
  // first GUID entry starts at 240, and the record begins behind Good, so 240 more bytes would run
  // into the table. Free stays at the end of Good.
  b.AppendRaw(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00}));  // size 240: past GuidTop - 16
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  EXPECT_EQ(Offset(s, s.Free), end);
}

TEST(StoreWalk, DamagedRecordWithPlausibleSizeHidesNothing) {
  ImageBuilder b(1024);
  b.Append(Var(u"One", kGuidA, {1}));
  RecordPlan torn = Var(u"Torn", kGuidA, {2});
  torn.EraseSignature = true;
  b.Append(torn);
  b.Append(Var(u"Two", kGuidA, {3}));
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  // The torn record has lost its signature but kept its size, which is enough to step over it and
  // reach Two.
  EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"One", u"Two"}));
}

TEST(StoreWalk, ImplausibleSizeEndsTheWalk) {
  struct Case {
    const char* what;
    uint16_t size;
  };
  // Each size fails for a different reason: the erased value, less than a header plus one byte,
  // and 12288 bytes in a 1024-byte image. None gives a usable distance to the next record, so Two
  // stays unreachable although it is intact.
  const Case cases[] = {{"size 0xFFFF", 0xFFFF}, {"size below 11", 7}, {"size past Free", 0x3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuilder b(1024);
    b.Append(Var(u"One", kGuidA, {1}));
    RecordPlan bad = Var(u"Bad", kGuidA, {2});
    bad.EraseSignature = true;
    const size_t at = b.Append(bad);
    b.Append(Var(u"Two", kGuidA, {3}));
    // Bytes 4 and 5 of a record hold its size. They are patched after Two has been appended, so
    // Two still sits where the true size would lead.
    b.SetU16(at + 4, c.size);
    StoreEnv env;
    NvarStore& s = env.AddStore(b.Bytes(), 0, false);
    EXPECT_EQ(Names(s), std::vector<std::u16string>{u"One"});
  }
}

TEST(StoreWalk, DefaultsStoreOpenedWithoutScanStopsAtErasedHeader) {
  ImageBuilder b(512);
  b.Append(Var(u"A", kGuidA, {1}));
  b.Append(Var(u"B", kGuidA, {2}));
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_DEFAULTS_FLAGS, false);
  // Without a scan Free is simply the image end, so it does not mark where the records stop. The
  // walk has to recognise the erased header behind B by itself.
  EXPECT_EQ(Offset(s, s.Free), 512u);
  EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"A", u"B"}));
}

TEST(StoreWalk, FewerThanTenBytesBeforeTheImageEndHoldNoRecord) {
  // A 40-byte defaults store (Free at the image end): one 35-byte record
  // (inline GUID, "T", 7 data bytes) and 5 non-erased bytes behind it that
  // cannot hold a header and must never be read as one.
  ImageBuilder b(40);
  // 10 header bytes, 16 for the GUID, 2 for the name with its terminator and 7 of data make 35.
  RecordPlan t = Var(u"T", kGuidA, {1, 2, 3, 4, 5, 6, 7});
  t.Guid_Form = GuidForm::Inline;
  ASSERT_EQ(b.Append(t), 0u);
  ASSERT_EQ(b.Cursor(), 35u);
  // Zeros instead of 0xFF keep the erased-header check from ending the walk, so the test depends
  // on the check for remaining room.
  for (size_t i = 35; i < 40; ++i) b.SetByte(i, 0x00);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_DEFAULTS_FLAGS, false);
  EXPECT_EQ(NvarNextRecord(s.First, &s), nullptr);
  EXPECT_EQ(Names(s), std::vector<std::u16string>{u"T"});
}

TEST(StoreChain, DamagedSecondUpdateLeavesFirstUpdateNewest) {
  ImageBuilder b(1024);
  const size_t head = b.Append(Var(u"V", kGuidA, {0}));
  const size_t u1 = b.Append(fixture::Update({1}));
  RecordPlan torn = fixture::Update({2});
  torn.EraseSignature = true;
  const size_t u2 = b.Append(torn);
  b.Link(head, u1);
  b.Link(u1, u2);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  NvarRecord* newest = NvarNewest(reinterpret_cast<NvarRecord*>(s.Begin + head), &s);
  // The chain is head, u1, u2. Following it stops at the last intact link, so a torn update leaves
  // the previous value in force. Starting at the torn record itself finds nothing.
  EXPECT_EQ(Offset(s, newest), u1);
  EXPECT_EQ(NvarNewest(reinterpret_cast<NvarRecord*>(s.Begin + u2), &s), nullptr);
}

TEST(StoreMatch, NamesAreExactAndAsciiMatchesWidenedUnits) {
  ImageBuilder b(1024);
  RecordPlan high = Var(u"Caf\u00E9\u00FF", kGuidA, {1});  // 0x80-0xFF stay ASCII
  RecordPlan wide = Var(u"\u0100wide", kGuidA, {2});        // one unit >= 0x100: UCS-2
  b.Append(Var(u"BootOrder", kGuidA, {1}));
  const size_t h = b.Append(high);
  const size_t w = b.Append(wide);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  EXPECT_TRUE(s.Begin[h + 9] & NVAR_ASCII_NAME);
  EXPECT_FALSE(s.Begin[w + 9] & NVAR_ASCII_NAME);

  UINTN size = 0;
  EXPECT_NE(NvarFindInStore(u"BootOrder", &kGuidA, &s, &size), nullptr);
  EXPECT_EQ(NvarFindInStore(u"bootorder", &kGuidA, &s, nullptr), nullptr);
  EXPECT_EQ(NvarFindInStore(u"BootOrde", &kGuidA, &s, nullptr), nullptr);
  EXPECT_EQ(NvarFindInStore(u"BootOrderX", &kGuidA, &s, nullptr), nullptr);
  EXPECT_EQ(NvarFindInStore(u"BootOrder", &kGuidB, &s, nullptr), nullptr);
  EXPECT_EQ(Offset(s, NvarFindInStore(u"Caf\u00E9\u00FF", &kGuidA, &s, &size)), h);
  // The size returned is that of the stored name in bytes, terminator included: 5 + 1 one-byte
  // units here, and (5 + 1) * 2 = 12 for the UCS-2 name below.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(Offset(s, NvarFindInStore(u"\u0100wide", &kGuidA, &s, &size)), w);
  EXPECT_EQ(size, 12u);
}

TEST(StoreMatch, UnterminatedNameNeverMatches) {
  ImageBuilder b(1024);
  RecordPlan raw = Var(u"", kGuidA, {});
  // The three letters equal the name searched for, so a comparison that ignored the missing
  // terminator would report a match.
  raw.RawName = std::vector<uint8_t>{'A', 'B', 'C'};  // no terminator in the record
  raw.Name_Form = fixture::NameForm::Ascii;
  b.Append(raw);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  EXPECT_EQ(NvarFindInStore(u"ABC", &kGuidA, &s, nullptr), nullptr);
}

TEST(StoreMatch, SameVariableNeedsSameVolatilityAndNameForm) {
  ImageBuilder b(1024);
  b.Append(Var(u"Same", kGuidA, {1}));
  RecordPlan ucs = Var(u"Same", kGuidA, {1});
  ucs.Name_Form = fixture::NameForm::Ucs2;
  ImageBuilder u(1024);
  u.Append(ucs);
  RecordPlan inl = Var(u"Same", kGuidA, {1});
  inl.Guid_Form = GuidForm::Inline;
  ImageBuilder i(1024);
  i.Append(inl);
  StoreEnv env;
  NvarStore& nv = env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  NvarStore& vol = env.AddStore(b.Bytes(), 0);
  NvarStore& nvUcs = env.AddStore(u.Bytes(), STORE_NON_VOLATILE);
  NvarStore& nvInline = env.AddStore(i.Bytes(), STORE_DEFAULTS_FLAGS);
  // How the GUID is stored does not matter: an indexed and an inline GUID with the same value name
  // the same variable. The defaults store has to compare as non-volatile for this to hold.
  EXPECT_TRUE(NvarSameVariable(nv.First, &nv, nvInline.First, &nvInline));
  // Both stores hold identical bytes; the store flags alone make the difference.
  EXPECT_FALSE(NvarSameVariable(nv.First, &nv, vol.First, &vol));
  EXPECT_FALSE(NvarSameVariable(nv.First, &nv, nvUcs.First, &nvUcs));
}

TEST(StoreGuidTable, IndexOutsideSmallImageIsUnreadable) {
  // A 64-byte image has room for four entries; index 200 lies in front of it.
  ImageBuilder b(64);
  RecordPlan r = Var(u"G", kGuidA, {1});
  r.GuidIndex = 200;
  b.Append(r);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  EXPECT_EQ(NvarFindInStore(u"G", &kGuidA, &s, nullptr), nullptr);
  // The count comes from the index in the record, 200 + 1, whether or not that entry can be read.
  // Entry 200 would start 201 * 16 = 3216 bytes before the end of a 64-byte image, so the lookup
  // must fail without reading it.
  EXPECT_EQ(s.GuidCount, 201);
}

}  // namespace
}  // namespace nvar::test
