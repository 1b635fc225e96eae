// Round trips through the communication buffer on a booted driver, and
// start-up time.
//
// - GetVariable, a SetVariable update and GetNextVariableName, each one
//   request sent as the non-SMM half sends it (a prepared buffer, the SMI
//   dispatch, the handler's checks and copies), on a memory-only driver
//   whose store holds 500 variables handed over by the non-SMM half.
// - Start-up (the entry point) of a driver on a 256 KiB flash store
//   holding 1,000 variables; building the platform around it is not timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "smm/driver_entry.h"
#include "smm/driver_instance.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/store_images.h"

namespace nvar::bench {
namespace {

using fixture::RecordPlan;
using fixture::Var;
using host::VariableClient;

const EFI_GUID kVendors[] = {
    EFI_GLOBAL_VARIABLE,
    {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}},
    {0x4DFBBAAB, 0x1392, 0x4FDE, {0xAB, 0xB8, 0xC4, 0x1C, 0xC5, 0xAD, 0x7D, 0x5D}},
    {0x64192DCA, 0xD034, 0x49D2, {0xA6, 0xDE, 0x65, 0xA8, 0x29, 0xEB, 0x4C, 0x74}},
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

// A booted memory-only driver with 500 variables.
struct BootedDriver {
  BootedDriver() : platform(Options()) {
    SetActiveDriver(nullptr);
    if (platform.RunEntry(NvarDriverEntry) != EFI_SUCCESS) std::abort();
  }
  ~BootedDriver() { SetActiveDriver(nullptr); }
  static host::HostPlatformOptions Options() {
    host::HostPlatformOptions options;
    options.SmramSize = 8u << 20;
    options.Peer.NvImage = test::PlainStore(0x30000, Variables(500));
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

void BM_StartupFlash256KiB1000Variables(benchmark::State& State) {
  constexpr UINTN kArea = 0x40000;
  const std::vector<uint8_t> area = test::StoreArea(kArea, Variables(1000));
  for (auto _ : State) {
    State.PauseTiming();
    {
      host::NorFlash flash(2 * kArea);
      flash.Place(0, area);
      host::HostPlatformOptions options;
      options.SmramSize = 8u << 20;
      options.Flash = &flash;
      host::HostPlatform platform(options);
      platform.AddFlashNvramHob(kArea, 0);
      platform.Seal();
      SetActiveDriver(nullptr);
      State.ResumeTiming();
      const EFI_STATUS status = platform.RunEntry(NvarDriverEntry);
      State.PauseTiming();
      if (status != EFI_SUCCESS) State.SkipWithError("start-up failed");
      SetActiveDriver(nullptr);
    }
    State.ResumeTiming();
  }
}
BENCHMARK(BM_StartupFlash256KiB1000Variables)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
