// QueryVariableInfo keeps its last measurement of each store while the
// store has not changed. Under random sequences of every kind of change
// (creates, updates, appends and deletions in both stores, writes that
// fail part-way on the flash part, writes that reclaim and switch areas,
// re-synchronisation with an erased part, reboots), every answer must be
// the one a fresh measurement of the store gives at that moment: the
// status, the three figures and the enumeration position left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvar/variable_attributes.h"
#include "store/store_ops.h"
#include "tests/fixture/image_builder.h"
#include "tests/write/flash_store_env.h"
#include "write/measured_stores.h"
#include "write/query_variable_info.h"
#include "write/reclaimed_size.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/store_maintenance.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::Var;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
const EFI_GUID kVendors[] = {fixture::kGuidA, fixture::kGuidB, fixture::kGuidC};

std::u16string NameNumber(unsigned N) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%s%03u", N % 3 == 0 ? "Boot" : "PlatformData", N);
  return std::u16string(buf, buf + std::strlen(buf));
}

struct Answer {
  EFI_STATUS Status;
  UINT64 Maximum, Remaining, Largest;
  NvarRecord* LastReturned;
  bool operator==(const Answer&) const = default;
};

Answer Query(DriverState& Driver, uint32_t Attributes, NvarStore& Store) {
  Answer a{};
  a.Status = QueryVariableInfo(Driver, Attributes, &a.Maximum, &a.Remaining, &a.Largest);
  a.LastReturned = Store.LastReturned;
  return a;
}

// What QueryVariableInfo answers from a fresh measurement.
Answer Fresh(DriverState& Driver, NvarStore& Store) {
  Answer a{};
  ReclaimedSize size{};
  a.Status = MeasureReclaimedCopy(Driver, &Store, &size);
  a.LastReturned = Store.LastReturned;
  if (a.Status != EFI_SUCCESS) return a;
  const UINTN reserve = 16 * (size.GuidCount + 1);
  a.Maximum = Store.Size;
  a.Remaining = Store.Size >= size.Free + reserve ? Store.Size - size.Free - reserve : 0;
  const UINT64 largest = a.Remaining < kMaxRecordSpace ? a.Remaining : kMaxRecordSpace;
  a.Largest = largest > kQueryHeaderAllowance ? largest - kQueryHeaderAllowance : 0;
  return a;
}

// Asks twice (the second answer comes from the kept measurement) and
// compares both with a fresh measurement, the enumeration position
// scrambled before each so that restoring it is checked too.
void ExpectFreshAnswers(FlashStoreEnv& Env, std::mt19937& Random) {
  DriverState& driver = Env.Driver();
  for (const bool nonVolatile : {true, false}) {
    SCOPED_TRACE(nonVolatile ? "non-volatile" : "volatile");
    NvarStore& store = nonVolatile ? *driver.Stores->Nv : *driver.Stores->Volatile;
    const uint32_t attributes = nonVolatile ? kNvBs : kBs;
    NvarRecord* scrambled = Random() % 2 ? NvarFirstVariable(&store) : nullptr;
    store.LastReturned = scrambled;
    const Answer first = Query(driver, attributes, store);
    store.LastReturned = scrambled;
    const Answer kept = Query(driver, attributes, store);
    store.LastReturned = scrambled;
    const Answer fresh = Fresh(driver, store);
    EXPECT_EQ(first, fresh);
    EXPECT_EQ(kept, fresh);
    EXPECT_EQ(driver.ScratchInUse, 0);
  }
}

Bytes Records(size_t AreaSize, unsigned Count) {
  ImageBuilder b(AreaSize, kStoreRecordsOffset);
  for (unsigned i = 0; i < Count; ++i) {
    b.Append(Var(NameNumber(i), kVendors[i % 3], std::vector<uint8_t>(1 + i % 30, uint8_t(i))));
  }
  return StoreArea(b);
}

// The stores of these tests: a 16 KiB area (VolatileSize as given).
FlashStoreOptions SmallStore(size_t VolatileSize = FlashStoreOptions{}.VolatileSize) {
  FlashStoreOptions options;
  options.AreaSize = 16 * 1024;
  options.VolatileSize = VolatileSize;
  return options;
}

// Boots Env over Count variables in the main area.
EFI_STATUS BootOver(FlashStoreEnv& Env, const FlashStoreOptions& Options, unsigned Count) {
  Env.PlaceMain(Records(Options.AreaSize, Count));
  return Env.Boot();
}

void RunSequence(uint32_t Seed, unsigned Steps) {
  const FlashStoreOptions options = SmallStore(8 * 1024);
  FlashStoreEnv env(options);
  ASSERT_EQ(BootOver(env, options, 40), EFI_SUCCESS);
  std::mt19937 random(Seed);
  unsigned reclaims = 0, failed = 0, resyncs = 0, reboots = 0;
  for (unsigned step = 0; step < Steps; ++step) {
    SCOPED_TRACE(step);
    const unsigned op = random() % 40;
    const unsigned n = random() % 80;
    const uint32_t attributes = n % 5 == 0 ? kBs : kNvBs;
    const std::vector<uint8_t> data(random() % 600, uint8_t(step));
    const UINT8* nvFree = env.Nv().Free;
    if (op == 0) {
      ASSERT_EQ(env.Boot(), EFI_SUCCESS);
      ++reboots;
    } else if (op == 1) {
      // The part lost its content: re-synchronisation formats it and
      // writes the store from memory again.
      env.flash.Place(0, Bytes(2 * options.AreaSize, 0xFF));
      EXPECT_EQ(ResyncStore(env.Driver(), &env.Nv()), STORE_FORMATTED);
      ++resyncs;
    } else {
      // A write that fails part-way leaves what landed on the part.
      if (op < 6) {
        env.flash.FailNthWrite(1 + random() % 3, random() % 8);
        ++failed;
      }
      uint32_t how = attributes;
      std::vector<uint8_t> value = data;
      if (op % 4 == 1) value.clear();                     // a deletion
      if (op % 4 == 2) how |= EFI_VARIABLE_APPEND_WRITE;  // an append
      env.Set(NameNumber(n), kVendors[n % 3], how, value);
      env.flash.FailNthWrite(0, 0);
      if (env.Nv().Free < nvFree) ++reclaims;
    }
    ExpectFreshAnswers(env, random);
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(reclaims, 0u);
  EXPECT_GT(failed, 0u);
  EXPECT_GT(resyncs, 0u);
  EXPECT_GT(reboots, 0u);
}

TEST(QueryKept, AnswersAreThoseOfAFreshMeasurementAfterEveryKindOfChange) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    RunSequence(seed, 600);
    if (HasFailure()) return;
  }
}

// A store changed where its descriptor does not show it (the same Free, a
// record's flags cleared in place) is measured afresh: the count of backend
// operations has moved.
TEST(QueryKept, DeletionInPlaceIsSeen) {
  const FlashStoreOptions options = SmallStore();
  FlashStoreEnv env(options);
  ASSERT_EQ(BootOver(env, options, 10), EFI_SUCCESS);
  std::mt19937 random(5);
  ExpectFreshAnswers(env, random);
  UINT64 before[3] = {};
  ASSERT_EQ(QueryVariableInfo(env.Driver(), kNvBs, &before[0], &before[1], &before[2]),
            EFI_SUCCESS);
  ASSERT_EQ(env.Set(NameNumber(4), kVendors[4 % 3], kNvBs, {}), EFI_SUCCESS);
  UINT64 after[3] = {};
  ASSERT_EQ(QueryVariableInfo(env.Driver(), kNvBs, &after[0], &after[1], &after[2]), EFI_SUCCESS);
  EXPECT_GT(after[1], before[1]);  // the deleted variable's space is counted free
  ExpectFreshAnswers(env, random);
}

// A measurement that passes over every record (no name ends inside its
// record) leaves the enumeration position where it was; so does its kept
// answer, wherever the position has gone since.
TEST(QueryKept, PositionLeftAloneWhenEveryNameIsPassedOver) {
  const FlashStoreOptions options = SmallStore();
  FlashStoreEnv env(options);
  ImageBuilder b(options.AreaSize, kStoreRecordsOffset);
  for (int i = 0; i < 3; ++i) {
    fixture::RecordPlan r = Var(u"", kVendors[0], {1, 2, 3});
    r.RawName = std::vector<uint8_t>{'N', 'o', 'E', 'n', 'd'};
    b.Append(r);
  }
  env.PlaceMain(StoreArea(b));
  ASSERT_EQ(env.Boot(), EFI_SUCCESS);
  std::mt19937 random(9);
  for (int i = 0; i < 4; ++i) ExpectFreshAnswers(env, random);
  NvarStore& nv = env.Nv();
  NvarRecord* first = NvarFirstVariable(&nv);
  ASSERT_NE(first, nullptr);
  for (NvarRecord* position : {first, static_cast<NvarRecord*>(nullptr), first}) {
    nv.LastReturned = position;
    UINT64 m = 0, r = 0, l = 0;
    ASSERT_EQ(QueryVariableInfo(env.Driver(), kNvBs, &m, &r, &l), EFI_SUCCESS);
    EXPECT_EQ(nv.LastReturned, position);
  }
}

// A busy ScratchPool is never answered from a kept measurement: the
// measurement's own status (no slice) is the answer.
TEST(QueryKept, BusyScratchPoolMeasuresAfresh) {
  const FlashStoreOptions options = SmallStore();
  FlashStoreEnv env(options);
  ASSERT_EQ(BootOver(env, options, 10), EFI_SUCCESS);
  UINT64 m = 0, r = 0, l = 0;
  ASSERT_EQ(QueryVariableInfo(env.Driver(), kNvBs, &m, &r, &l), EFI_SUCCESS);
  UINT8* held = ScratchAcquire(env.Driver(), 1);
  EXPECT_EQ(QueryVariableInfo(env.Driver(), kNvBs, &m, &r, &l), EFI_OUT_OF_RESOURCES);
  ScratchRelease(env.Driver(), held);
  EXPECT_EQ(QueryVariableInfo(env.Driver(), kNvBs, &m, &r, &l), EFI_SUCCESS);
}

}  // namespace
}  // namespace nvar::test
