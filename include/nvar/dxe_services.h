// The DXE services table, members in PI order; only
// GetMemorySpaceDescriptor is called, the rest are opaque.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"

namespace nvar {

// The memory types of a memory space descriptor.
inline constexpr UINT32 EfiGcdMemoryTypeNonExistent = 0;
inline constexpr UINT32 EfiGcdMemoryTypeReserved = 1;
inline constexpr UINT32 EfiGcdMemoryTypeSystemMemory = 2;
inline constexpr UINT32 EfiGcdMemoryTypeMemoryMappedIo = 3;

// Filled in by the firmware's GetMemorySpaceDescriptor, so field order and widths must match the
// PI layout exactly.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  UINT64 BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  // Four bytes of padding follow, putting ImageHandle at offset 40.
  UINT32 GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
// 4 * 8 + 4 + 4 padding + 2 * 8 = 56.
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);

using EFI_GET_MEMORY_SPACE_DESCRIPTOR = EFI_STATUS (*)(UINT64 BaseAddress,
                                                       EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);

// The opaque members are placeholders that hold the later pointers at their offsets; removing or
// reordering one would make a call jump through the wrong entry.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void* AddMemorySpace;
  void* AllocateMemorySpace;
  void* FreeMemorySpace;
  void* RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  void* SetMemorySpaceAttributes;
  void* GetMemorySpaceMap;
  void* AddIoSpace;
  void* AllocateIoSpace;
  void* FreeIoSpace;
  void* RemoveIoSpace;
  void* GetIoSpaceDescriptor;
  void* GetIoSpaceMap;
  void* Dispatch;
  void* Schedule;
  void* Trust;
  void* ProcessFirmwareVolume;
  void* SetMemorySpaceCapabilities;
};
// The 24-byte table header plus four 8-byte pointers gives 24 + 32 = 56.
static_assert(offsetof(DXE_SERVICES, GetMemorySpaceDescriptor) == 56);

// 05AD34BA-6F02-4214-952E-4DA0398E2BB9
inline constexpr EFI_GUID DXE_SERVICES_TABLE_GUID = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

}  // namespace nvar
