// Record format: validity, checksum, data location, attributes, auth info.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nvar/variable_attributes.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::RecordPlan;
using fixture::Var;

NvarRecord* RecordAt(NvarStore& s, size_t offset) {
  return reinterpret_cast<NvarRecord*>(s.Begin + offset);
}

// One record at offset 0 of a 256-byte image, checked with Free at the
// image end (as while opening).
bool ValidAlone(const RecordPlan& plan) {
  ImageBuilder b(256);
  b.Append(plan);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_NON_VOLATILE, /*Scan=*/false);
  s.Free = s.Begin + s.Size;
  return NvarIsValid(RecordAt(s, 0), &s);
}

TEST(RecordValidity, TableOfHeaderRules) {
  struct Case {
    const char* rule;
    RecordPlan plan;
    bool valid;
  };
  RecordPlan base = Var(u"Boot0000", kGuidA, {1, 2, 3});
  auto with = [&](auto change) {
    RecordPlan s = base;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"an intact record is valid", base, true},
      {"signature still erased: interrupted write",
       with([](RecordPlan& s) { s.EraseSignature = true; }), false},
      {"flags 0xFF is never a record", with([](RecordPlan& s) { s.FlagsOverride = 0xFF; }), false},
      {"size 10 is too small", with([](RecordPlan& s) { s.SizeOverride = 10; }), false},
      {"size 11 is the smallest valid", with([](RecordPlan& s) { s.SizeOverride = 11; }), true},
      {"size 0xFFFF is invalid", with([](RecordPlan& s) { s.SizeOverride = 0xFFFF; }), false},
      {"size past the bound", with([](RecordPlan& s) { s.SizeOverride = 257; }), false},
      {"size exactly to the bound", with([](RecordPlan& s) { s.SizeOverride = 256; }), true},
      {"next inside the record", with([](RecordPlan& s) { s.NextOverride = 5; }), false},
      // What a link cut short while being programmed looks like: the record
      // stays, its chain ends there.
      {"next past the bound", with([](RecordPlan& s) { s.NextOverride = 257; }), true},
      {"next exactly at the bound", with([](RecordPlan& s) { s.NextOverride = 256; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(ValidAlone(c.plan), c.valid);
  }
}

TEST(RecordValidity, NextEqualToSizeIsValidOneLessIsNot) {
  ImageBuilder b(256);
  const size_t first = b.Append(Var(u"A", kGuidA, {1}));
  const size_t update = b.Append(fixture::Update({2}));
  b.Link(first, update);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  NvarRecord* r = RecordAt(s, first);
  EXPECT_TRUE(NvarIsValid(r, &s));
  env.Image(0)[first + 6] = static_cast<uint8_t>(update - first - 1);
  EXPECT_FALSE(NvarIsValid(r, &s));
}

TEST(RecordValidity, ErasedAreaAndShortTailAreNotRecords) {
  std::vector<uint8_t> erased(64, 0xFF);
  StoreEnv env;
  NvarStore& s = env.AddStore(erased, 0, false);
  s.Free = s.Begin + s.Size;
  EXPECT_FALSE(NvarIsValid(RecordAt(s, 0), &s));
  // Nine bytes before the image end cannot hold a header; nothing is read.
  EXPECT_FALSE(NvarIsValid(RecordAt(s, 55), &s));
  EXPECT_FALSE(NvarIsValid(RecordAt(s, 64), &s));
}

TEST(RecordChecksum, LiveRecordMustSumToZeroDeletedIsExempt) {
  fixture::ExtensionPlan good;
  good.Checksum = true;
  fixture::ExtensionPlan bad = good;
  bad.CorruptChecksum = true;

  RecordPlan ok = Var(u"Sum", kGuidA, {9, 8, 7});
  ok.Extension = good;
  RecordPlan spoiled = ok;
  spoiled.Extension = bad;
  RecordPlan deleted = spoiled;
  deleted.Live = false;

  EXPECT_TRUE(ValidAlone(ok));
  EXPECT_FALSE(ValidAlone(spoiled));
  EXPECT_TRUE(ValidAlone(deleted));

  // Every covered byte matters: flip each one of the good record in turn.
  ImageBuilder b(256);
  b.Append(ok);
  const size_t size = b.Bytes()[4] | (b.Bytes()[5] << 8);
  // Flags and the body up to the size word; the Size and extension-size
  // fields also move the trailer, so they are not flipped here.
  for (size_t i = 9; i + 2 < size; ++i) {
    SCOPED_TRACE(i);
    ImageBuilder flipped = b;
    flipped.FlipByte(i, 0x40);  // keeps the checksum bit of the trailer set
    StoreEnv env;
    NvarStore& s = env.AddStore(flipped.Bytes(), 0, false);
    s.Free = s.Begin + s.Size;
    EXPECT_NE(NvarChecksum(RecordAt(s, 0)), 0) << "byte " << i;
  }
}

TEST(RecordExtension, MalformedExtensionSizeMakesRecordInvalid) {
  struct Case {
    const char* what;
    uint16_t size;
    bool valid;
  };
  const Case cases[] = {
      {"below the 3-byte minimum", 2, false},
      {"zero", 0, false},
      {"reaching into the header", 0xFFF0, false},
      {"exactly to the header's end", 0, true},  // filled in below
  };
  RecordPlan plan = Var(u"Ext", kGuidA, {1, 2, 3, 4});
  plan.Extension = fixture::ExtensionPlan{};
  ImageBuilder probe(256);
  probe.Append(plan);
  const uint16_t recordSize = probe.Bytes()[4] | (probe.Bytes()[5] << 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordPlan s = plan;
    s.Extension->SizeOverride = c.valid ? recordSize - 10 : c.size;
    EXPECT_EQ(ValidAlone(s), c.valid);
  }
}

TEST(RecordData, NewestDataFirstAttributes) {
  ImageBuilder b(512);
  RecordPlan first = Var(u"Lang", kGuidA, {1});
  first.Runtime = true;
  const size_t r0 = b.Append(first);
  const size_t r1 = b.Append(fixture::Update({2, 2}));
  const size_t r2 = b.Append(fixture::Update({3, 3, 3}));
  b.Link(r0, r1);
  b.Link(r1, r2);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  UINTN nameSize = 0;
  NvarRecord* head = NvarFindInStore(u"Lang", &kGuidA, &s, &nameSize);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(nameSize, 5u);  // ASCII form: 4 characters and a 0 byte
  UINTN size = 0;
  const UINT8* data = NvarDataOf(head, nameSize, &s, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), Bytes({3, 3, 3}));
  UINT32 attributes = 0;
  EXPECT_EQ(NvarAttributes(head, &s, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                            EFI_VARIABLE_RUNTIME_ACCESS);
  // A data-only record has no attributes of its own.
  EXPECT_EQ(NvarAttributes(RecordAt(s, r1), &s, &attributes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvarAttributes(nullptr, &s, &attributes), EFI_INVALID_PARAMETER);
}

TEST(RecordData, AttributeBitsFromFlagsAndExtension) {
  const uint8_t time[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  RecordPlan hw = Var(u"HwErrRec0001", kGuidA, {0});
  hw.HwErrorRecord = true;
  RecordPlan timed = Var(u"db", kGuidA, {0});
  timed.Authenticated = true;
  timed.Extension = fixture::TimeAuthExtension(time, digest);
  RecordPlan counted = Var(u"cnt", kGuidA, {0});
  counted.Authenticated = true;
  counted.Extension = fixture::ExtensionPlan{};
  counted.Extension->Flags = 0x10;

  struct Case {
    const char* what;
    RecordPlan plan;
    uint8_t storeFlags;
    uint32_t attributes;
  };
  const Case cases[] = {
      {"volatile store: boot-service access only", Var(u"V", kGuidA, {1}), 0,
       EFI_VARIABLE_BOOTSERVICE_ACCESS},
      {"hardware error record", hw, STORE_NON_VOLATILE, 0x1 | 0x2 | 0x8},
      {"time-based authenticated", timed, STORE_NON_VOLATILE, 0x1 | 0x2 | 0x20},
      {"count-based authenticated", counted, STORE_NON_VOLATILE, 0x1 | 0x2 | 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuilder b(256);
    b.Append(c.plan);
    StoreEnv env;
    NvarStore& s = env.AddStore(b.Bytes(), c.storeFlags);
    UINT32 attributes = 0;
    ASSERT_EQ(NvarAttributes(RecordAt(s, 0), &s, &attributes), EFI_SUCCESS);
    EXPECT_EQ(attributes, c.attributes);
  }
}

TEST(RecordAuthInfo, DigestFromFirstTimeFromNewest) {
  const uint8_t t1[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t t2[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i);
  ImageBuilder b(512);
  RecordPlan first = Var(u"KEK", kGuidA, {0xAA});
  first.Authenticated = true;
  first.Extension = fixture::TimeAuthExtension(t1, digest);
  RecordPlan update = fixture::Update({0xBB});
  update.Authenticated = true;
  update.Extension = fixture::TimeUpdateExtension(t2);
  const size_t r0 = b.Append(first);
  const size_t r1 = b.Append(update);
  b.Link(r0, r1);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  AuthInfo info{};
  NvarReadAuthInfo(RecordAt(s, r0), &s, &info);
  EXPECT_EQ(info.Flags, 0x21);
  EXPECT_EQ(0, memcmp(info.TimeValue, t2, 8));
  EXPECT_EQ(0, memcmp(info.KeyDigest, digest, 32));
  // The data of the update excludes its 11-byte trailer.
  UINTN size = 0;
  const UINT8* data = NvarDataOf(RecordAt(s, r0), 4, &s, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(data[0], 0xBB);
}

TEST(RecordAuthInfo, PlainVariableGivesOnlyTheVolatilityBit) {
  ImageBuilder b(256);
  b.Append(Var(u"Plain", kGuidA, {1}));
  StoreEnv env;
  NvarStore& nv = env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  NvarStore& vol = env.AddStore(b.Bytes(), 0);
  AuthInfo info{};
  NvarReadAuthInfo(nv.First, &nv, &info);
  EXPECT_EQ(info.Flags, AUTH_INFO_NON_VOLATILE);
  AuthInfo none{};
  NvarReadAuthInfo(vol.First, &vol, &none);
  EXPECT_EQ(none.Flags, 0);
}

TEST(RecordData, ExtensionLargerThanDataCannotBeLocated) {
  // The trailer's size word claims more than the bytes behind the name: the
  // record is valid (the trailer stays inside the record) but its data
  // cannot be placed, so the reader reports it as unreadable.
  RecordPlan plan = Var(u"LongName", kGuidA, {1});
  plan.Extension = fixture::ExtensionPlan{};
  ImageBuilder probe(256);
  probe.Append(plan);
  const uint16_t recordSize = probe.Bytes()[4] | (probe.Bytes()[5] << 8);
  // The trailer then starts on the name's first byte 'L' (0x4C), which
  // carries no checksum bit.
  plan.Extension->SizeOverride = static_cast<uint16_t>(recordSize - 11);
  ImageBuilder b(256);
  b.Append(plan);
  StoreEnv env;
  NvarStore& s = env.AddStore(b.Bytes(), 0);
  ASSERT_TRUE(NvarIsValid(RecordAt(s, 0), &s));
  UINTN size = 0;
  EXPECT_EQ(NvarDataOf(RecordAt(s, 0), 9, &s, &size), nullptr);
}

// A name is measured up to its first zero unit inside the record, in the
// record's form, and not at all when the record ends first: at every name
// length and every position of the record's end, in both forms, against a
// unit-by-unit reading of the record's bytes.
TEST(RecordName, MeasuredUpToTheFirstZeroUnitInsideTheRecord) {
  std::mt19937 random(5);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const bool ascii = round % 2 == 0;
    // Name bytes then data, zero bytes sprinkled at random (none at all in
    // a quarter of the rounds); the record ends wherever the bytes end.
    std::vector<uint8_t> bytes(random() % 48);
    const unsigned zeroOneIn = round % 4 == 0 ? 0 : 2 + random() % 20;
    for (uint8_t& b : bytes) {
      b = static_cast<uint8_t>(1 + random() % 255);
      if (zeroOneIn != 0 && random() % zeroOneIn == 0) b = 0;
    }
    RecordPlan plan = Var(u"", kGuidA, {});
    plan.Name_Form = ascii ? fixture::NameForm::Ascii : fixture::NameForm::Ucs2;
    plan.RawName = bytes;
    ImageBuilder b(256);
    b.Append(plan);
    StoreEnv env;
    NvarStore& s = env.AddStore(b.Bytes(), STORE_NON_VOLATILE, /*Scan=*/false);
    const size_t unit = ascii ? 1 : 2;
    bool expected = false;
    size_t characters = 0;
    for (size_t at = 0; at + unit <= bytes.size(); at += unit) {
      if (bytes[at] == 0 && (ascii || bytes[at + 1] == 0)) {
        expected = true;
        characters = at / unit;
        break;
      }
    }
    UINTN measured = 0;
    UINTN nameSize = 0;
    ASSERT_EQ(NvarMeasureName(RecordAt(s, 0), &measured, &nameSize), expected);
    if (expected) {
      EXPECT_EQ(measured, characters);
      EXPECT_EQ(nameSize, (characters + 1) * unit);
    }
  }
}

}  // namespace
}  // namespace nvar::test
