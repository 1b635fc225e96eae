// SmiHandlerTable: the SMI handlers the core registers, by handler GUID,
// and their dispatch. There is no SMM here: the non-SMM half's
// communication reaches the handlers by a call in the same process, with
// the buffer where it lies.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"

namespace nvar::firmware {

inline constexpr UINTN kMaxSmiHandlers = 8;

struct SmiHandlerEntry {
  EFI_GUID Guid;
  EFI_SMM_HANDLER_ENTRY_POINT2 Handler;  // null: free slot
};

struct SmiHandlerTable {
  SmiHandlerEntry Entries[kMaxSmiHandlers];
};

EFI_STATUS SmiRegister(SmiHandlerTable& Table, EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                       const EFI_GUID* Guid, EFI_HANDLE* DispatchHandle);
EFI_STATUS SmiUnregister(SmiHandlerTable& Table, EFI_HANDLE DispatchHandle);
// Runs every handler registered under Guid on Buffer; the last one's
// status, or EFI_NOT_FOUND when none is registered.
EFI_STATUS SmiDispatch(SmiHandlerTable& Table, const EFI_GUID* Guid, const void* Context,
                       void* Buffer, UINTN* Size);

}  // namespace nvar::firmware
