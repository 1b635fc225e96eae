// The PI SMM services table (EFI_SMM_SYSTEM_TABLE2), members in PI order.
// Members the driver does not call yet are kept as opaque pointers so the
// layout stays whole.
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

using EFI_HANDLE = void*;

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE = 0 };

// Called for each installation of the protocol after the registration;
// installations made before it do not notify.
using EFI_SMM_NOTIFY_FN = EFI_STATUS (*)(const EFI_GUID* Protocol, void* Interface,
                                         EFI_HANDLE Handle);
// An SMI handler: CommBuffer is the data behind the communicate header,
// CommBufferSize its size in bytes.
using EFI_SMM_HANDLER_ENTRY_POINT2 = EFI_STATUS (*)(EFI_HANDLE DispatchHandle,
                                                    const void* Context, void* CommBuffer,
                                                    UINTN* CommBufferSize);

using EFI_SMM_INSTALL_CONFIGURATION_TABLE2 = EFI_STATUS (*)(
    const struct EFI_SMM_SYSTEM_TABLE2* SystemTable, const EFI_GUID* Guid, void* Table,
    UINTN TableSize);
using EFI_SMM_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS (*)(EFI_HANDLE* Handle,
                                                          const EFI_GUID* Protocol,
                                                          EFI_INTERFACE_TYPE InterfaceType,
                                                          void* Interface);
using EFI_SMM_HANDLE_PROTOCOL = EFI_STATUS (*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                               void** Interface);
using EFI_SMM_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS (*)(const EFI_GUID* Protocol,
                                                        EFI_SMM_NOTIFY_FN Function,
                                                        void** Registration);
using EFI_SMM_LOCATE_PROTOCOL = EFI_STATUS (*)(const EFI_GUID* Protocol, void* Registration,
                                               void** Interface);
using EFI_SMM_INTERRUPT_MANAGE = EFI_STATUS (*)(const EFI_GUID* HandlerType,
                                                const void* Context, void* CommBuffer,
                                                UINTN* CommBufferSize);
using EFI_SMM_INTERRUPT_REGISTER = EFI_STATUS (*)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                  const EFI_GUID* HandlerType,
                                                  EFI_HANDLE* DispatchHandle);
using EFI_SMM_INTERRUPT_UNREGISTER = EFI_STATUS (*)(EFI_HANDLE DispatchHandle);

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  EFI_SMM_INSTALL_CONFIGURATION_TABLE2 SmmInstallConfigurationTable;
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
  EFI_SMM_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  void* SmmUninstallProtocolInterface;
  EFI_SMM_HANDLE_PROTOCOL SmmHandleProtocol;
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY SmmRegisterProtocolNotify;
  void* SmmLocateHandle;
  EFI_SMM_LOCATE_PROTOCOL SmmLocateProtocol;
  EFI_SMM_INTERRUPT_MANAGE SmiManage;
  EFI_SMM_INTERRUPT_REGISTER SmiHandlerRegister;
  EFI_SMM_INTERRUPT_UNREGISTER SmiHandlerUnRegister;
};
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 152);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 232);

// CPU I/O through the SmmIo member (EFI_SMM_CPU_IO2_PROTOCOL): its four
// pointers are Mem.Read, Mem.Write, Io.Read and Io.Write, each of this
// type; This is the address of SmmIo. Count accesses of Width each, all at
// Address (I/O) into or from Buffer.
enum EFI_SMM_IO_WIDTH : UINT32 {
  SMM_IO_UINT8 = 0,
  SMM_IO_UINT16 = 1,
  SMM_IO_UINT32 = 2,
  SMM_IO_UINT64 = 3,
};
using EFI_SMM_CPU_IO2 = EFI_STATUS (*)(const void* This, EFI_SMM_IO_WIDTH Width, UINT64 Address,
                                       UINTN Count, void* Buffer);
inline constexpr UINTN kSmmIoMemRead = 0;
inline constexpr UINTN kSmmIoMemWrite = 1;
inline constexpr UINTN kSmmIoIoRead = 2;
inline constexpr UINTN kSmmIoIoWrite = 3;

}  // namespace nvar
