#include "smm/variable_services.h"

#include "nvar/smm_module_state.h"
#include "smm/set_variable_entry.h"
#include "store/next_variable_name.h"
#include "store/read_variable.h"
#include "support/driver_instance.h"
#include "write/query_variable_info.h"

namespace nvar {

EFI_STATUS SmmGetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                          UINT32* Attributes, UINTN* DataSize, void* Data) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_NOT_READY;
  return GetVariable(*driver, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS SmmGetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName,
                                  EFI_GUID* VendorGuid) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_NOT_READY;
  return GetNextVariableName(*driver, VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS SmmSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                          UINTN DataSize, const void* Data) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_NOT_READY;
  return SetVariableUntrusted(*driver, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS SmmSetVariableTrusted(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                 UINT32 Attributes, UINTN DataSize, const void* Data) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_NOT_READY;
  return SetVariableTrusted(*driver, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS SmmQueryVariableInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_NOT_READY;
  return QueryVariableInfo(*driver, Attributes, MaximumVariableStorageSize,
                           RemainingVariableStorageSize, MaximumVariableSize);
}

// The initialisers are positional and must follow the field order of the table type. The two set
// entries have the same signature, so swapping them would still compile but change which write
// rules a table's callers get.
void FillVariableServices(SmmModuleState& Module) {
  Module.TrustedServices = {SmmGetVariable, SmmGetNextVariableName, SmmSetVariableTrusted,
                            SmmQueryVariableInfo};
  Module.UntrustedServices = {SmmGetVariable, SmmGetNextVariableName, SmmSetVariable,
                              SmmQueryVariableInfo};
}

// Only these four pointers change; the rest of the table stays as it was. SetVariable gets the
// same entry as UntrustedServices, so writes through this table go to SetVariableUntrusted.
void PatchSmmRuntimeServices(SmmModuleState& Module) {
  EFI_RUNTIME_SERVICES* table = Module.SmmRuntimeServices;
  if (table == nullptr) return;
  table->GetVariable = SmmGetVariable;
  table->GetNextVariableName = SmmGetNextVariableName;
  table->SetVariable = SmmSetVariable;
  table->QueryVariableInfo = SmmQueryVariableInfo;
}

}  // namespace nvar
