// The PI SMM services table (EFI_SMM_SYSTEM_TABLE2), members in the order
// the PI specification gives them. Members the driver does not call yet are
// kept as opaque pointers so the layout stays whole.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/uefi_memory.h"

namespace nvar {

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  void* SmmInstallConfigurationTable;
  void* SmmIo[4];  // EFI_SMM_CPU_IO2_PROTOCOL: Mem.Read, Mem.Write, Io.Read, Io.Write
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  EFI_ALLOCATE_PAGES SmmAllocatePages;
  EFI_FREE_PAGES SmmFreePages;
  void* SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
  void* SmmInstallProtocolInterface;
  void* SmmUninstallProtocolInterface;
  void* SmmHandleProtocol;
  void* SmmRegisterProtocolNotify;
  void* SmmLocateHandle;
  void* SmmLocateProtocol;
  void* SmiManage;
  void* SmiHandlerRegister;
  void* SmiHandlerUnRegister;
};

}  // namespace nvar
