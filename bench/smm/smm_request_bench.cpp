// Round trips through the communication buffer on a booted driver, and
// start-up time, each beside its floor measured in the same program.
//
// - GetVariable, a SetVariable update and GetNextVariableName, each one
//   request sent as the non-SMM half sends it (a prepared buffer, the SMI
//   dispatch, the handler's checks and copies), on a memory-only driver
//   whose store holds 500 variables and "Setup", handed over by the
//   non-SMM half. The
//   update's floor: programming one record's bytes and the mirror's copy
//   of the whole image into the non-SMM half.
// - The worst SMIs: a SetVariable that reclaims a full 256 KiB flash store
//   and QueryVariableInfo on that store, through the communication buffer,
//   repeated and as the first request after a change of the store
//   (floors: one memcpy of the store; one walk over it).
// - Start-up (the entry point) of a driver on a flash store holding 100,
//   1,000 or 5,000 variables (256 KiB, 1 MiB for 5,000); building the
//   platform around it is not timed. Floor: reading the area and one walk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_store_sizes.h"
#include "bench/bench_vendors.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/platform_guids.h"
#include "platform/platform_state.h"
#include "smm/driver_entry.h"
#include "smm/smram_budget.h"
#include "store/store_ops.h"
#include "support/driver_instance.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/store_images.h"
#include "write/measured_stores.h"

namespace nvar::bench {
namespace {

using fixture::RecordPlan;
using fixture::Var;
using host::VariableClient;

const EFI_GUID kVendors[] = {
    EFI_GLOBAL_VARIABLE,
    SETUP_VARIABLE_GUID,
    kPlatformVendor,
    kDriversVendor,
};

std::u16string NameOf(int I) {
  const char* stems[] = {"Boot", "Setup", "Driver", "PlatformConfig", "MemoryTraining"};
  std::string text = std::string(stems[I % 5]) + std::to_string(I);
  return std::u16string(text.begin(), text.end());
}

std::vector<RecordPlan> Variables(int Count) {
  std::vector<RecordPlan> records;
  for (int i = 0; i < Count; ++i) {
    records.push_back(Var(NameOf(i), kVendors[i % 4],
                          std::vector<uint8_t>(16 + (i * 7) % 96, static_cast<uint8_t>(i))));
  }
  return records;
}

// A booted memory-only driver with 500 variables and "Setup".
struct BootedDriver {
  BootedDriver() : platform(Options()) {
    SetActiveDriver(nullptr);
    if (platform.RunEntry(NvarDriverEntry) != EFI_SUCCESS) std::abort();
  }
  ~BootedDriver() { SetActiveDriver(nullptr); }
  static host::HostPlatformOptions Options() {
    host::HostPlatformOptions options;
    options.SmramSize = 8u << 20;
    options.SmramPattern = false;  // the host's test aid, not a cost of the driver
    // A board's store holds "Setup" (its setup-password hook reads it
    // once, not on every write as it must while "Setup" is missing).
    std::vector<RecordPlan> records = Variables(500);
    records.push_back(Var(u"Setup", SETUP_VARIABLE_GUID, std::vector<uint8_t>(kSetupReadSize, 0)));
    options.Peer.NvImage = test::PlainStore(0x30000, records);
    return options;
  }
  // Sends the prepared request once; Command is restored first because the
  // handler overwrites it with the status.
  EFI_STATUS Send(std::vector<uint8_t>& Request, UINT64 Command) {
    std::memcpy(Request.data(), &Command, 8);
    platform.Communicate(SMM_VARIABLE_GUID, Request.data(), Request.size());
    return VariableClient::ReadU64(Request, 0);
  }
  host::HostPlatform platform;
};

void BM_GetVariable(benchmark::State& State) {
  BootedDriver driver;
  const std::u16string name = NameOf(250);
  std::vector<uint8_t> request = VariableClient::BuildGet(name, kVendors[250 % 4], 128);
  for (auto _ : State) {
    VariableClient::WriteU64(request, 40, 128);
    if (driver.Send(request, host::VAR_CMD_GET) != EFI_SUCCESS) State.SkipWithError("get failed");
  }
}
BENCHMARK(BM_GetVariable);

void BM_SetVariableUpdate(benchmark::State& State) {
  BootedDriver driver;
  const std::u16string name = NameOf(250);
  std::vector<uint8_t> data(16 + (250 * 7) % 96);
  std::vector<uint8_t> request = VariableClient::BuildSet(name, kVendors[250 % 4], 0x3, data);
  uint8_t value = 0;
  const size_t dataAt = 48 + 2 * (name.size() + 1);
  for (auto _ : State) {
    request[dataAt] = ++value;  // every update changes the value
    if (driver.Send(request, host::VAR_CMD_SET) != EFI_SUCCESS) State.SkipWithError("set failed");
  }
}
BENCHMARK(BM_SetVariableUpdate);

void BM_GetNextVariableName(benchmark::State& State) {
  BootedDriver driver;
  const std::u16string previous = NameOf(250);
  const std::vector<uint8_t> original =
      VariableClient::BuildGetNext(previous, kVendors[250 % 4], 128);
  std::vector<uint8_t> request = original;
  for (auto _ : State) {
    std::memcpy(request.data(), original.data(), original.size());
    if (driver.Send(request, host::VAR_CMD_GET_NEXT) != EFI_SUCCESS) {
      State.SkipWithError("get-next failed");
    }
  }
}
BENCHMARK(BM_GetNextVariableName);

// Page-aligned buffers for the floors (glibc's copy is far slower when the
// distance between two buffers is 16 modulo 4,096).
struct AlignedBuffer {
  explicit AlignedBuffer(size_t Size)
      : size(Size), bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, (Size + 4095) & ~size_t{4095}))) {
    std::memset(bytes, 0xA5, size);
  }
  ~AlignedBuffer() { std::free(bytes); }
  size_t size;
  uint8_t* bytes;
};

// The floor of an update through SMM: the new record's bytes programmed,
// then the mirror's copy of the whole non-volatile image.
void BM_FloorProgramRecordAndMirror(benchmark::State& State) {
  const std::u16string name = NameOf(250);
  const size_t record = 10 + 1 + (name.size() + 1) + 16 + (250 * 7) % 96;
  const size_t image = BootedDriver::Options().Peer.NvImage->size();
  AlignedBuffer source(image), flash(image), peer(image);
  for (auto _ : State) {
    std::memcpy(flash.bytes + image / 2, source.bytes, record);
    std::memcpy(peer.bytes, flash.bytes, image);
    benchmark::DoNotOptimize(peer.bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FloorProgramRecordAndMirror);

// A booted driver on a flash part holding Area (main area, backup erased).
struct FlashDriver {
  FlashDriver(const std::vector<uint8_t>& Area, size_t AreaSize) : flash(2 * AreaSize) {
    flash.Place(0, Area);
    host::HostPlatformOptions options;
    options.SmramSize = SmramBudget(AreaSize, 0);  // as the nvar tool sizes it
    // The host's check pattern in free SMRAM is a test aid, not a cost of
    // the driver: off here, as in the nvar tool.
    options.SmramPattern = false;
    options.Flash = &flash;
    platform = std::make_unique<host::HostPlatform>(options);
    // SMRAM is resident memory on a machine; here its pages are faulted in
    // before anything is timed (zero, as a fresh arena without pattern).
    std::memset(platform->Smram().Base(), 0, platform->Smram().Size());
    platform->AddFlashNvramHob(AreaSize, 0);
    platform->Seal();
    SetActiveDriver(nullptr);
  }
  ~FlashDriver() { SetActiveDriver(nullptr); }
  EFI_STATUS Boot() { return platform->RunEntry(NvarDriverEntry); }
  EFI_STATUS Send(std::vector<uint8_t>& Request) {
    platform->Communicate(SMM_VARIABLE_GUID, Request.data(), Request.size());
    return VariableClient::ReadU64(Request, 0);
  }
  host::NorFlash flash;
  std::unique_ptr<host::HostPlatform> platform;
};

// Room left in the driver's non-volatile store.
size_t NvRoom() {
  const NvarStore& nv = *ActiveDriver()->Stores->Nv;
  return static_cast<size_t>(nv.Begin + nv.Size - nv.Free) - 16 * (nv.GuidCount + 1);
}

// A booted 256 KiB flash store of 200 variables and "Filler", updated with
// 1,000-byte values (through the communication buffer, untimed) until less
// than kBig bytes are left: most of the store is superseded data and a
// write of kBig bytes must reclaim. Start-up compacts a store, so the
// store is filled after it.
constexpr size_t kBig = 8192;
struct FullStoreDriver {
  FullStoreDriver() : driver(test::StoreArea(0x40000, Records()), 0x40000) {
    if (driver.Boot() != EFI_SUCCESS) std::abort();
    Fill();
  }
  static std::vector<RecordPlan> Records() {
    std::vector<RecordPlan> records = Variables(200);
    records.push_back(Var(u"Filler", kVendors[1], std::vector<uint8_t>(1000, 0)));
    return records;
  }
  void Fill() {
    std::vector<uint8_t> gone = VariableClient::BuildSet(u"Big", kVendors[1], 0x3, {});
    driver.Send(gone);  // EFI_NOT_FOUND the first time
    for (uint8_t seed = 1; NvRoom() > kBig; ++seed) {
      std::vector<uint8_t> update = VariableClient::BuildSet(
          u"Filler", kVendors[1], 0x3, std::vector<uint8_t>(1000, seed));
      if (driver.Send(update) != EFI_SUCCESS) std::abort();
    }
  }
  FlashDriver driver;
};

void BM_SmiSetVariableReclaimingFullStore(benchmark::State& State) {
  FullStoreDriver full;
  const std::vector<uint8_t> data(kBig, 0x5A);
  for (auto _ : State) {
    State.PauseTiming();
    full.Fill();
    std::vector<uint8_t> request = VariableClient::BuildSet(u"Big", kVendors[1], 0x3, data);
    const size_t before = NvRoom();
    State.ResumeTiming();
    const EFI_STATUS status = full.driver.Send(request);
    // Checked with the timer running: a pause costs more than the check.
    if (status != EFI_SUCCESS || NvRoom() < before) State.SkipWithError("no reclaim");
  }
}
BENCHMARK(BM_SmiSetVariableReclaimingFullStore)->Unit(benchmark::kMicrosecond);

// QueryVariableInfo on the full store through the communication buffer.
// AfterChange: as the first query after a change of the store (which drops
// the kept measurement), so the store is measured inside the SMI.
void SmiQueryLoop(benchmark::State& State, bool AfterChange) {
  FullStoreDriver full;
  const std::vector<uint8_t> original = VariableClient::BuildQuery(0x7);
  std::vector<uint8_t> request = original;
  for (auto _ : State) {
    std::memcpy(request.data(), original.data(), original.size());
    if (AfterChange) ForgetMeasurements(*ActiveDriver());
    if (full.driver.Send(request) != EFI_SUCCESS) State.SkipWithError("query failed");
  }
}
void BM_SmiQueryVariableInfoFullStore(benchmark::State& State) { SmiQueryLoop(State, false); }
BENCHMARK(BM_SmiQueryVariableInfoFullStore)->Unit(benchmark::kMicrosecond);
void BM_SmiQueryVariableInfoFullStoreAfterChange(benchmark::State& State) {
  SmiQueryLoop(State, true);
}
BENCHMARK(BM_SmiQueryVariableInfoFullStoreAfterChange)->Unit(benchmark::kMicrosecond);

// One walk over the variables of an area's store.
UINTN WalkArea(uint8_t* Area, size_t Size) {
  NvarStore store{};
  store.Begin = Area;
  store.Size = Size;
  store.RecordsOffset = 96;
  store.Flags = STORE_NON_VOLATILE;
  NvarStoreOpen(&store);
  NvarStoreScan(&store);
  UINTN variables = 0;
  for (NvarRecord* r = NvarFirstVariable(&store); r != nullptr; r = NvarNextVariable(r, &store)) {
    ++variables;
  }
  return variables;
}

// The same full store as the driver holds it, walked once.
void BM_FloorWalkFullStore(benchmark::State& State) {
  FullStoreDriver full;
  const NvarStore* nv = ActiveDriver()->Stores->Nv;
  for (auto _ : State) {
    UINTN variables = 0;
    for (NvarRecord* r = NvarFirstVariable(nv); r != nullptr; r = NvarNextVariable(r, nv)) {
      ++variables;
    }
    benchmark::DoNotOptimize(variables);
  }
}
BENCHMARK(BM_FloorWalkFullStore)->Unit(benchmark::kMicrosecond);

void BM_FloorMemcpyStore(benchmark::State& State) {
  AlignedBuffer from(0x40000), to(0x40000);
  for (auto _ : State) {
    std::memcpy(to.bytes, from.bytes, from.size);
    benchmark::DoNotOptimize(to.bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FloorMemcpyStore)->Unit(benchmark::kMicrosecond);

void StartupLoop(benchmark::State& State, int Count) {
  const UINTN areaSize = StoreAreaFor(Count);
  const std::vector<uint8_t> area = test::StoreArea(areaSize, Variables(Count));
  for (auto _ : State) {
    State.PauseTiming();
    {
      FlashDriver driver(area, areaSize);
      State.ResumeTiming();
      const EFI_STATUS status = driver.Boot();
      State.PauseTiming();
      if (status != EFI_SUCCESS) State.SkipWithError("start-up failed");
    }
    State.ResumeTiming();
  }
}

void BM_StartupFlash256KiB1000Variables(benchmark::State& State) { StartupLoop(State, 1000); }
BENCHMARK(BM_StartupFlash256KiB1000Variables)->Unit(benchmark::kMillisecond);

void BM_Startup(benchmark::State& State) { StartupLoop(State, static_cast<int>(State.range(0))); }
BENCHMARK(BM_Startup)->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

// The floor of start-up: the area read out of the flash part, one walk.
void BM_FloorReadImageAndWalk(benchmark::State& State) {
  const int count = static_cast<int>(State.range(0));
  const UINTN areaSize = StoreAreaFor(count);
  host::NorFlash flash(2 * areaSize);
  flash.Place(0, test::StoreArea(areaSize, Variables(count)));
  AlignedBuffer image(areaSize);
  for (auto _ : State) {
    std::memcpy(image.bytes, flash.Content().data(), areaSize);
    benchmark::DoNotOptimize(WalkArea(image.bytes, areaSize));
  }
}
BENCHMARK(BM_FloorReadImageAndWalk)->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
