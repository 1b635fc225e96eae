// The non-SMM half's variable services: GetVariable, GetNextVariableName,
// SetVariable and QueryVariableInfo with the UEFI signatures, each sending
// its request as a communication buffer (request codes VAR_CMD_*) to the
// SMI handler registered under SMM_VARIABLE_GUID and returning the status
// the handler wrote. They replace the firmware's in its runtime-services
// table. A request runs at TPL_CALLBACK at least, and one at a time: a
// call made while another runs is refused with EFI_NOT_READY.
#pragma once

#include "nvar/uefi_system_table.h"

namespace nvar::firmware {

EFI_STATUS ForwardGetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes,
                              UINTN* DataSize, void* Data);
EFI_STATUS ForwardGetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Vendor);
EFI_STATUS ForwardSetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                              UINTN DataSize, const void* Data);
EFI_STATUS ForwardQueryVariableInfo(UINT32 Attributes, UINT64* MaximumStorage,
                                    UINT64* RemainingStorage, UINT64* MaximumVariable);
// The end of boot services as the non-SMM half tells it (VAR_CMD_EXIT_BOOT).
EFI_STATUS ForwardExitBootServices();

}  // namespace nvar::firmware
