// The two protocol tables the policy subsystem installs for SMM drivers.
// Their functions carry no context; they act on the running driver
// (ActiveDriver) and answer EFI_NOT_READY when there is none.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "policy/check_handler.h"
#include "policy/policy_entry.h"
#include "policy/variable_property.h"

namespace nvar {

inline constexpr UINT64 VARIABLE_POLICY_PROTOCOL_REVISION = 0x10000;

struct VariablePolicyProtocol {
  UINT64 Revision;
  EFI_STATUS (*DisablePolicy)();
  EFI_STATUS (*IsPolicyEnabled)(BOOLEAN* State);
  EFI_STATUS (*RegisterPolicy)(const PolicyEntry* Entry);
  EFI_STATUS (*DumpPolicies)(UINT8* Buffer, UINT32* Size);
  EFI_STATUS (*LockPolicies)();
};

struct VariablePropertyProtocol {
  EFI_STATUS (*AddCheckHandler)(VAR_CHECK_HANDLER Handler);
  EFI_STATUS (*SetProperty)(const CHAR16* Name, const EFI_GUID* VendorGuid,
                            const VariableProperty* Property);
  EFI_STATUS (*GetProperty)(const CHAR16* Name, const EFI_GUID* VendorGuid,
                            VariableProperty* Property);
};

// Fills both tables with the context-free entry points.
void FillPolicyProtocol(VariablePolicyProtocol* Protocol);
void FillPropertyProtocol(VariablePropertyProtocol* Protocol);

}  // namespace nvar
