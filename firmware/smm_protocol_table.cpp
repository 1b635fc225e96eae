#include "firmware/smm_protocol_table.h"

namespace nvar::firmware {
namespace {

bool OwnHandle(const SmmProtocolTable& Table, EFI_HANDLE Handle) {
  const auto* byte = static_cast<const UINT8*>(Handle);
  return byte >= Table.Handles && byte < Table.Handles + Table.HandleCount;
}

}  // namespace

EFI_STATUS SmmProtocolInstall(SmmProtocolTable& Table, EFI_HANDLE* Handle, const EFI_GUID* Guid,
                              void* Interface) {
  if (Handle == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != nullptr) {
    if (!OwnHandle(Table, *Handle)) return EFI_INVALID_PARAMETER;
    void* existing = nullptr;
    if (!EFI_ERROR(SmmProtocolOnHandle(Table, *Handle, Guid, &existing))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Table.ProtocolCount == kMaxSmmProtocols) return EFI_OUT_OF_RESOURCES;
  if (*Handle == nullptr) {
    if (Table.HandleCount == kMaxSmmHandles) return EFI_OUT_OF_RESOURCES;
    *Handle = &Table.Handles[Table.HandleCount++];
  }
  Table.Protocols[Table.ProtocolCount++] = SmmProtocolEntry{*Guid, Interface, *Handle};
  // Notifications registered from inside a notification run too, for the
  // installations after theirs; the count is read again each time.
  for (UINTN i = 0; i < Table.NotifyCount; ++i) {
    const SmmNotifyEntry entry = Table.Notifies[i];
    if (entry.Function != nullptr && GuidEqual(&entry.Guid, Guid)) {
      entry.Function(Guid, Interface, *Handle);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SmmProtocolLocate(const SmmProtocolTable& Table, const EFI_GUID* Guid,
                             void** Interface) {
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < Table.ProtocolCount; ++i) {
    if (GuidEqual(&Table.Protocols[i].Guid, Guid)) {
      *Interface = Table.Protocols[i].Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS SmmProtocolOnHandle(const SmmProtocolTable& Table, EFI_HANDLE Handle,
                               const EFI_GUID* Guid, void** Interface) {
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < Table.ProtocolCount; ++i) {
    if (Table.Protocols[i].Handle == Handle && GuidEqual(&Table.Protocols[i].Guid, Guid)) {
      *Interface = Table.Protocols[i].Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS SmmProtocolNotify(SmmProtocolTable& Table, const EFI_GUID* Guid,
                             EFI_SMM_NOTIFY_FN Function, void** Registration) {
  if (Guid == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  if (Function == nullptr) {
    for (UINTN i = 0; i < Table.NotifyCount; ++i) {
      if (GuidEqual(&Table.Notifies[i].Guid, Guid)) Table.Notifies[i].Function = nullptr;
    }
    return EFI_SUCCESS;
  }
  if (Table.NotifyCount == kMaxSmmNotifies) return EFI_OUT_OF_RESOURCES;
  SmmNotifyEntry& entry = Table.Notifies[Table.NotifyCount++];
  entry = SmmNotifyEntry{*Guid, Function};
  *Registration = &entry;
  return EFI_SUCCESS;
}

}  // namespace nvar::firmware
