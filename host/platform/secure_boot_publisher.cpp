/*
 * Derives the two Secure Boot state variables from stored variables and creates those that do not
 * exist yet. PublishSecureBootState finds the variable services in the SMM protocol database,
 * reads its inputs through FirstByte and writes through PublishIfMissing. It has to run after the
 * variable services are installed, or it returns EFI_NOT_FOUND.
 */
#include "host/platform/secure_boot_publisher.h"

#include <vector>

#include "auth/secure_boot_mode.h"
#include "host/platform/host_platform.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/uefi_system_table.h"
#include "nvar/variable_attributes.h"
#include "nvar/variable_guids.h"

namespace nvar::host {
namespace {

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// First data byte, or Fallback when the variable cannot be read.
UINT8 FirstByte(const VariableServices& Services, const CHAR16* Name, const EFI_GUID& Guid,
                UINT8 Fallback, UINT32* Attributes = nullptr) {
  UINT8 buffer[16] = {};
  UINTN size = sizeof(buffer);
  UINT32 attributes = 0;
  const EFI_STATUS status = Services.GetVariable(Name, &Guid, &attributes, &size, buffer);
  // Data over 16 bytes is read again in full, with the size the first call reported, although only
  // its first byte is used.
  if (status == EFI_BUFFER_TOO_SMALL) {
    std::vector<UINT8> big(size);
    if (EFI_ERROR(Services.GetVariable(Name, &Guid, &attributes, &size, big.data())) || size == 0) {
      return Fallback;
    }
    if (Attributes) *Attributes = attributes;
    return big[0];
  }
  if (EFI_ERROR(status) || size == 0) return Fallback;
  // Written only after a successful read, so the caller's preset value survives a failure.
  if (Attributes) *Attributes = attributes;
  return buffer[0];
}

void PublishIfMissing(const VariableServices& Services, const CHAR16* Name, UINT8 Value) {
  UINT8 current = 0;
  UINTN size = sizeof(current);
  // Only EFI_NOT_FOUND leads to a write. A longer variable gives EFI_BUFFER_TOO_SMALL here and so
  // counts as present.
  if (Services.GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &size, &current) != EFI_NOT_FOUND) {
    return;
  }
  Services.SetVariable(Name, &EFI_GLOBAL_VARIABLE, kBsRt, 1, &Value);
}

}  // namespace

EFI_STATUS PublishSecureBootState(HostPlatform& Platform) {
  void* interface = nullptr;
  if (EFI_ERROR(Platform.SmmProtocols().Locate(&TRUSTED_SMM_VARIABLE_GUID, nullptr, &interface)) ||
      interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  const VariableServices& services = *static_cast<const VariableServices*>(interface);
  const UINT8 mode = FirstByte(services, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, 0);
  const UINT8 setupMode = SetupModeValue(mode);
  UINT32 pkAttributes = 0;  // stays 0 when "PK" cannot be read
  FirstByte(services, u"PK", EFI_GLOBAL_VARIABLE, 0, &pkAttributes);
  // The attribute decides, not the key data, so a "PK" without time-based authentication does not
  // count as enrolled.
  const bool enrolled = (pkAttributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  const UINT8 activate = FirstByte(services, u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, 1);
  PublishIfMissing(services, u"SetupMode", setupMode);
  // With "PK" enrolled and "SecureBootSetup" missing, activate falls back to 1 and the value is 1;
  // a stored byte of 0 or 2 makes it 0.
  PublishIfMissing(services, u"SecureBoot", enrolled && activate == 1 ? 1 : 0);
  return EFI_SUCCESS;
}

}  // namespace nvar::host
