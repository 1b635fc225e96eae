// Variables from HOBs: the "KovPeiVarStr" collection and its limits, and
// the HobVariableStore walk in both record forms.
#include <gtest/gtest.h>

#include "host/platform/hob_guids.h"
#include "host/platform/hob_variable_store_builder.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"
#include "tests/smm/store_images.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;
using fixture::kGuidB;
using host::HobStoreForm;
using host::HobStoreRecord;
using host::HobVariableStoreBuilder;

const EFI_GUID& kKov = host::kPeiVariableStoreVendorGuid;
constexpr size_t kLimit = 0xC000;

// Reads the whole collection as one value: a two-byte record count followed by the packed records.
// The tests check both the count and the total length.
std::vector<uint8_t> Collected(SmmEnv& Env, EFI_STATUS* Status = nullptr) {
  return Env.Get(u"KovPeiVarStr", kKov, Status);
}

// Bytes of one PEI record as collected: Size, vendor, name with terminator, extra.
size_t RecordLength(const std::u16string& Name, size_t Extra) {
  // 18 is the two-byte Size plus the 16-byte vendor GUID, and each character takes two bytes. For
  // u"Mem" with 2 extra bytes this gives 18 + 8 + 2 = 28.
  return 18 + 2 * (Name.size() + 1) + Extra;
}

TEST(PeiVariables, FirstRecordOfANameWins) {
  SmmEnv env;
  env.platform.Hobs().AddPeiVariableHob(kGuidA, u"Mem", {1, 1});
  env.platform.Hobs().AddPeiVariableHob(kGuidA, u"Mem", {2, 2, 2});
  // The same name under another vendor is a different variable, so this record is kept and the
  // count reaches 2.
  env.platform.Hobs().AddPeiVariableHob(kGuidB, u"Mem", {3});
  env.BootOk();
  const std::vector<uint8_t> value = Collected(env);
  ASSERT_GE(value.size(), 2u);
  EXPECT_EQ(value[0] | (value[1] << 8), 2);  // the second "Mem" of kGuidA is left out
  // The expected length is 2 + 28 + 27 = 57 bytes. A third record would add its own 29.
  EXPECT_EQ(value.size(), 2 + RecordLength(u"Mem", 2) + RecordLength(u"Mem", 1));
  // The offset skips the count (2), Size and vendor (18) and "Mem" with its terminator (8). A 2
  // here would mean that the later duplicate had won.
  EXPECT_EQ(value[2 + 18 + 8], 1);  // the first record's extra bytes
}

// A memory-only boot whose store already holds "KovPeiVarStr" = {0xEE}.
host::HostPlatformOptions WithOldCollection() {
  host::HostPlatformOptions options;
  // The old value is a single byte, so it cannot be confused with a new collection, which has at
  // least its two-byte count.
  options.Peer.NvImage = PlainStore(0x30000, {fixture::Var(u"KovPeiVarStr", kKov, {0xEE})});
  return options;
}

TEST(PeiVariables, ExactlyTheLimitIsStoredOneByteMoreDropsTheCollection) {
  for (size_t over : {0u, 1u}) {
    SCOPED_TRACE(over);
    SmmEnv env(WithOldCollection());
    // Two records that fill 0xC000 bytes with the count (plus `over`).
    const size_t first = 0x6000;
    // With over = 0 this is 49152 - 2 - 24576 - 22 = 24552 extra bytes, and count and records
    // together fill exactly 0xC000 bytes. With over = 1 the total is one byte past the limit.
    const size_t secondExtra = kLimit - 2 - first - RecordLength(u"B", 0) + over;
    env.platform.Hobs().AddPeiVariableHob(
        kGuidA, u"A", std::vector<uint8_t>(first - RecordLength(u"A", 0), 0x5A));
    env.platform.Hobs().AddPeiVariableHob(kGuidA, u"B", std::vector<uint8_t>(secondExtra, 0x6B));
    env.BootOk();
    const std::vector<uint8_t> value = Collected(env);
    if (over == 0) {
      EXPECT_EQ(value.size(), kLimit);
    } else {
      // Nothing is cut short to fit. The collection is given up as a whole and the value from the
      // earlier boot stays.
      EXPECT_EQ(value, Bytes({0xEE}));
    }
  }
}

TEST(PeiVariables, WithoutAnyRecordTheOldValueStays) {
  SmmEnv env(WithOldCollection());
  env.BootOk();
  // An empty collection is not written, since a stored count of 0 would have replaced the old
  // value.
  EXPECT_EQ(Collected(env), Bytes({0xEE}));
}

TEST(PeiVariables, ARecordLongerThanItsHobIsPassedOver) {
  SmmEnv env;
  // The last argument makes the record state a length of 0x400 bytes, far more than one extra byte
  // and a short name take up.
  env.platform.Hobs().AddPeiVariableHob(kGuidA, u"Long", {1}, UINT16{0x400});
  env.platform.Hobs().AddPeiVariableHob(kGuidA, u"Fine", {2});
  env.BootOk();
  const std::vector<uint8_t> value = Collected(env);
  ASSERT_GE(value.size(), 2u);
  // Only the bad record is lost. The collection goes on to the next HOB, so "Fine" is still
  // counted.
  EXPECT_EQ(value[0], 1);
  EXPECT_EQ(value.size(), 2 + RecordLength(u"Fine", 1));
}

// The builder supplies both the HOB's GUID and its contents, so the name always belongs to the
// form that was built.
void AddStore(SmmEnv& Env, const HobVariableStoreBuilder& Builder) {
  Env.platform.Hobs().AddGuidHob(Builder.HobName(), Builder.Build());
}

TEST(HobVariableStore, AppliesMarkedRecordsInBothForms) {
  for (HobStoreForm form : {HobStoreForm::Authenticated, HobStoreForm::Plain}) {
    SCOPED_TRACE(form == HobStoreForm::Authenticated ? "authenticated" : "plain");
    SmmEnv env;
    HobVariableStoreBuilder store(form);
    store.Add({u"One", kGuidA, kNvBs, {1, 1, 1}});
    // The marker is valid, but the state 0x3E keeps the record from being applied. It sits in the
    // middle so that "Three" shows the walk going on past it.
    store.Add({u"Skipped", kGuidA, kNvBs, {2}, 0x55AA, 0x3E});
    store.Add({u"Three", kGuidB, kBs, {3, 3}});
    AddStore(env, store);
    env.BootOk();
    EFI_STATUS status;
    EXPECT_EQ(env.Get(u"One", kGuidA), Bytes({1, 1, 1}));
    env.Get(u"Skipped", kGuidA, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(env.Get(u"Three", kGuidB), Bytes({3, 3}));
  }
}

TEST(HobVariableStore, AForeignMarkerEndsTheWalk) {
  SmmEnv env;
  HobVariableStoreBuilder store(HobStoreForm::Plain);
  store.Add({u"Before", kGuidA, kNvBs, {1}});
  // Unlike a record with an unsuitable state, one with a wrong marker is not stepped over: the
  // walk ends, and what was applied before it stays.
  store.Add({u"Stop", kGuidA, kNvBs, {2}, 0x1234});
  store.Add({u"After", kGuidA, kNvBs, {3}});
  AddStore(env, store);
  env.BootOk();
  EFI_STATUS status;
  EXPECT_EQ(env.Get(u"Before", kGuidA), Bytes({1}));
  env.Get(u"After", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST(HobVariableStore, AnUnusableHeaderSetsNothing) {
  // Each variant spoils one header field, the state, the format or the signature. The record
  // itself is sound, so the header alone keeps it from being set.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    SmmEnv env;
    HobVariableStoreBuilder store(HobStoreForm::Authenticated);
    if (variant == 0) store.State(0xFF);
    if (variant == 1) store.Format(0x5B);
    if (variant == 2) store.Signature(kGuidA);
    store.Add({u"One", kGuidA, kNvBs, {1}});
    AddStore(env, store);
    env.BootOk();
    EFI_STATUS status;
    env.Get(u"One", kGuidA, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND);
  }
}

TEST(HobVariableStore, OnlyTheAuthenticatedStoreIsAppliedWhenBothExist) {
  SmmEnv env;
  HobVariableStoreBuilder plain(HobStoreForm::Plain);
  plain.Add({u"FromPlain", kGuidA, kNvBs, {1}});
  HobVariableStoreBuilder auth(HobStoreForm::Authenticated);
  auth.Add({u"FromAuth", kGuidA, kNvBs, {2}});
  // The plain store is added first and still loses, so the choice does not follow the order of the
  // HOBs.
  AddStore(env, plain);
  AddStore(env, auth);
  env.BootOk();
  EFI_STATUS status;
  EXPECT_EQ(env.Get(u"FromAuth", kGuidA), Bytes({2}));
  env.Get(u"FromPlain", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST(HobVariableStore, ARecordPassingTheHobEndStopsTheWalk) {
  SmmEnv env;
  HobVariableStoreBuilder store(HobStoreForm::Plain);
  store.Add({u"Fine", kGuidA, kNvBs, {1}});
  HobStoreRecord huge{u"Huge", kGuidA, kNvBs, {2}};
  // The data size of 0x100000 is below the 0x200000 that the header claims. The header's size
  // alone would let the record through, so the real end of the HOB has to be checked.
  huge.DataSizeOverride = 0x100000;
  store.Add(huge);
  store.SizeOverride(0x200000);  // the header claims more than the HOB holds
  AddStore(env, store);
  env.BootOk();
  EFI_STATUS status;
  EXPECT_EQ(env.Get(u"Fine", kGuidA), Bytes({1}));
  env.Get(u"Huge", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST(HobVariableStore, ErasedRecordsAreSteppedOver) {
  SmmEnv env;
  // An erased record has no name or data: its successor starts at the end of its head.
  HobVariableStoreBuilder manual(HobStoreForm::Authenticated);
  // 60 bytes is the length of one record head in the authenticated form. Its size fields read as
  // all ones, which must count as no name and no data; taken literally they would carry the walk
  // out of the HOB.
  std::vector<uint8_t> head(60, 0xFF);
  // The two bytes form the marker 0x55AA in little-endian order. Without it the walk would end
  // here, as it does at a foreign marker.
  head[0] = 0xAA;
  head[1] = 0x55;
  manual.AddRaw(head);
  manual.Add({u"Next", kGuidB, kNvBs, {4}});
  AddStore(env, manual);
  env.BootOk();
  EXPECT_EQ(env.Get(u"Next", kGuidB), Bytes({4}));
}

}  // namespace
}  // namespace nvar::test
