#include "auth/secure_boot_mode.h"

#include "nvar/nvar_store.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "platform/secure_boot_access.h"
#include "store/nvar_record.h"
#include "store/read_variable.h"
#include "store/variable_lookup.h"
#include "write/set_variable_core.h"

namespace nvar {

bool IsPlatformKeyEnrolled(DriverState& Driver) {
  const UINT8* data = nullptr;
  UINTN size = 0;
  UINT32 attributes = 0;
  return FindVariableData(Driver, u"PK", &EFI_GLOBAL_VARIABLE, &attributes, &data, &size) ==
             EFI_SUCCESS &&
         (attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
}

void RefreshSecureBootSetupCache(DriverState& Driver) {
  UINT8 setup[kSecureBootSetupSize];
  UINTN size = sizeof(setup);
  if (ReadVariable(Driver, u"SecureBootSetup", &SECURE_BOOT_SETUP_GUID, nullptr, &size, setup) ==
      EFI_SUCCESS) {
    // Only the bytes read are copied, so a shorter variable leaves the rest of the cache as it
    // was.
    for (UINTN i = 0; i < size; ++i) Driver.SecureBoot.SecureBootSetupCache[i] = setup[i];
  }
}

bool InPreBootPhase(const DriverState& Driver) {
  return Driver.Flags.PreBootPhase && !Driver.Flags.ExitBootServicesSeen && !Driver.Flags.AtRuntime;
}

bool IsKeyOverrideActive(DriverState& Driver) {
  if (!InPreBootPhase(Driver)) return false;
  RefreshSecureBootSetupCache(Driver);
  if (!AnyPredicateGrants(Driver, SecureBootAccessPredicates)) return false;
  if (AnyPredicateGrants(Driver, SecureBootSetupAccessPredicates)) return true;
  return Driver.SecureBoot.SecureBootSetupCache[1] == 1;
}

EFI_STATUS SetOneByteGlobalVariable(DriverState& Driver, const CHAR16* Name, const UINT8* Value) {
  VariableLocation where{};
  if (FindVariable(Driver, Name, &EFI_GLOBAL_VARIABLE, &where, true) &&
      where.WritableNewest != nullptr && where.WritableStore != nullptr &&
      (where.WritableStore->Flags & STORE_NON_VOLATILE) == 0) {
    UINTN size = 0;
    UINT8* data = NvarDataOf(where.WritableNewest, where.NameSize, where.WritableStore, &size);
    if (data != nullptr && size == 1) {
      // A memory-only store: its image is its medium.
      *data = *Value;
      return EFI_SUCCESS;
    }
  }
  return SetVariableCore(Driver, Name, &EFI_GLOBAL_VARIABLE, kAttributesBsRt, 1, Value);
}

UINT8 SetupModeValue(UINT32 Mode) {
  return Mode == SECURE_BOOT_MODE_SETUP || Mode == SECURE_BOOT_MODE_AUDIT ? 1 : 0;
}

EFI_STATUS SetSecureBootMode(DriverState& Driver, UINT32 NewMode) {
  if (NewMode != SECURE_BOOT_MODE_USER && NewMode != SECURE_BOOT_MODE_SETUP) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 mode = static_cast<UINT8>(NewMode);
  const EFI_STATUS status =
      SetVariableCore(Driver, u"DeploymentModeNv", &DEPLOYMENT_MODE_NV_GUID, kAttributesNvBsRt, 1, &mode);
  if (EFI_ERROR(status)) return status;
  Driver.SecureBoot.SecureBootMode = NewMode;
  const UINT8 setupMode = SetupModeValue(NewMode);
  return SetOneByteGlobalVariable(Driver, u"SetupMode", &setupMode);
}

EFI_STATUS UpdateSecureBootState(DriverState& Driver) {
  const bool enrolled = IsPlatformKeyEnrolled(Driver);
  const UINT32 mode = Driver.SecureBoot.SecureBootMode;
  EFI_STATUS status = EFI_SUCCESS;
  if (enrolled && mode == SECURE_BOOT_MODE_SETUP) {
    status = SetSecureBootMode(Driver, SECURE_BOOT_MODE_USER);
  } else if (!enrolled && mode == SECURE_BOOT_MODE_USER) {
    status = SetSecureBootMode(Driver, SECURE_BOOT_MODE_SETUP);
  }
  if (EFI_ERROR(status)) return status;
  if (!Driver.Flags.PreBootPhase) return status;
  RefreshSecureBootSetupCache(Driver);
  const UINT8 secureBoot = enrolled && Driver.SecureBoot.SecureBootSetupCache[0] == 1 ? 1 : 0;
  return SetVariableCore(Driver, u"SecureBoot", &EFI_GLOBAL_VARIABLE, kAttributesBsRt, 1, &secureBoot);
}

}  // namespace nvar
