// The UEFI boot-services table, members in UEFI order. Members the driver
// does not call are opaque.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"
#include "nvar/uefi_memory.h"

namespace nvar {

using EFI_EVENT = void*;
using EFI_TPL = UINTN;

// The explicit UINT32 base fixes the argument width of the firmware call, and the order fixes the
// values: ByRegisterNotify is 1 and ByProtocol is 2, so a new entry in between would change the
// search requested.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles = 0,
  ByRegisterNotify,
  ByProtocol,
};

using EFI_HANDLE_PROTOCOL = EFI_STATUS (*)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                           void** Interface);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS (*)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                const EFI_GUID* Protocol, void* SearchKey,
                                                UINTN* NoHandles, EFI_HANDLE** Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS (*)(const EFI_GUID* Protocol, void* Registration,
                                           void** Interface);
using EFI_EVENT_NOTIFY = void (*)(EFI_EVENT Event, void* Context);
using EFI_CREATE_EVENT_EX = EFI_STATUS (*)(UINT32 Type, EFI_TPL NotifyTpl,
                                           EFI_EVENT_NOTIFY NotifyFunction,
                                           const void* NotifyContext, const EFI_GUID* EventGroup,
                                           EFI_EVENT* Event);

// A service is found by its position alone: after the 24-byte header each member takes 8 bytes on
// a 64-bit build, so AllocatePages lies at 40 and LocateProtocol at 320. Removing or reordering
// even an opaque member would send later calls to the wrong service. The services may not be
// called once ExitBootServices has succeeded.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void* RaiseTPL;
  void* RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  void* GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  void* CreateEvent;
  void* SetTimer;
  void* WaitForEvent;
  void* SignalEvent;
  void* CloseEvent;
  void* CheckEvent;
  void* InstallProtocolInterface;
  void* ReinstallProtocolInterface;
  void* UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds the slot at offset 160; without it every later member would move down by 8 bytes.
  void* Reserved;
  void* RegisterProtocolNotify;
  void* LocateHandle;
  void* LocateDevicePath;
  void* InstallConfigurationTable;
  void* LoadImage;
  void* StartImage;
  void* Exit;
  void* UnloadImage;
  void* ExitBootServices;
  void* GetNextMonotonicCount;
  void* Stall;
  void* SetWatchdogTimer;
  void* ConnectController;
  void* DisconnectController;
  void* OpenProtocol;
  void* CloseProtocol;
  void* OpenProtocolInformation;
  void* ProtocolsPerHandle;
  // On success the handle array comes from pool and belongs to the caller, who releases it with
  // FreePool.
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  void* InstallMultipleProtocolInterfaces;
  void* UninstallMultipleProtocolInterfaces;
  void* CalculateCrc32;
  void* CopyMem;
  void* SetMem;
  // Unlike CreateEvent, takes an event group, so one signal of the group reaches every event
  // created in it.
  EFI_CREATE_EVENT_EX CreateEventEx;
};

}  // namespace nvar
