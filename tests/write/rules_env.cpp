#include "tests/write/rules_env.h"

#include <cstring>
#include <stdexcept>

#include "smm/driver_assembly.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "write/memory_backend.h"
#include "write/request_checks.h"
#include "write/scratch_pool.h"

namespace nvar::test {
namespace {

// Copies the name, GUID and data so that a test can inspect them after the request has ended. With
// null Data nothing is read, whatever DataSize says.
SeenCall Capture(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 UINT32 Attributes, UINTN DataSize, const void* Data) {
  SeenCall call;
  if (Name != nullptr) call.Name = Name;
  if (VendorGuid != nullptr) call.Guid = *VendorGuid;
  call.Attributes = Attributes;
  if (Data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(Data);
    call.Data.assign(bytes, bytes + DataSize);
  }
  call.Source = RequestSource(Driver);
  return call;
}

std::vector<uint8_t> ErasedOr(std::vector<uint8_t> Image) {
  return Image.empty() ? std::vector<uint8_t>(4096, 0xFF) : Image;
}

}  // namespace

HookRecorder Recorder;

// The driver gets only a pointer to the array and no length, so the null entry has to mark its
// end.
const SetVariableHook RecordingSetHooks[] = {RecordingSetHook, nullptr};
const PostSetVariableHook RecordingPostHooks[] = {RecordingPostHook, nullptr};

RulesEnv::RulesEnv(std::vector<uint8_t> NvImage, std::vector<uint8_t> VolatileImage,
                   size_t SliceSize)
    : nv_(ErasedOr(std::move(NvImage))), volatile_(ErasedOr(std::move(VolatileImage))) {
  driver.Smst = smm.Table();
  driver.Stores = &list;
  AssembleDriverParts(driver);
  MemoryBackendInit(&driver.MemoryBackend, &driver);

  NvarStore& nv = list.Stores[0];
  nv.Begin = nv_.data();
  nv.Size = nv_.size();
  nv.Flags = STORE_NON_VOLATILE;
  nv.Backend = &driver.MemoryBackend;
  NvarStore& vol = list.Stores[1];
  vol.Begin = volatile_.data();
  vol.Size = volatile_.size();
  vol.Flags = 0;
  vol.Backend = &driver.MemoryBackend;
  for (NvarStore* s : {&nv, &vol}) {
    NvarStoreOpen(s);
    NvarStoreScan(s);
  }
  list.Count = 2;
  list.Nv = &nv;
  list.Volatile = &vol;
  if (SliceSize != 0 && ScratchPoolCreate(driver, SliceSize) != EFI_SUCCESS) {
    throw std::runtime_error("no scratch pool");
  }
}

RulesEnv::~RulesEnv() { ScratchPoolDestroy(driver); }

// The first call passes size 0 to learn the length, the second fetches the value. For a variable
// that is not found the result is empty and Status tells why.
std::vector<uint8_t> RulesEnv::Read(const char16_t* Name, const EFI_GUID& Guid, EFI_STATUS* Status,
                                    uint32_t* Attributes) {
  UINTN size = 0;
  EFI_STATUS s = ReadVariable(driver, Name, &Guid, Attributes, &size, nullptr);
  std::vector<uint8_t> data;
  if (s == EFI_BUFFER_TOO_SMALL) {
    data.resize(size);
    s = ReadVariable(driver, Name, &Guid, Attributes, &size, data.data());
    data.resize(size);
  }
  if (Status != nullptr) *Status = s;
  return data;
}

EFI_STATUS RecordingSetHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN DataSize, const void* Data) {
  Recorder.Sets.push_back(Capture(Driver, Name, VendorGuid, Attributes, DataSize, Data));
  if (Recorder.DuringSet) {
    // The copy is what runs, since the member is cleared before the call. SetAnswer is read only
    // afterwards, so the callback can still change it.
    auto during = Recorder.DuringSet;
    Recorder.DuringSet = nullptr;  // a nested request through the hook runs it once
    during(Driver);
  }
  return Recorder.SetAnswer;
}

EFI_STATUS RecordingPostHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data,
                             EFI_STATUS Status) {
  SeenCall call = Capture(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  call.Status = Status;
  Recorder.Posts.push_back(call);
  return Recorder.PostAnswer;
}

// With the default terminator "en-US" gives 6 bytes; the image sizes in the defaults tests count
// on that.
std::vector<uint8_t> Ascii(const char* Text, bool Terminator) {
  std::vector<uint8_t> out(Text, Text + std::strlen(Text));
  if (Terminator) out.push_back(0);
  return out;
}

}  // namespace nvar::test
