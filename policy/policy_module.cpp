// Module set-up and teardown of the policy subsystem, and the protocol
// interfaces start-up installs.
#include "policy/policy_module.h"

#include "policy/check_handler.h"
#include "policy/policy_engine.h"
#include "policy/policy_guids.h"
#include "policy/policy_module_state.h"
#include "policy/policy_smi_handler.h"
#include "policy/variable_properties.h"
#include "store/read_variable.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

// On failure *Block is null, so a caller may store the pointer without looking at the status.
EFI_STATUS AllocateZeroed(DriverState& Driver, UINTN Size, void** Block) {
  if (EFI_ERROR(SmmAllocatePool(Driver, Size, Block)) || *Block == nullptr) {
    *Block = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(*Block, Size);
  return EFI_SUCCESS;
}

// The handle written into HandlerHandle is what teardown later unregisters; it stays null if
// registration is never attempted.
EFI_STATUS RegisterPolicySmiHandler(DriverState& Driver) {
  if (Driver.Smst == nullptr || Driver.Smst->SmiHandlerRegister == nullptr) return EFI_UNSUPPORTED;
  return Driver.Smst->SmiHandlerRegister(PolicySmiHandler, &VARIABLE_POLICY_HANDLER_GUID,
                                         &Driver.Policy->HandlerHandle);
}

// Keeps the earliest error while later steps still run, as Next is evaluated before the call.
// EFI_OUT_OF_RESOURCES followed by EFI_UNSUPPORTED stays EFI_OUT_OF_RESOURCES.
EFI_STATUS FirstError(EFI_STATUS Current, EFI_STATUS Next) {
  return EFI_ERROR(Current) ? Current : Next;
}

}  // namespace

// Only a failure to allocate the state block ends set-up early. After any later error
// Driver.Policy stays set, so a second call answers EFI_ALREADY_STARTED until teardown has run.
EFI_STATUS PolicyModuleSetup(DriverState& Driver) {
  if (Driver.Policy != nullptr) return EFI_ALREADY_STARTED;
  void* block = nullptr;
  if (EFI_ERROR(AllocateZeroed(Driver, sizeof(PolicyModuleState), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Must be set before the steps below, which reach their state through Driver.Policy.
  Driver.Policy = static_cast<PolicyModuleState*>(block);
  PolicyModuleState& state = *Driver.Policy;
  FillPolicyProtocol(&state.PolicyProtocol);
  FillPropertyProtocol(&state.PropertyProtocol);

  // Without its copy area the policy SMI handler rejects every buffer; the
  // rest of the subsystem works all the same.
  void* copyArea = nullptr;
  EFI_STATUS status = AllocateZeroed(Driver, POLICY_COPY_AREA_SIZE, &copyArea);
  state.CopyArea = static_cast<UINT8*>(copyArea);

  status = FirstError(status, InitPolicyEngine(Driver, GetVariable));
  // With the checks already locked, the handler is skipped without counting as an error.
  if (!Driver.Flags.ChecksLocked) {
    status = FirstError(status, AddDriverCheckHandler(Driver, PolicyCheck));
  }
  status = FirstError(status, RegisterPolicySmiHandler(Driver));
  if (!Driver.Flags.ChecksLocked) {
    status = FirstError(status, AddDriverCheckHandler(Driver, SetupVariableGuard));
  }
  return status;
}

void PolicyModuleTeardown(DriverState& Driver) {
  if (Driver.Policy == nullptr) return;
  PolicyModuleState& state = *Driver.Policy;
  if (state.HandlerHandle != nullptr && Driver.Smst != nullptr &&
      Driver.Smst->SmiHandlerUnRegister != nullptr) {
    // Unregistered before anything is freed, so that no policy request can reach released state.
    Driver.Smst->SmiHandlerUnRegister(state.HandlerHandle);
  }
  ReleasePolicyTable(Driver);
  ReleaseProperties(Driver);
  GrowableRelease(Driver, &state.CheckHandlers);
  if (state.CopyArea != nullptr) SmmFreePool(Driver, state.CopyArea);
  // The state block goes last, because the pointers to everything released above live in it.
  SmmFreePool(Driver, Driver.Policy);
  Driver.Policy = nullptr;
}

// The pointer leads into the state block, so it is valid only until PolicyModuleTeardown.
void* VariablePolicyProtocolInterface(DriverState& Driver) {
  return Driver.Policy == nullptr ? nullptr : &Driver.Policy->PolicyProtocol;
}

void* VariablePropertyProtocolInterface(DriverState& Driver) {
  return Driver.Policy == nullptr ? nullptr : &Driver.Policy->PropertyProtocol;
}

}  // namespace nvar
