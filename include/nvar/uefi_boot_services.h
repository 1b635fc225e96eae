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

using EFI_RAISE_TPL = EFI_TPL (*)(EFI_TPL NewTpl);
using EFI_RESTORE_TPL = void (*)(EFI_TPL OldTpl);
using EFI_STALL = EFI_STATUS (*)(UINTN Microseconds);
using EFI_CALCULATE_CRC32 = EFI_STATUS (*)(const void* Data, UINTN DataSize, UINT32* Crc32);
using EFI_IMAGE_LOAD = EFI_STATUS (*)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                      const void* DevicePath, const void* SourceBuffer,
                                      UINTN SourceSize, EFI_HANDLE* ImageHandle);
using EFI_IMAGE_START = EFI_STATUS (*)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize,
                                       CHAR16** ExitData);

inline constexpr EFI_TPL TPL_APPLICATION = 4;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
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
  void* Reserved;
  void* RegisterProtocolNotify;
  void* LocateHandle;
  void* LocateDevicePath;
  void* InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  void* Exit;
  void* UnloadImage;
  void* ExitBootServices;
  void* GetNextMonotonicCount;
  EFI_STALL Stall;
  void* SetWatchdogTimer;
  void* ConnectController;
  void* DisconnectController;
  void* OpenProtocol;
  void* CloseProtocol;
  void* OpenProtocolInformation;
  void* ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  void* InstallMultipleProtocolInterfaces;
  void* UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  void* CopyMem;
  void* SetMem;
  // Unlike CreateEvent, takes an event group, so one signal of the group reaches every event
  // created in it.
  EFI_CREATE_EVENT_EX CreateEventEx;
};
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368);

}  // namespace nvar
