// PlatformEnv: a booted driver on the host platform with the firmware
// around the platform protections: the setup engine's variables ("Setup"
// with its protection byte, "KOVBRXSetup" with scrambled passwords), the
// item owner and the PerspectiveViewBlock on request, and the SMM
// VariableServices tables next to the communication-buffer client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/driver_state.h"
#include "nvar/platform_guids.h"
#include "smm/variable_services.h"

namespace nvar::test {

inline constexpr uint32_t kBs = 0x2;
inline constexpr uint32_t kNvBs = 0x3;
inline constexpr uint32_t kNvBsRt = 0x7;
inline constexpr size_t kSetupSize = 3460;
inline constexpr size_t kProtectionByte = 3285;

// The scrambled 40-byte field the setup engine stores for a password
// (independent of the driver's code: character i, from 1, XOR i * F).
std::vector<uint8_t> ScrambledField(const std::u16string& Password);
// A password as the setup engine sends it: UCS-2 bytes, optionally with
// the terminating zero.
std::vector<uint8_t> Candidate(const std::u16string& Password, bool Terminated = false);
// The 81 bytes of "KOVBRXSetup" holding these passwords (empty: none).
std::vector<uint8_t> KovbrxSetup(const std::u16string& User, const std::u16string& Admin);

class PlatformEnv {
 public:
  explicit PlatformEnv(host::HostPlatformOptions Options = {});
  ~PlatformEnv();
  PlatformEnv(const PlatformEnv&) = delete;
  PlatformEnv& operator=(const PlatformEnv&) = delete;

  void Boot();
  DriverState& Driver();

  // Through the communication buffer (the non-SMM half).
  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const std::vector<uint8_t>& Data);
  host::GetVariableReply Get(const std::u16string& Name, const EFI_GUID& Guid,
                             std::optional<UINTN> Room = std::nullopt);
  // Through the SMM VariableServices table (SMM callers).
  EFI_STATUS SmmSet(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                    const std::vector<uint8_t>& Data);
  host::GetVariableReply SmmGet(const std::u16string& Name, const EFI_GUID& Guid,
                                UINTN Room = 4096);

  // The setup engine's variables: "Setup" with the protection byte set to
  // Protection, and "KOVBRXSetup" with the passwords (written trusted).
  void InstallSetupEngine(uint8_t Protection, const std::u16string& User,
                          const std::u16string& Admin);
  // Password commands.
  EFI_STATUS Verify(const std::vector<uint8_t>& CandidateBytes, bool Any = false,
                    uint32_t Attributes = kBs);
  EFI_STATUS Mailbox(const std::vector<uint8_t>& Data, uint32_t Attributes = kBs);

  host::HostPlatform platform;
  host::VariableClient client;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> List);

}  // namespace nvar::test
