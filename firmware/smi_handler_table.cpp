#include "firmware/smi_handler_table.h"

namespace nvar::firmware {

EFI_STATUS SmiRegister(SmiHandlerTable& Table, EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                       const EFI_GUID* Guid, EFI_HANDLE* DispatchHandle) {
  if (Handler == nullptr || Guid == nullptr || DispatchHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (SmiHandlerEntry& entry : Table.Entries) {
    if (entry.Handler != nullptr) continue;
    entry = SmiHandlerEntry{*Guid, Handler};
    *DispatchHandle = &entry;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS SmiUnregister(SmiHandlerTable& Table, EFI_HANDLE DispatchHandle) {
  for (SmiHandlerEntry& entry : Table.Entries) {
    if (&entry == DispatchHandle && entry.Handler != nullptr) {
      entry.Handler = nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS SmiDispatch(SmiHandlerTable& Table, const EFI_GUID* Guid, const void* Context,
                       void* Buffer, UINTN* Size) {
  EFI_STATUS status = EFI_NOT_FOUND;
  for (SmiHandlerEntry& entry : Table.Entries) {
    if (entry.Handler == nullptr || !GuidEqual(&entry.Guid, Guid)) continue;
    status = entry.Handler(&entry, Context, Buffer, Size);
  }
  return status;
}

}  // namespace nvar::firmware
