// The context-free entry points of VariablePolicyProtocol and
// VariablePropertyProtocol: each finds the running driver (ActiveDriver)
// and calls the operation on it.
#include "policy/policy_protocols.h"

#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "support/driver_instance.h"

namespace nvar {
namespace {

// With a driver running, the answer is that of DisablePolicy, which refuses once the engine is
// initialised.
EFI_STATUS ProtocolDisablePolicy() {
  DriverState* driver = ActiveDriver();
  return driver == nullptr ? EFI_NOT_READY : DisablePolicy(*driver);
}

// Unlike the other entry points, this one succeeds without a driver and reports enforcement as
// off. A null State is tolerated on that path.
EFI_STATUS ProtocolIsPolicyEnabled(BOOLEAN* State) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) {
    if (State != nullptr) *State = false;
    return EFI_SUCCESS;
  }
  return IsPolicyEnabled(*driver, State);
}

// No field of Entry is read here; the engine checks it byte by byte, so it need not be aligned.
EFI_STATUS ProtocolRegisterPolicy(const PolicyEntry* Entry) {
  DriverState* driver = ActiveDriver();
  return driver == nullptr ? EFI_NOT_READY : RegisterPolicy(*driver, Entry);
}

// A caller can pass a null Buffer with *Size 0 to learn the size, then call again with that much
// room.
EFI_STATUS ProtocolDumpPolicies(UINT8* Buffer, UINT32* Size) {
  DriverState* driver = ActiveDriver();
  return driver == nullptr ? EFI_NOT_READY : DumpPolicies(*driver, Buffer, Size);
}

// Locks the policies only; LockChecks is a separate step that this table does not offer.
EFI_STATUS ProtocolLockPolicies() {
  DriverState* driver = ActiveDriver();
  return driver == nullptr ? EFI_NOT_READY : LockPolicies(*driver);
}

// Uses AddCheckHandler, whereas module set-up adds its own handlers through AddDriverCheckHandler.
EFI_STATUS ProtocolAddCheckHandler(VAR_CHECK_HANDLER Handler) {
  DriverState* driver = ActiveDriver();
  return driver == nullptr ? EFI_NOT_READY : AddCheckHandler(*driver, Handler);
}

// SetProperty takes an untyped pointer, so Property must point at a whole 24-byte block.
EFI_STATUS ProtocolSetProperty(const CHAR16* Name, const EFI_GUID* VendorGuid,
                               const VariableProperty* Property) {
  DriverState* driver = ActiveDriver();
  return driver == nullptr ? EFI_NOT_READY : SetProperty(*driver, Name, VendorGuid, Property);
}

EFI_STATUS ProtocolGetProperty(const CHAR16* Name, const EFI_GUID* VendorGuid,
                               VariableProperty* Property) {
  DriverState* driver = ActiveDriver();
  return driver == nullptr ? EFI_NOT_READY : GetProperty(*driver, Name, VendorGuid, Property);
}

}  // namespace

// The table sits in zeroed memory, so a member not assigned here would stay a null function
// pointer for callers.
void FillPolicyProtocol(VariablePolicyProtocol* Protocol) {
  Protocol->Revision = VARIABLE_POLICY_PROTOCOL_REVISION;
  Protocol->DisablePolicy = ProtocolDisablePolicy;
  Protocol->IsPolicyEnabled = ProtocolIsPolicyEnabled;
  Protocol->RegisterPolicy = ProtocolRegisterPolicy;
  Protocol->DumpPolicies = ProtocolDumpPolicies;
  Protocol->LockPolicies = ProtocolLockPolicies;
}

// This table has no revision field, so callers cannot tell its layout from its contents.
void FillPropertyProtocol(VariablePropertyProtocol* Protocol) {
  Protocol->AddCheckHandler = ProtocolAddCheckHandler;
  Protocol->SetProperty = ProtocolSetProperty;
  Protocol->GetProperty = ProtocolGetProperty;
}

}  // namespace nvar
