// The variable services as SMM callers reach them: the two VariableServices
// instances and the SMM runtime-services table. The entries take no context
// and serve the active driver; without one they answer EFI_NOT_READY.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/uefi_system_table.h"

namespace nvar {

struct SmmModuleState;

EFI_STATUS SmmGetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                          UINT32* Attributes, UINTN* DataSize, void* Data);
EFI_STATUS SmmGetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName,
                                  EFI_GUID* VendorGuid);
// SetVariableUntrusted: untrusted once ready-to-lock has been seen.
EFI_STATUS SmmSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                          UINTN DataSize, const void* Data);
// SetVariableTrusted: always a trusted request.
EFI_STATUS SmmSetVariableTrusted(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                 UINT32 Attributes, UINTN DataSize, const void* Data);
EFI_STATUS SmmQueryVariableInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);

// Fills the module's two VariableServices tables.
void FillVariableServices(SmmModuleState& Module);
// Points the four variable entries of the SMM runtime-services table at this
// driver; does nothing when the module has no such table.
void PatchSmmRuntimeServices(SmmModuleState& Module);

}  // namespace nvar
