// PlatformServices: the context-less functions the platform puts into the
// service tables. Each reaches the one live HostPlatform and forwards to
// the component that owns the behaviour.
#pragma once

#include "host/platform/host_platform.h"

namespace nvar::host {

// Members are static because a service table holds plain function pointers, which a member
// function that needs an object could not fill. Each parameter list has to match the table entry
// it is assigned to, so a signature changes only together with that entry. SMM and boot services
// have separate allocation and protocol functions under different names, so each table can be
// given its own set.
struct PlatformServices {
  static HostPlatform& P();

  // SMM services table.
  static EFI_STATUS SmmInstallConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* st,
                                                 const EFI_GUID* guid, void* table, UINTN size);
  // Pool sizes are in bytes, while the page functions count 4 KiB units, so 3 pages are 12288
  // bytes. Pool memory goes back through SmmFreePool and pages through SmmFreePages with their
  // count; the two are not interchangeable.
  static EFI_STATUS SmmAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  static EFI_STATUS SmmFreePool(void* buffer);
  // In the UEFI contract memory is input as well as output: an allocate type that asks for a fixed
  // address or an upper limit reads it first, and on success it holds the base of the range.
  static EFI_STATUS SmmAllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
                                     UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  static EFI_STATUS SmmFreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  static EFI_STATUS SmmInstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                EFI_INTERFACE_TYPE type, void* interface);
  static EFI_STATUS SmmHandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                      void** interface);
  // The key stored in *registration is what SmmLocateProtocol takes as its registration argument.
  static EFI_STATUS SmmRegisterProtocolNotify(const EFI_GUID* protocol, EFI_SMM_NOTIFY_FN fn,
                                              void** registration);
  static EFI_STATUS SmmLocateProtocol(const EFI_GUID* protocol, void* registration,
                                      void** interface);
  // In the PI contract a null type addresses the root handlers, and a GUID those registered for
  // it. size is a pointer because a handler may change the amount of data in buffer.
  static EFI_STATUS SmiManage(const EFI_GUID* type, const void* context, void* buffer,
                              UINTN* size);
  static EFI_STATUS SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 handler,
                                       const EFI_GUID* type, EFI_HANDLE* dispatchHandle);
  static EFI_STATUS SmiHandlerUnRegister(EFI_HANDLE dispatchHandle);
  // count is in units of width, not bytes: 4 units of 32 bits cover 16 bytes of buffer. The same
  // holds for the two I/O functions.
  static EFI_STATUS SmmMemAccess(const void* self, EFI_SMM_IO_WIDTH width, UINT64 address,
                                 UINTN count, void* buffer);
  static EFI_STATUS SmmIoRead(const void* self, EFI_SMM_IO_WIDTH width, UINT64 address,
                              UINTN count, void* buffer);
  static EFI_STATUS SmmIoWrite(const void* self, EFI_SMM_IO_WIDTH width, UINT64 address,
                               UINTN count, void* buffer);

  // Boot services.
  static EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  static EFI_STATUS FreePool(void* buffer);
  static EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
                                  UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  static EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  static EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
  // By the UEFI contract the handle array is pool memory that the caller returns with FreePool,
  // and noHandles counts handles, not bytes.
  static EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType,
                                       const EFI_GUID* protocol, void* searchKey,
                                       UINTN* noHandles, EFI_HANDLE** buffer);
  static EFI_STATUS LocateProtocol(const EFI_GUID* protocol, void* registration,
                                   void** interface);
  static EFI_STATUS CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                  const void* context, const EFI_GUID* group, EFI_EVENT* event);

  // Runtime services of the non-SMM environment, and the SMM runtime
  // table's variable entries before the driver replaces them.
  static EFI_STATUS RuntimeGetVariable(const CHAR16* name, const EFI_GUID* vendor,
                                       UINT32* attributes, UINTN* dataSize, void* data);
  // These entries have the parameter lists of the UEFI variable services, so the driver can put
  // its own functions in their place without a change for callers of the table.
  static EFI_STATUS UnservedGetVariable(const CHAR16* name, const EFI_GUID* vendor,
                                        UINT32* attributes, UINTN* dataSize, void* data);
  static EFI_STATUS UnservedGetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* vendor);
  static EFI_STATUS UnservedSetVariable(const CHAR16* name, const EFI_GUID* vendor,
                                        UINT32 attributes, UINTN dataSize, const void* data);
  static EFI_STATUS UnservedQueryVariableInfo(UINT32 attributes, UINT64* maximum,
                                              UINT64* remaining, UINT64* maximumVariable);

  // DXE services.
  static EFI_STATUS GetMemorySpaceDescriptor(UINT64 address,
                                             EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor);

  // Protocols.
  static EFI_STATUS InSmm(const EFI_SMM_BASE2_PROTOCOL* self, BOOLEAN* inSmram);
  static EFI_STATUS GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* self,
                                    EFI_SMM_SYSTEM_TABLE2** smst);
  // size is in bytes and works both ways: by the PI contract a map that is too small yields
  // EFI_BUFFER_TOO_SMALL and the size needed.
  static EFI_STATUS GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* self, UINTN* size,
                                    EFI_SMRAM_DESCRIPTOR* map);
  static EFI_STATUS CheckBuffer(const void* buffer, UINTN size);
  static EFI_STATUS GetFlashAccess(FlashAccess** access);
  // A null *buffer asks for an allocated result in the PI contract; otherwise *bufferSize gives
  // the room the caller has provided.
  static EFI_STATUS ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* name,
                                UINT8 type, UINTN instance, void** buffer, UINTN* bufferSize,
                                UINT32* authenticationStatus);
};

}  // namespace nvar::host
