// What the full hook lists cost a GetVariable and a SetVariable of an
// unrelated variable, beside the same request with the lists empty (the
// floor), in the same run on the same booted driver.
//
// The driver is memory-only with 500 ordinary variables and the board's
// own present: "Setup" with the password protection on, "KOVBRXSetup",
// "SIBoardFlagTable", "SIBoardItemControl", "DREMPSWFlagTable", an item
// owner and a PerspectiveViewBlock in the SMM configuration table. The
// requests go through the SMM VariableServices table (the cheapest way in,
// where the hooks' share is largest) and through the communication buffer
// (the non-SMM half's way). One driver serves every benchmark; each switches
// its lists, so both arms run on the same memory layout.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_vendors.h"
#include "host/platform/host_platform.h"
#include "host/platform/perspective_view_block.h"
#include "host/platform/setting_item_owner.h"
#include "host/platform/variable_client.h"
#include "nvar/platform_guids.h"
#include "nvar/uefi_system_table.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/store_images.h"

namespace nvar::bench {
namespace {

using fixture::RecordPlan;
using fixture::Var;
using host::VariableClient;

constexpr const EFI_GUID& kVendor = kPlatformVendor;

const GetVariableHook kNoGetHooks[] = {nullptr};
const SetVariableHook kNoSetHooks[] = {nullptr};
const PostSetVariableHook kNoPostHooks[] = {nullptr};

// Names spread over 26 first letters, as the name cache indexes them.
std::u16string NameOf(int I) {
  const std::string text = std::string(1, static_cast<char>('A' + I % 26)) + "Config" +
                           std::to_string(I);
  return std::u16string(text.begin(), text.end());
}

std::vector<RecordPlan> Variables() {
  std::vector<RecordPlan> records;
  for (int i = 0; i < 500; ++i) {
    records.push_back(Var(NameOf(i), kVendor, std::vector<uint8_t>(32, static_cast<uint8_t>(i))));
  }
  std::vector<uint8_t> setup(3460, 0);
  setup[3285] = 1;
  records.push_back(Var(u"Setup", SETUP_VARIABLE_GUID, setup));
  records.push_back(Var(u"KOVBRXSetup", KOVBRX_SETUP_GUID, std::vector<uint8_t>(81, 0x21)));
  std::vector<uint8_t> flags(33, 0x41);
  flags[1] = 1;
  records.push_back(Var(u"SIBoardFlagTable", SI_BOARD_FLAG_TABLE_GUID, flags));
  records.push_back(Var(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID,
                        std::vector<uint8_t>(31, 0)));
  records.push_back(Var(u"DREMPSWFlagTable", DREM_PSW_FLAG_TABLE_GUID, {0, 0}));
  return records;
}

struct BoardDriver {
  BoardDriver() : platform(Options()), block({'<', '/', '>'}, std::vector<uint8_t>(64, 1)) {
    SetActiveDriver(nullptr);
    owner.Install(platform);
    owner.SetValue(0x800000010000701A, {1});
    block.Install(platform);
    if (platform.RunEntry(NvarDriverEntry) != EFI_SUCCESS) std::abort();
    void* interface = nullptr;
    platform.SmmProtocols().Locate(&SMM_VARIABLE_GUID, nullptr, &interface);
    services = static_cast<VariableServices*>(interface);
    driver = ActiveDriver();
    fullGet = driver->GetVariableHooks;
    fullSet = driver->SetVariableHooks;
    fullPost = driver->PostSetVariableHooks;
    // The first write reads "Setup" and publishes LockControl: done here.
    std::vector<uint8_t> data(32, 0);
    services->SetVariable(NameOf(0).c_str(), &kVendor, 0x3, data.size(), data.data());
  }
  ~BoardDriver() { SetActiveDriver(nullptr); }
  static host::HostPlatformOptions Options() {
    host::HostPlatformOptions options;
    options.SmramSize = 8u << 20;
    options.Peer.NvImage = test::PlainStore(0x30000, Variables());
    return options;
  }
  // Full: the driver's constant lists; else the empty ones.
  void UseHooks(bool Full) {
    driver->GetVariableHooks = Full ? fullGet : kNoGetHooks;
    driver->SetVariableHooks = Full ? fullSet : kNoSetHooks;
    driver->PostSetVariableHooks = Full ? fullPost : kNoPostHooks;
  }
  EFI_STATUS Send(std::vector<uint8_t>& Request, UINT64 Command) {
    std::memcpy(Request.data(), &Command, 8);
    platform.Communicate(SMM_VARIABLE_GUID, Request.data(), Request.size());
    return VariableClient::ReadU64(Request, 0);
  }
  host::HostPlatform platform;
  host::SettingItemOwner owner;
  host::PerspectiveViewBlock block;
  VariableServices* services = nullptr;
  DriverState* driver = nullptr;
  const GetVariableHook* fullGet = nullptr;
  const SetVariableHook* fullSet = nullptr;
  const PostSetVariableHook* fullPost = nullptr;
};

// One driver for every benchmark, so that both arms of a comparison run on
// the same memory layout.
BoardDriver& Board() {
  static BoardDriver* board = new BoardDriver;
  return *board;
}

// Arg 1: the driver's hook lists; arg 0: empty lists (the floor).
void BM_SmmGetUnrelated(benchmark::State& State) {
  BoardDriver& board = Board();
  board.UseHooks(State.range(0) != 0);
  const std::u16string name = NameOf(250);
  std::vector<uint8_t> data(64);
  for (auto _ : State) {
    UINTN size = data.size();
    UINT32 attributes = 0;
    if (board.services->GetVariable(name.c_str(), &kVendor, &attributes, &size, data.data()) !=
        EFI_SUCCESS) {
      State.SkipWithError("get failed");
    }
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_SmmGetUnrelated)->ArgName("hooks")->Arg(0)->Arg(1);

void BM_SmmSetUnrelated(benchmark::State& State) {
  BoardDriver& board = Board();
  board.UseHooks(State.range(0) != 0);
  const std::u16string name = NameOf(250);
  std::vector<uint8_t> data(32, 0);
  uint8_t value = 0;
  for (auto _ : State) {
    data[0] = ++value;
    if (board.services->SetVariable(name.c_str(), &kVendor, 0x3, data.size(), data.data()) !=
        EFI_SUCCESS) {
      State.SkipWithError("set failed");
    }
  }
}
BENCHMARK(BM_SmmSetUnrelated)->ArgName("hooks")->Arg(0)->Arg(1);

void BM_BufferGetUnrelated(benchmark::State& State) {
  BoardDriver& board = Board();
  board.UseHooks(State.range(0) != 0);
  std::vector<uint8_t> request = VariableClient::BuildGet(NameOf(250), kVendor, 64);
  for (auto _ : State) {
    VariableClient::WriteU64(request, 40, 64);
    if (board.Send(request, host::VAR_CMD_GET) != EFI_SUCCESS) State.SkipWithError("get failed");
  }
}
BENCHMARK(BM_BufferGetUnrelated)->ArgName("hooks")->Arg(0)->Arg(1);

void BM_BufferSetUnrelated(benchmark::State& State) {
  BoardDriver& board = Board();
  board.UseHooks(State.range(0) != 0);
  const std::u16string name = NameOf(250);
  std::vector<uint8_t> request =
      VariableClient::BuildSet(name, kVendor, 0x3, std::vector<uint8_t>(32, 0));
  const size_t dataAt = 48 + 2 * (name.size() + 1);
  uint8_t value = 0;
  for (auto _ : State) {
    request[dataAt] = ++value;
    if (board.Send(request, host::VAR_CMD_SET) != EFI_SUCCESS) State.SkipWithError("set failed");
  }
}
BENCHMARK(BM_BufferSetUnrelated)->ArgName("hooks")->Arg(0)->Arg(1);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
