// RulesEnv: a fresh driver for the SetVariable rule tests, with a
// non-volatile and a volatile store over fixture-built images, a scratch
// pool, and the memory backend.
// RecordingHooks lets a test stand in for everything behind the rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_smm.h"
#include "nvar/driver_state.h"
#include "tests/fixture/image_builder.h"

namespace nvar::test {

class RulesEnv {
 public:
  // Images default to empty erased stores of 4 KiB; slices to 8 KiB.
  explicit RulesEnv(std::vector<uint8_t> NvImage = {}, std::vector<uint8_t> VolatileImage = {},
                    size_t SliceSize = 8192);
  ~RulesEnv();
  RulesEnv(const RulesEnv&) = delete;
  RulesEnv& operator=(const RulesEnv&) = delete;

  NvarStore& Nv() { return list.Stores[0]; }
  NvarStore& Volatile() { return list.Stores[1]; }
  std::vector<uint8_t>& NvBytes() { return nv_; }

  // The stored value through ReadVariable; Status receives its status.
  std::vector<uint8_t> Read(const char16_t* Name, const EFI_GUID& Guid, EFI_STATUS* Status,
                            uint32_t* Attributes = nullptr);

  host::HostSmm smm;
  StoreList list{};
  DriverState driver{};

 private:
  std::vector<uint8_t> nv_;
  std::vector<uint8_t> volatile_;
};

// One call seen by a recording hook.
struct SeenCall {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
  uint32_t Source = 0;              // request source at the time of the call
  EFI_STATUS Status = EFI_SUCCESS;  // post hooks: the status they were told
};

// Shared state of the recording hooks (hooks carry no context pointer).
struct HookRecorder {
  std::vector<SeenCall> Sets;   // RecordingSetHook calls
  std::vector<SeenCall> Posts;  // RecordingPostHook calls
  EFI_STATUS SetAnswer = EFI_SUCCESS;
  EFI_STATUS PostAnswer = EFI_UNSUPPORTED;
  std::function<void(DriverState&)> DuringSet;  // run inside RecordingSetHook
  void Reset() { *this = HookRecorder{}; }
};
extern HookRecorder Recorder;

// Records the call (with the request source) and answers SetAnswer.
EFI_STATUS RecordingSetHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN DataSize, const void* Data);
EFI_STATUS RecordingPostHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data,
                             EFI_STATUS Status);
// {RecordingSetHook, null} and {RecordingPostHook, null}.
extern const SetVariableHook RecordingSetHooks[];
extern const PostSetVariableHook RecordingPostHooks[];

std::vector<uint8_t> Ascii(const char* Text, bool Terminator = true);

}  // namespace nvar::test
