// The UEFI system table and runtime-services table, members in UEFI order.
// Members the driver does not call are opaque pointers so the layout stays
// whole.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"
#include "nvar/uefi_boot_services.h"

namespace nvar {

using EFI_GET_VARIABLE = EFI_STATUS (*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                        UINT32* Attributes, UINTN* DataSize, void* Data);
using EFI_GET_NEXT_VARIABLE_NAME = EFI_STATUS (*)(UINTN* VariableNameSize, CHAR16* VariableName,
                                                  EFI_GUID* VendorGuid);
using EFI_SET_VARIABLE = EFI_STATUS (*)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                        UINT32 Attributes, UINTN DataSize, const void* Data);
using EFI_QUERY_VARIABLE_INFO = EFI_STATUS (*)(UINT32 Attributes,
                                               UINT64* MaximumVariableStorageSize,
                                               UINT64* RemainingVariableStorageSize,
                                               UINT64* MaximumVariableSize);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void* GetTime;
  void* SetTime;
  void* GetWakeupTime;
  void* SetWakeupTime;
  void* SetVirtualAddressMap;
  void* ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  void* GetNextHighMonotonicCount;
  void* ResetSystem;
  void* UpdateCapsule;
  void* QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  void* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  void* ConOut;
  EFI_HANDLE StandardErrorHandle;
  void* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);

// The four variable services, as both VariableServices protocol instances
// publish them.
struct VariableServices {
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};

// The SMM runtime-services table is an EFI_RUNTIME_SERVICES published in the
// SMM configuration table under this GUID (395C33FE-287F-413E-A055-8088C0E1D43E).
inline constexpr EFI_GUID SMM_RUNTIME_TABLE_GUID = {
    0x395C33FE, 0x287F, 0x413E, {0xA0, 0x55, 0x80, 0x88, 0xC0, 0xE1, 0xD4, 0x3E}};

}  // namespace nvar
