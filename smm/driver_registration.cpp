#include "smm/driver_registration.h"

#include "auth/secure_boot_startup.h"
#include "nvar/smm_module_state.h"
#include "nvar/smm_protocols.h"
#include "nvar/variable_attributes.h"
#include "nvar/variable_guids.h"
#include "policy/policy_guids.h"
#include "policy/policy_module.h"
#include "smm/hob_variables.h"
#include "smm/lifecycle_handlers.h"
#include "smm/store_update_protocol.h"
#include "smm/variable_request_handler.h"
#include "smm/variable_services.h"
#include "support/memory.h"
#include "write/set_variable_rules.h"

namespace nvar {
namespace {

// The registration token is dropped on return, so nothing here can cancel the notification later.
EFI_STATUS RegisterNotify(const EFI_SMM_SYSTEM_TABLE2* Smst, const EFI_GUID& Guid,
                          EFI_SMM_NOTIFY_FN Function) {
  if (Smst->SmmRegisterProtocolNotify == nullptr) return EFI_UNSUPPORTED;
  void* registration = nullptr;
  return Smst->SmmRegisterProtocolNotify(&Guid, Function, &registration);
}

// All interfaces share ProtocolHandle: while it is null the first installation creates the handle,
// and later ones add their protocol to it.
EFI_STATUS Install(SmmModuleState& Module, const EFI_GUID& Guid, void* Interface) {
  if (Module.Smst->SmmInstallProtocolInterface == nullptr) return EFI_UNSUPPORTED;
  return Module.Smst->SmmInstallProtocolInterface(&Module.ProtocolHandle, &Guid,
                                                  EFI_NATIVE_INTERFACE, Interface);
}

// If the Secure Boot state cannot be set up, neither notification is registered. The signature
// service is looked up at once, and only when that fails does a notification wait for it to
// appear.
void RegisterSecureBoot(DriverState& Driver) {
  if (EFI_ERROR(InitSecureBootState(Driver))) return;
  const EFI_SMM_SYSTEM_TABLE2* smst = Driver.Module->Smst;
  if (EFI_ERROR(LocateSignatureService(Driver))) {
    RegisterNotify(smst, SIGNATURE_SERVICE_GUID, SignatureServiceNotify);
  }
  RegisterNotify(smst, SMM_READY_TO_BOOT_NOTIFY_GUID, ReadyToBootNotify);
}

EFI_STATUS InstallProtocols(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  // The tables are filled before they are installed, because an installation can trigger
  // notifications whose receivers may call through the interface straight away.
  FillVariableServices(module);
  FillStoreUpdateProtocol(module.StoreUpdate);
  Install(module, TRUSTED_SMM_VARIABLE_GUID, &module.TrustedServices);
  Install(module, SMM_VARIABLE_GUID, &module.UntrustedServices);
  Install(module, STORE_UPDATE_PROTOCOL_GUID, &module.StoreUpdate);
  Install(module, VARIABLE_PROPERTY_PROTOCOL_GUID, VariablePropertyProtocolInterface(Driver));
  return Install(module, VARIABLE_POLICY_PROTOCOL_GUID, VariablePolicyProtocolInterface(Driver));
}

}  // namespace

EFI_STATUS RegisterDriverServices(DriverState& Driver) {
  const EFI_SMM_SYSTEM_TABLE2* smst = Driver.Module->Smst;
  ZeroMem(Driver.Mor.Key, sizeof(Driver.Mor.Key));
  RegisterSecureBoot(Driver);

  const UINT16 supported = 1;
  InternalSetVariable(
      Driver, u"HwErrRecSupport", &EFI_GLOBAL_VARIABLE,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      sizeof(supported), &supported);
  LockVariable(Driver, u"HwErrRecSupport", &EFI_GLOBAL_VARIABLE);
  LockVariable(Driver, u"KovPeiVarStr", &KOV_PEI_VARIABLE_GUID);

  // Stopping here or at a failed registration undoes nothing: the Secure Boot steps and the locks
  // above stay in effect, while the ready-to-lock notification and the protocols are left out.
  if (smst->SmiHandlerRegister == nullptr) return EFI_UNSUPPORTED;
  const EFI_STATUS status = smst->SmiHandlerRegister(VariableRequestHandler, &SMM_VARIABLE_GUID,
                                                     &Driver.Module->VariableHandlerHandle);
  if (EFI_ERROR(status)) return status;
  RegisterNotify(smst, EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, ReadyToLockNotify);
  return InstallProtocols(Driver);
}

}  // namespace nvar
