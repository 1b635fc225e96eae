/*
 * Folds the argument, attribute, content and gate checks of a write into one status.
 */
#include "write/set_variable_rules.h"

#include "write/request_checks.h"

namespace nvar {

EFI_STATUS ValidateSetRequest(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void* Data) {
  if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr) return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = CheckAttributeRules(Driver, Attributes);
  if (EFI_ERROR(status)) return status;
  // The content rules can change this copy, and the gate judges the result instead of Attributes.
  UINT32 gateAttributes = Attributes;
  status = ApplyContentRules(Driver, Name, VendorGuid, Attributes, DataSize, Data, &gateAttributes);
  if (EFI_ERROR(status)) return status;
  status = RunWriteGate(Driver, Name, VendorGuid, gateAttributes, DataSize, Data);
  // EFI_NOT_READY from the gate counts as a pass, so the caller sees EFI_SUCCESS.
  return status == EFI_SUCCESS || status == EFI_NOT_READY ? EFI_SUCCESS : status;
}

}  // namespace nvar
