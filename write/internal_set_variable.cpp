#include "write/set_variable_core.h"
#include "write/set_variable_rules.h"

namespace nvar {
namespace {

// The first hook answer other than EFI_UNSUPPORTED, or EFI_UNSUPPORTED.
EFI_STATUS AskSetVariableHooks(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data) {
  EFI_STATUS status = EFI_UNSUPPORTED;
  for (const SetVariableHook* hook = Driver.SetVariableHooks;
       hook != nullptr && *hook != nullptr && status == EFI_UNSUPPORTED; ++hook) {
    status = (*hook)(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  }
  return status;
}

// The first entry is always told; later ones while the previous one
// answered EFI_UNSUPPORTED. Their answers never change the result.
void TellPostSetVariableHooks(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void* Data,
                              EFI_STATUS Status) {
  const PostSetVariableHook* hook = Driver.PostSetVariableHooks;
  if (hook == nullptr) return;
  for (; *hook != nullptr; ++hook) {
    if ((*hook)(Driver, Name, VendorGuid, Attributes, DataSize, Data, Status) != EFI_UNSUPPORTED) {
      return;
    }
  }
}

}  // namespace

EFI_STATUS InternalSetVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data) {
  EFI_STATUS status = ValidateSetRequest(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  if (status == EFI_SUCCESS) {
    status = AskSetVariableHooks(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  }
  // Also when the rules themselves answered EFI_UNSUPPORTED: the core runs
  // them again and returns that answer.
  if (status == EFI_UNSUPPORTED) {
    status = SetVariableCore(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  }
  TellPostSetVariableHooks(Driver, Name, VendorGuid, Attributes, DataSize, Data, status);
  return status;
}

}  // namespace nvar
