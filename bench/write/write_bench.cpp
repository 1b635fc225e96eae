// Writing-path benchmarks on a flash-backed non-volatile store of 256 KiB
// with a backup area (simulated NOR part): creating, updating and deleting
// a variable, a reclaim-and-write of a full store, and QueryVariableInfo on
// stores of 100, 1,000 and 5,000 variables and on a full store (repeated,
// and the first query after a change of the store). Each
// service has its floor beside it on the same store: one memcpy of the
// whole store (page-aligned buffers) for a reclaim, one walk over the
// store's variables for QueryVariableInfo.
//
// Stores are laid out with the test fixture's byte-level builder and opened
// as start-up opens them (FlashStoreEnv). When a store fills up during a
// benchmark it is put back to its initial content with the timer paused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_store_sizes.h"
#include "bench/bench_vendors.h"
#include "nvar/variable_attributes.h"
#include "store/store_ops.h"
#include "tests/fixture/image_builder.h"
#include "tests/write/backend_flash_fixture.h"
#include "tests/write/flash_store_env.h"
#include "write/measured_stores.h"
#include "write/query_variable_info.h"

namespace nvar::bench {
namespace {

using fixture::ImageBuilder;
using fixture::Update;
using fixture::Var;
using test::Bytes;
using test::FlashStoreEnv;
using test::FlashStoreOptions;

constexpr size_t kStoreSize = 256 * 1024;
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Room left below which a benchmark puts the store back.
constexpr size_t kLowWater = 4096;

const EFI_GUID kVendors[] = {
    fixture::kGuidA, fixture::kGuidB, fixture::kGuidC,
    kPlatformVendor,
};

std::u16string Numbered(const char* Prefix, unsigned N) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%s%05u", Prefix, N);
  return std::u16string(buf, buf + std::strlen(buf));
}

FlashStoreOptions StoreOptions(size_t StoreSize = kStoreSize) {
  FlashStoreOptions o;
  o.AreaSize = StoreSize;
  o.Backup = true;
  o.VolatileSize = 16 * 1024;
  return o;
}

// Count variables of Size bytes over four vendors.
ImageBuilder Populated(unsigned Count, size_t Size, size_t StoreSize = kStoreSize) {
  ImageBuilder b(StoreSize, test::kStoreRecordsOffset);
  for (unsigned i = 0; i < Count; ++i) {
    b.Append(Var(Numbered("Var", i), kVendors[i % 4], test::Pattern(Size, static_cast<uint8_t>(i))));
  }
  return b;
}

// Count variables, then one variable updated with 1000-byte values until
// less than 2 KiB are left: most of the store is superseded data.
ImageBuilder Full(unsigned Count = 200, size_t StoreSize = kStoreSize) {
  ImageBuilder b = Populated(Count, 100, StoreSize);
  size_t newest = b.Append(Var(u"Filler", kVendors[0], test::Pattern(1000, 1)));
  for (uint8_t seed = 2;; ++seed) {
    const size_t reserve = 16 * (b.GuidCount() + 1) + 10;
    if (StoreSize - reserve - b.Cursor() < 2048) break;
    const size_t next = b.Append(Update(test::Pattern(1000, seed)));
    b.Link(newest, next);
    newest = next;
  }
  return b;
}

// A booted store over Records in the main area and a superseded copy in the
// backup area; Initial receives the whole part's content.
void Prepare(FlashStoreEnv& Env, const ImageBuilder& Records, Bytes* Initial,
             size_t StoreSize = kStoreSize) {
  Env.PlaceMain(test::StoreArea(Records));
  Env.PlaceBackup(test::StoreArea(ImageBuilder(StoreSize, test::kStoreRecordsOffset), 0xE0));
  *Initial = Env.Content();
  Env.Boot();
}

size_t Room(FlashStoreEnv& Env) {
  const NvarStore& nv = Env.Nv();
  return static_cast<size_t>(nv.Begin + nv.Size - nv.Free) - 16 * (nv.GuidCount + 1);
}

void Refill(benchmark::State& State, FlashStoreEnv& Env, const Bytes& Initial) {
  State.PauseTiming();
  Env.Restore(Initial);
  Env.Boot();
  State.ResumeTiming();
}

void BM_CreateVariable(benchmark::State& State) {
  FlashStoreEnv env(StoreOptions());
  Bytes initial;
  Prepare(env, Populated(100, 64), &initial);
  const Bytes data = test::Pattern(32, 7);
  unsigned n = 0;
  for (auto _ : State) {
    if (Room(env) < kLowWater) Refill(State, env, initial);
    const std::u16string name = Numbered("New", n++);
    if (env.Set(name, kVendors[n % 4], kNvBs, data) != EFI_SUCCESS) State.SkipWithError("create");
  }
}
BENCHMARK(BM_CreateVariable);

void BM_UpdateVariable(benchmark::State& State) {
  FlashStoreEnv env(StoreOptions());
  Bytes initial;
  Prepare(env, Populated(100, 64), &initial);
  const Bytes values[2] = {test::Pattern(64, 1), test::Pattern(64, 2)};
  unsigned n = 0;
  for (auto _ : State) {
    if (Room(env) < kLowWater) Refill(State, env, initial);
    if (env.Set(u"Var00050", kVendors[50 % 4], kNvBs, values[n++ & 1]) != EFI_SUCCESS) {
      State.SkipWithError("update");
    }
  }
}
BENCHMARK(BM_UpdateVariable);

// Deletes variables created beforehand in batches (timer paused).
void BM_DeleteVariable(benchmark::State& State) {
  FlashStoreEnv env(StoreOptions());
  Bytes initial;
  Prepare(env, Populated(100, 64), &initial);
  const Bytes data = test::Pattern(32, 7);
  std::vector<std::u16string> pending;
  unsigned n = 0;
  for (auto _ : State) {
    if (pending.empty()) {
      State.PauseTiming();
      env.Restore(initial);
      env.Boot();
      for (int i = 0; i < 1000; ++i) {
        pending.push_back(Numbered("Del", n++));
        env.Set(pending.back(), kVendors[0], kNvBs, data);
      }
      State.ResumeTiming();
    }
    if (env.Set(pending.back(), kVendors[0], 0, {}) != EFI_SUCCESS) State.SkipWithError("delete");
    pending.pop_back();
  }
}
BENCHMARK(BM_DeleteVariable);

// A 4 KiB write into a full store: compacted copy into the idle area,
// commit, area switch. Each iteration starts from the full store. With
// vars, the full store holds that many variables besides the superseded
// data (the growth series); without, 200 in 256 KiB.
void ReclaimLoop(benchmark::State& State, unsigned Count, size_t StoreSize) {
  FlashStoreEnv env(StoreOptions(StoreSize));
  Bytes initial;
  Prepare(env, Full(Count, StoreSize), &initial, StoreSize);
  const Bytes data = test::Pattern(4096, 9);
  for (auto _ : State) {
    Refill(State, env, initial);
    if (env.Set(u"Big", kVendors[1], kNvBs, data) != EFI_SUCCESS) State.SkipWithError("reclaim");
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * StoreSize);
}

void BM_ReclaimAndWriteFullStore(benchmark::State& State) { ReclaimLoop(State, 200, kStoreSize); }
BENCHMARK(BM_ReclaimAndWriteFullStore)->Unit(benchmark::kMicrosecond);

void BM_ReclaimAndWrite(benchmark::State& State) {
  const int64_t count = State.range(0);
  ReclaimLoop(State, static_cast<unsigned>(count), StoreAreaFor(count));
}
BENCHMARK(BM_ReclaimAndWrite)->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

// Repeated queries of an unchanged store answer from the kept measurement;
// AfterChange drops it before every query, as any change of a store does,
// so each query measures the store: the cost of the first query after a
// write.
void QueryLoop(benchmark::State& State, const ImageBuilder& Records, size_t StoreSize,
               bool AfterChange = false) {
  FlashStoreEnv env(StoreOptions(StoreSize));
  Bytes initial;
  Prepare(env, Records, &initial, StoreSize);
  UINT64 maximum = 0, remaining = 0, largest = 0;
  for (auto _ : State) {
    if (AfterChange) ForgetMeasurements(env.Driver());
    if (QueryVariableInfo(env.Driver(), kNvBs, &maximum, &remaining, &largest) != EFI_SUCCESS) {
      State.SkipWithError("query");
    }
    benchmark::DoNotOptimize(remaining);
  }
}

// The floor of QueryVariableInfo: one walk over the same store's variables.
void WalkLoop(benchmark::State& State, const ImageBuilder& Records, size_t StoreSize) {
  FlashStoreEnv env(StoreOptions(StoreSize));
  Bytes initial;
  Prepare(env, Records, &initial, StoreSize);
  const NvarStore* nv = &env.Nv();
  for (auto _ : State) {
    UINTN variables = 0;
    for (NvarRecord* r = NvarFirstVariable(nv); r != nullptr; r = NvarNextVariable(r, nv)) {
      ++variables;
    }
    benchmark::DoNotOptimize(variables);
  }
}

void BM_QueryVariableInfo(benchmark::State& State) {
  const int64_t count = State.range(0);
  QueryLoop(State, Populated(static_cast<unsigned>(count), 100, StoreAreaFor(count)),
            StoreAreaFor(count));
}
void BM_FloorOneWalk(benchmark::State& State) {
  const int64_t count = State.range(0);
  WalkLoop(State, Populated(static_cast<unsigned>(count), 100, StoreAreaFor(count)),
           StoreAreaFor(count));
}
void BM_QueryVariableInfoAfterChange(benchmark::State& State) {
  const int64_t count = State.range(0);
  QueryLoop(State, Populated(static_cast<unsigned>(count), 100, StoreAreaFor(count)),
            StoreAreaFor(count), true);
}
BENCHMARK(BM_QueryVariableInfo)->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryVariableInfoAfterChange)->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOneWalk)->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

// The worst case of the request: a full store, most of it superseded data.
void BM_QueryVariableInfoFullStore(benchmark::State& State) { QueryLoop(State, Full(), kStoreSize); }
void BM_QueryVariableInfoFullStoreAfterChange(benchmark::State& State) {
  QueryLoop(State, Full(), kStoreSize, true);
}
void BM_FloorOneWalkFullStore(benchmark::State& State) { WalkLoop(State, Full(), kStoreSize); }
BENCHMARK(BM_QueryVariableInfoFullStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryVariableInfoFullStoreAfterChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOneWalkFullStore)->Unit(benchmark::kMicrosecond);

// One memcpy of the whole store between page-aligned buffers (glibc's copy
// is far slower when the distance between them is 16 modulo 4,096).
void MemcpyLoop(benchmark::State& State, size_t Size) {
  auto* from = static_cast<uint8_t*>(std::aligned_alloc(4096, Size));
  auto* to = static_cast<uint8_t*>(std::aligned_alloc(4096, Size));
  std::memset(from, 0x5A, Size);
  std::memset(to, 0, Size);
  for (auto _ : State) {
    std::memcpy(to, from, Size);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Size));
  std::free(from);
  std::free(to);
}
void BM_MemcpyWholeStore(benchmark::State& State) { MemcpyLoop(State, kStoreSize); }
BENCHMARK(BM_MemcpyWholeStore)->Unit(benchmark::kMicrosecond);
void BM_FloorMemcpyStore(benchmark::State& State) {
  MemcpyLoop(State, StoreAreaFor(State.range(0)));
}
BENCHMARK(BM_FloorMemcpyStore)->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
