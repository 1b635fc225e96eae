// PolicyEnv: a fresh driver with the policy subsystem set up the way module
// set-up leaves it, over a memory-backed non-volatile and volatile store
// (fixture-built images), a scratch pool, an SMM module state with a
// controllable BufferCheckProtocol, and an SMM table that records the SMI
// handler registration. It is the running driver (ActiveDriver) while it
// lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_smm.h"
#include "nvar/driver_state.h"
#include "nvar/smm_module_state.h"
#include "nvar/smm_protocols.h"
#include "policy/policy_entry.h"
#include "tests/fixture/image_builder.h"

namespace nvar::test {

// What the environment's SMM table and buffer check saw.
struct PolicyPlatform {
  EFI_SMM_HANDLER_ENTRY_POINT2 Handler = nullptr;
  EFI_GUID HandlerGuid{};
  int Registrations = 0;
  EFI_STATUS CheckAnswer = EFI_SUCCESS;  // the buffer check's answer
  int Checks = 0;
};
extern PolicyPlatform Platform;

class PolicyEnv {
 public:
  explicit PolicyEnv(std::vector<uint8_t> NvImage = {}, bool WithBufferCheck = true);
  ~PolicyEnv();
  PolicyEnv(const PolicyEnv&) = delete;
  PolicyEnv& operator=(const PolicyEnv&) = delete;

  // The ready-to-lock steps that concern this subsystem: ReadyToLockSeen,
  // then LockPolicies and LockChecks.
  void ReadyToLock();
  void ExitBootServices() { driver.Flags.ExitBootServicesSeen = true; }

  EFI_STATUS Set(const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const std::vector<uint8_t>& Data);
  EFI_STATUS SetTrusted(const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes,
                        const std::vector<uint8_t>& Data);
  bool Exists(const char16_t* Name, const EFI_GUID& Guid);

  // Sends Buffer through the registered policy SMI handler.
  EFI_STATUS Smi(std::vector<uint8_t>& Buffer);

  host::HostSmm smm;
  EFI_SMM_SYSTEM_TABLE2 table{};
  StoreList list{};
  SmmModuleState module{};
  BufferCheckProtocol bufferCheck{};
  DriverState driver{};
  EFI_STATUS setupStatus = EFI_SUCCESS;

 private:
  std::vector<uint8_t> nv_;
  std::vector<uint8_t> volatile_;
};

// A PolicyEntry laid out byte by byte.
struct EntryPlan {
  EFI_GUID Guid = fixture::kGuidA;
  std::u16string Name;  // empty: no name
  bool Nameless = false;  // with an empty Name: NameOffset = Size
  uint32_t MinSize = 0;
  uint32_t MaxSize = POLICY_NO_MAX_SIZE;
  uint32_t Required = 0;
  uint32_t Forbidden = 0;
  uint8_t LockType = LOCK_NONE;
  EFI_GUID StateGuid{};
  uint8_t StateValue = 0;
  std::u16string StateName;
  uint32_t Version = POLICY_ENTRY_REVISION;
};
std::vector<uint8_t> EntryBytes(const EntryPlan& Plan);
// Shorthand: a named (or, with an empty name, nameless) entry.
std::vector<uint8_t> NamedEntry(const std::u16string& Name, uint8_t LockType = LOCK_NONE,
                                const EFI_GUID& Guid = fixture::kGuidA);

// A "VCPC" request of Size bytes (zero filled behind the header).
std::vector<uint8_t> PolicyRequest(uint32_t Command, size_t Size);
uint64_t ResultOf(const std::vector<uint8_t>& Buffer);
uint32_t U32At(const std::vector<uint8_t>& Buffer, size_t Offset);

}  // namespace nvar::test
