// SmmProtocolTable: the SMM protocol database the core's SMM services
// table serves, kept in the driver: installations on handles the first
// installation creates, look-ups by GUID, and notifications, which run
// for every installation made after their registration, in registration
// order.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"

namespace nvar::firmware {

inline constexpr UINTN kMaxSmmProtocols = 48;
inline constexpr UINTN kMaxSmmNotifies = 32;
inline constexpr UINTN kMaxSmmHandles = 16;

struct SmmProtocolEntry {
  EFI_GUID Guid;
  void* Interface;
  EFI_HANDLE Handle;
};

struct SmmNotifyEntry {
  EFI_GUID Guid;
  EFI_SMM_NOTIFY_FN Function;
};

struct SmmProtocolTable {
  SmmProtocolEntry Protocols[kMaxSmmProtocols];
  UINTN ProtocolCount;
  SmmNotifyEntry Notifies[kMaxSmmNotifies];
  UINTN NotifyCount;
  UINT8 Handles[kMaxSmmHandles];  // a handle is the address of one byte
  UINTN HandleCount;
};

// *Handle null: a new handle, written back. A GUID installed on the handle
// already: EFI_INVALID_PARAMETER. A full table: EFI_OUT_OF_RESOURCES.
EFI_STATUS SmmProtocolInstall(SmmProtocolTable& Table, EFI_HANDLE* Handle, const EFI_GUID* Guid,
                              void* Interface);
EFI_STATUS SmmProtocolLocate(const SmmProtocolTable& Table, const EFI_GUID* Guid,
                             void** Interface);
EFI_STATUS SmmProtocolOnHandle(const SmmProtocolTable& Table, EFI_HANDLE Handle,
                               const EFI_GUID* Guid, void** Interface);
// A null Function removes the registrations of Guid.
EFI_STATUS SmmProtocolNotify(SmmProtocolTable& Table, const EFI_GUID* Guid,
                             EFI_SMM_NOTIFY_FN Function, void** Registration);

}  // namespace nvar::firmware
