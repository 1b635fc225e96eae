#include "auth/secure_boot_startup.h"

#include "auth/secure_boot_mode.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/smm_module_state.h"
#include "nvar/smm_protocols.h"
#include "nvar/variable_attributes.h"
#include "store/variable_lookup.h"
#include "write/set_variable_rules.h"

namespace nvar {
namespace {

constexpr UINT8 kSecureBootSetupDefaults[kSecureBootSetupSize] = {0x01, 0x00, 0x01, 0x01,
                                                                  0x04, 0x04, 0x04};

// The first data byte of a variable, when it exists with data.
EFI_STATUS FirstByteOf(DriverState& Driver, const CHAR16* Name, const EFI_GUID& Guid,
                       UINT8* Value) {
  const UINT8* data = nullptr;
  UINTN size = 0;
  const EFI_STATUS status = FindVariableData(Driver, Name, &Guid, nullptr, &data, &size);
  if (EFI_ERROR(status)) return status;
  // A variable without data still counts as success and leaves *Value alone, so callers preload it
  // with their default.
  if (data != nullptr && size > 0) *Value = data[0];
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InitSecureBootState(DriverState& Driver) {
  SecureBootState& state = Driver.SecureBoot;
  for (UINTN i = 0; i < kSecureBootSetupSize; ++i) {
    state.SecureBootSetupCache[i] = kSecureBootSetupDefaults[i];
  }
  UINT8 mode = SECURE_BOOT_MODE_USER;
  // The status is dropped: a failed lookup keeps user mode. The VendorKeysNv lookup below is the
  // one that decides the return value.
  FirstByteOf(Driver, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, &mode);
  state.SecureBootMode = mode;
  UINT8 vendorKeys = 1;
  const EFI_STATUS status = FirstByteOf(Driver, u"VendorKeysNv", VENDOR_KEYS_NV_GUID, &vendorKeys);
  state.VendorKeysState = vendorKeys;
  Driver.Flags.PreBootPhase = true;
  // Called last, when the defaults, the mode, the vendor-key state and the phase flag are all in
  // place.
  RefreshSecureBootSetupCache(Driver);
  return status;
}

EFI_STATUS EndPreBootPhase(DriverState& Driver) {
  Driver.Flags.PreBootPhase = false;
  const UINT8 zero = 0;
  const UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  const EFI_RUNTIME_SERVICES* table =
      Driver.Module != nullptr ? Driver.Module->SmmRuntimeServices : nullptr;
  // Prefers the SetVariable of the module's SMM runtime table and calls the internal write
  // directly when there is no such entry.
  if (table != nullptr && table->SetVariable != nullptr) {
    table->SetVariable(u"AuthVarPreBootPhase", &SECURE_BOOT_SETUP_GUID, attributes, 1, &zero);
  } else {
    InternalSetVariable(Driver, u"AuthVarPreBootPhase", &SECURE_BOOT_SETUP_GUID, attributes, 1,
                        &zero);
  }
  return EFI_SUCCESS;
}

EFI_STATUS LocateSignatureService(DriverState& Driver) {
  const EFI_SMM_SYSTEM_TABLE2* smst = Driver.Smst;
  if (smst == nullptr || smst->SmmLocateProtocol == nullptr) return EFI_NOT_FOUND;
  void* interface = nullptr;
  const EFI_STATUS status = smst->SmmLocateProtocol(&SIGNATURE_SERVICE_GUID, nullptr, &interface);
  // Success with a null interface also counts as not found, so Service is never overwritten with
  // null.
  if (EFI_ERROR(status) || interface == nullptr) return EFI_NOT_FOUND;
  Driver.SecureBoot.Service = static_cast<const SignatureService*>(interface);
  return EFI_SUCCESS;
}

}  // namespace nvar
