// libFuzzer target: arbitrary communication buffers for the variable
// request handler of a booted driver, every request code included.
//
// One driver is booted once, on a flash part of two 16 KiB areas (so a few
// large writes reclaim and commit through the flash backend), with a few
// variables of a private vendor and of the global vendor ("PlatformLangCodes"
// for the "PlatformLang" rule, a boot option); its SMRAM and flash are
// checkpointed once right after start-up and once after ready-to-lock (MOR
// rules active). Each input (format in request_fuzz_input.h) picks one of
// the two checkpoints, which is put back in place (SMRAM bytes and blocks,
// flash content), and then sends up to 16 requests. Each request is a request code
// chosen by the input (one of the nine, or any 64-bit value), a body of input bytes and a
// start 0 to 7 bytes past an 8-byte boundary, in a heap block of exactly its size, so
// AddressSanitizer reports any byte touched outside it. On request of the input, the size fields
// the request carries (NameSize, DataSize) and the buffer size passed to the SMI are aimed at a
// pattern-filled block inside the simulated SMRAM: a handler that trusted them would read or write
// there.
//
// After every request the target traps when: the SMRAM block changed (any
// free SMRAM byte: checked once the input is done); the buffer size was changed; a request that
// takes no lasting memory left an SMM pool block behind; a store's descriptor no longer matches
// what opening and scanning its image finds; or a variable that GetNextVariableName lists cannot be
// read; or a flash write tried to set a bit.
//
// The start of a walk may differ (a descriptor keeps starting at records
// deleted since it was opened); where the records end may not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/smm/booted_world.h"
#include "fuzz/smm/driver_checks.h"
#include "fuzz/smm/request_fuzz_input.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "host/platform/variable_request_codes.h"
#include "nvar/efi_guid.h"
#include "smm/driver_entry.h"
#include "store/next_variable_name.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "support/driver_instance.h"

namespace nvar::fuzz {
namespace {


constexpr size_t kTargetSize = 4096;
constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

constexpr UINT64 kCodes[] = {
    host::VAR_CMD_GET,   host::VAR_CMD_GET_NEXT,     host::VAR_CMD_SET,
    host::VAR_CMD_QUERY, host::VAR_CMD_LOCK,         host::VAR_CMD_EXIT_BOOT,
    host::VAR_CMD_ARM,   host::VAR_CMD_SET_PROPERTY, host::VAR_CMD_GET_PROPERTY,
};

void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint64_t Get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The distance from From to the SMRAM target (plus Delta), as an unsigned
// size that a trusting handler would add to From.
uint64_t AimAt(const uint8_t* Target, size_t Delta, uintptr_t From) {
  return reinterpret_cast<uintptr_t>(Target) + Delta - From;
}

uintptr_t At(const uint8_t* P, uint64_t Offset) { return reinterpret_cast<uintptr_t>(P) + Offset; }

// Where the name of each request kind starts, and where its NameSize and
// DataSize fields lie (0: none).
struct FieldPlan {
  size_t Header;
  size_t NameSizeAt;
  size_t DataSizeAt;
};

FieldPlan PlanOf(UINT64 Code) {
  switch (Code) {
    case host::VAR_CMD_GET:
    case host::VAR_CMD_SET:
      return {48, 32, 40};
    case host::VAR_CMD_GET_NEXT:
    case host::VAR_CMD_LOCK:
      return {32, 8, 0};
    case host::VAR_CMD_SET_PROPERTY:
    case host::VAR_CMD_GET_PROPERTY:
      return {56, 24, 0};
    default:
      return {0, 0, 0};
  }
}

// Requests that keep no memory once answered.
bool TakesNoLastingMemory(UINT64 Code) {
  return Code != host::VAR_CMD_LOCK && Code != host::VAR_CMD_SET_PROPERTY;
}

void SendOne(const RequestInput& In, host::HostPlatform& Platform, const uint8_t* Target) {
  const UINT64 code = In.Code <= 8 ? kCodes[In.Code] : In.RawCode;
  const size_t misalign = In.Misalign % 8;
  const uint8_t aim = In.Aim;
  const size_t delta = In.Delta % kTargetSize;
  const std::vector<uint8_t>& body = In.Body;

  // The buffer: misalign bytes of padding up to the first boundary the
  // handler finds, then the request word and the body.
  const size_t skip = (8 - misalign) % 8;
  std::vector<uint8_t> buffer(skip + 8 + body.size());
  uint8_t* start = buffer.data();
  uint8_t* request = start + skip;
  Put64(request, code);
  if (!body.empty()) std::memcpy(request + 8, body.data(), body.size());
  const size_t requestSize = buffer.size() - skip;

  const FieldPlan plan = PlanOf(code);
  if ((aim & 1) && plan.NameSizeAt != 0 && plan.NameSizeAt + 8 <= requestSize) {
    Put64(request + plan.NameSizeAt, AimAt(Target, delta, At(request, plan.Header)));
  }
  if ((aim & 2) && plan.DataSizeAt != 0 && plan.DataSizeAt + 8 <= requestSize) {
    const uint64_t nameSize = Get64(request + plan.NameSizeAt);
    Put64(request + plan.DataSizeAt, AimAt(Target, delta, At(request, plan.Header + nameSize)));
  }
  UINTN size = buffer.size();
  if ((aim & 4) && Target > start) size = AimAt(Target, delta, At(start, 0));
  const UINTN sent = size;

  const size_t blocks = Platform.Smram().LivePoolBlocks();
  Platform.Communicate(SMM_VARIABLE_GUID, start, &size);
  Check(size == sent);
  if (TakesNoLastingMemory(code)) Check(Platform.Smram().LivePoolBlocks() <= blocks);
}

// The booted driver with a few variables, checkpointed right after
// start-up (0) and after ready-to-lock (1); built on the first input.
struct World {
  static constexpr UINTN kArea = 0x4000;
  // Room for the stores, the ScratchPool and the cache; a small arena keeps
  // checkpoints and pattern checks cheap.
  BootedWorld booted{kArea, 768u << 10};
  const uint8_t* target = nullptr;

  World() {
    host::HostPlatform& platform = booted.Platform();
    target = platform.Smram().Reserve(kTargetSize);
    host::VariableClient client(platform);
    const uint8_t value[] = {1, 2, 3, 4, 5, 6, 7, 8};
    client.SetVariable(u"Seed", kVendor, 0x3, value);
    client.SetVariable(u"Volatile", kVendor, 0x2, value);
    client.SetVariable(u"Runtime", kVendor, 0x7, value);
    const char codes[] = "en-US;fr-FR;de";
    client.SetVariable(u"PlatformLangCodes", EFI_GLOBAL_VARIABLE, 0x6,
                       std::span(reinterpret_cast<const uint8_t*>(codes), sizeof(codes)));
    const uint8_t order[] = {1, 0};
    client.SetVariable(u"BootOrder", EFI_GLOBAL_VARIABLE, 0x7, order);
    booted.Take();
    platform.SignalReadyToLock();
    platform.SignalReadyToBoot();
    booted.Take();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static World* world = new World();
  InputReader in(Data, Size);
  world->booted.Restore(in.Read(1) & 1);
  host::HostPlatform& platform = world->booted.Platform();
  DriverState& driver = world->booted.Driver();
  const uint8_t* target = world->target;

  for (int step = 0; step < 16 && !in.Empty(); ++step) {
    SendOne(DecodeRequest(&in), platform, target);
    Check(platform.Smram().ReservedUnchanged(target));
    CheckStore(driver.Stores->Nv);
    CheckStore(driver.Stores->Volatile);
    CheckEnumeration(driver);
  }
  Check(platform.Smram().VerifyPattern().Clean());
  Check(world->booted.Flash().BitSetViolations() == 0);
  return 0;
}

}  // namespace nvar::fuzz
