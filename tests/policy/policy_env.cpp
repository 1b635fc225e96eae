#include "tests/policy/policy_env.h"

#include <cstring>
#include <stdexcept>

#include "policy/policy_module.h"
#include "policy/policy_request.h"
#include "smm/driver_assembly.h"
#include "smm/set_variable_entry.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "support/driver_instance.h"
#include "write/memory_backend.h"
#include "write/scratch_pool.h"

namespace nvar::test {
namespace {

EFI_STATUS RecordHandler(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* HandlerType,
                         EFI_HANDLE* DispatchHandle) {
  Platform.Handler = Handler;
  Platform.HandlerGuid = *HandlerType;
  ++Platform.Registrations;
  *DispatchHandle = &Platform;
  return EFI_SUCCESS;
}

EFI_STATUS Unregister(EFI_HANDLE) { return EFI_SUCCESS; }

EFI_STATUS CheckBuffer(const void*, UINTN) {
  ++Platform.Checks;
  return Platform.CheckAnswer;
}

// An image passed in keeps its own length and Size is ignored; 0xFF stands for erased flash.
std::vector<uint8_t> ErasedOr(std::vector<uint8_t> Image, size_t Size) {
  return Image.empty() ? std::vector<uint8_t>(Size, 0xFF) : Image;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutName(std::vector<uint8_t>& b, const std::u16string& Name) {
  for (char16_t c : Name) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
}

}  // namespace

// Global because the table callbacks get no context argument; each PolicyEnv resets it, so two
// must not be alive at once.
PolicyPlatform Platform;

PolicyEnv::PolicyEnv(std::vector<uint8_t> NvImage, bool WithBufferCheck)
    : nv_(ErasedOr(std::move(NvImage), 16384)), volatile_(ErasedOr({}, 8192)) {
  Platform = PolicyPlatform{};
  table = *smm.Table();
  table.SmiHandlerRegister = RecordHandler;
  table.SmiHandlerUnRegister = Unregister;
  driver.Smst = &table;
  driver.Stores = &list;
  AssembleDriverParts(driver);
  MemoryBackendInit(&driver.MemoryBackend, &driver);
  bufferCheck.CheckBuffer = CheckBuffer;
  module.BufferCheck = WithBufferCheck ? &bufferCheck : nullptr;
  driver.Module = &module;

  NvarStore& nv = list.Stores[0];
  nv.Begin = nv_.data();
  nv.Size = nv_.size();
  nv.Flags = STORE_NON_VOLATILE;
  nv.Backend = &driver.MemoryBackend;
  NvarStore& vol = list.Stores[1];
  vol.Begin = volatile_.data();
  vol.Size = volatile_.size();
  vol.Backend = &driver.MemoryBackend;
  for (NvarStore* s : {&nv, &vol}) {
    NvarStoreOpen(s);
    NvarStoreScan(s);
  }
  list.Count = 2;
  list.Nv = &nv;
  list.Volatile = &vol;
  if (ScratchPoolCreate(driver, 16384) != EFI_SUCCESS) throw std::runtime_error("no scratch");
  SetActiveDriver(&driver);
  setupStatus = PolicyModuleSetup(driver);
}

PolicyEnv::~PolicyEnv() {
  PolicyModuleTeardown(driver);
  SetActiveDriver(nullptr);
  ScratchPoolDestroy(driver);
}

void PolicyEnv::ReadyToLock() {
  driver.Flags.ReadyToLockSeen = true;
  LockPolicies(driver);
  LockChecks(driver);
}

EFI_STATUS PolicyEnv::Set(const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes,
                          const std::vector<uint8_t>& Data) {
  return SetVariableUntrusted(driver, Name, &Guid, Attributes, Data.size(),
                              Data.empty() ? nullptr : Data.data());
}

EFI_STATUS PolicyEnv::SetTrusted(const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes,
                                 const std::vector<uint8_t>& Data) {
  return SetVariableTrusted(driver, Name, &Guid, Attributes, Data.size(),
                            Data.empty() ? nullptr : Data.data());
}

bool PolicyEnv::Exists(const char16_t* Name, const EFI_GUID& Guid) {
  UINTN size = 0;
  // Probes with a zero-sized buffer: a stored variable cannot fit, so "too small" means it is
  // there. Every other status counts as absent.
  return ReadVariable(driver, Name, &Guid, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS PolicyEnv::Smi(std::vector<uint8_t>& Buffer) {
  if (Platform.Handler == nullptr) throw std::logic_error("no policy SMI handler registered");
  UINTN size = Buffer.size();
  // This is the handler's own status; the outcome of a command is in Buffer, see ResultOf.
  return Platform.Handler(nullptr, nullptr, Buffer.data(), &size);
}

std::vector<uint8_t> EntryBytes(const EntryPlan& Plan) {
  std::vector<uint8_t> b(44, 0);
  Put32(b, 0, Plan.Version);
  std::memcpy(b.data() + 8, &Plan.Guid, 16);
  Put32(b, 24, Plan.MinSize);
  Put32(b, 28, Plan.MaxSize);
  Put32(b, 32, Plan.Required);
  Put32(b, 36, Plan.Forbidden);
  b[40] = Plan.LockType;
  if (Plan.LockType == LOCK_BY_STATE) {
    // The state part adds a GUID (16), the value (1) and a zero byte: 44 + 18 = 62, where the
    // state name starts.
    b.resize(62, 0);
    std::memcpy(b.data() + 44, &Plan.StateGuid, 16);
    b[60] = Plan.StateValue;
    PutName(b, Plan.StateName);
  }
  // Taken before the name is appended, so the length so far is NameOffset; the length afterwards
  // is Size. A plain entry named "A" gets 44 and 48; a state lock with names "S" and "N" gets 66
  // and 70.
  Put16(b, 6, static_cast<uint16_t>(b.size()));
  if (!Plan.Nameless) PutName(b, Plan.Name);
  Put16(b, 4, static_cast<uint16_t>(b.size()));
  return b;
}

std::vector<uint8_t> NamedEntry(const std::u16string& Name, uint8_t LockType,
                                const EFI_GUID& Guid) {
  return EntryBytes({.Guid = Guid, .Name = Name, .Nameless = Name.empty(), .LockType = LockType});
}

std::vector<uint8_t> PolicyRequest(uint32_t Command, size_t Size) {
  std::vector<uint8_t> b(Size, 0);
  // Shorter buffers have no room for the three header words and stay zero.
  if (Size >= 12) {
    Put32(b, 0, POLICY_REQUEST_SIGNATURE);
    Put32(b, 4, POLICY_REQUEST_REVISION);
    Put32(b, 8, Command);
  }
  return b;
}

uint64_t ResultOf(const std::vector<uint8_t>& Buffer) {
  uint64_t v = 0;
  std::memcpy(&v, Buffer.data() + POLICY_RESULT_AT, 8);
  return v;
}

uint32_t U32At(const std::vector<uint8_t>& Buffer, size_t Offset) {
  uint32_t v = 0;
  std::memcpy(&v, Buffer.data() + Offset, 4);
  return v;
}

}  // namespace nvar::test
