#include "auth/secure_boot_publish.h"

#include "auth/secure_boot_mode.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "nvar/variable_guids.h"

namespace nvar {
namespace {

// First data byte, or Fallback when the variable cannot be read whole.
UINT8 FirstByte(const VariableServices& Services, const CHAR16* Name, const EFI_GUID& Guid,
                UINT8 Fallback, UINT8* Scratch, UINTN ScratchSize, UINT32* Attributes = nullptr) {
  UINTN size = ScratchSize;
  UINT32 attributes = 0;
  const EFI_STATUS status = Services.GetVariable(Name, &Guid, &attributes, &size, Scratch);
  if (EFI_ERROR(status) || size == 0) return Fallback;
  if (Attributes != nullptr) *Attributes = attributes;
  return Scratch[0];
}

void PublishIfMissing(const VariableServices& Services, const CHAR16* Name, UINT8 Value) {
  UINT8 current = 0;
  UINTN size = sizeof(current);
  if (Services.GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &size, &current) != EFI_NOT_FOUND) {
    return;
  }
  Services.SetVariable(Name, &EFI_GLOBAL_VARIABLE, kAttributesBsRt, 1, &Value);
}

}  // namespace

EFI_STATUS PublishSecureBootVariables(const VariableServices& Services, UINT8* Scratch,
                                      UINTN ScratchSize) {
  if (Scratch == nullptr || ScratchSize == 0) return EFI_INVALID_PARAMETER;
  const UINT8 mode =
      FirstByte(Services, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, 0, Scratch, ScratchSize);
  const UINT8 setupMode = SetupModeValue(mode);
  UINT32 pkAttributes = 0;  // stays 0 when "PK" cannot be read
  FirstByte(Services, u"PK", EFI_GLOBAL_VARIABLE, 0, Scratch, ScratchSize, &pkAttributes);
  const bool enrolled = (pkAttributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  const UINT8 activate =
      FirstByte(Services, u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, 1, Scratch, ScratchSize);
  PublishIfMissing(Services, u"SetupMode", setupMode);
  PublishIfMissing(Services, u"SecureBoot", enrolled && activate == 1 ? 1 : 0);
  return EFI_SUCCESS;
}

}  // namespace nvar
