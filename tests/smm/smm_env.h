// SmmEnv: one host platform with the SMM variable driver booted on it (or
// ready to boot), the non-SMM half's request client, and access to the
// driver's state. Each SmmEnv is a fresh world; the destructor clears the
// active driver so the next test starts from nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/driver_state.h"
#include "nvar/smm_module_state.h"

namespace nvar::test {

// A flash-backed platform: a part of two areas of AreaSize bytes and an
// NVRAM HOB naming them.
host::HostPlatformOptions FlashOptions(UINTN AreaSize, host::NorFlash* Flash = nullptr);

class SmmEnv {
 public:
  explicit SmmEnv(host::HostPlatformOptions Options = {});
  ~SmmEnv();
  SmmEnv(const SmmEnv&) = delete;
  SmmEnv& operator=(const SmmEnv&) = delete;

  // Runs the entry point; the status it returned.
  EFI_STATUS Boot();
  // Boot() that must succeed.
  void BootOk();

  DriverState& Driver();
  SmmModuleState& Module();
  StoreList& Stores() { return *Driver().Stores; }

  // Reads and writes through the communication buffer.
  std::vector<uint8_t> Get(const std::u16string& Name, const EFI_GUID& Guid,
                           EFI_STATUS* Status = nullptr, uint32_t* Attributes = nullptr);
  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const std::vector<uint8_t>& Data);

  host::HostPlatform platform;
  host::VariableClient client;
};

// Attribute sets used throughout.
inline constexpr uint32_t kNvBs = 0x3;    // NON_VOLATILE | BOOTSERVICE_ACCESS
inline constexpr uint32_t kNvBsRt = 0x7;  // ... | RUNTIME_ACCESS
inline constexpr uint32_t kBs = 0x2;      // BOOTSERVICE_ACCESS (volatile)

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> List);
std::vector<uint8_t> Filled(size_t Size, uint8_t Value);

}  // namespace nvar::test
