// The part of EFI_FIRMWARE_VOLUME2_PROTOCOL the driver uses (ReadSection),
// with the members in protocol order.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"

namespace nvar {

// 220E73B6-6BDB-4413-8405-B974B108619A
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
// 9221315B-30BB-46B5-813E-1B1BF4712BD3: the built-in defaults file.
inline constexpr EFI_GUID FirmwareDefaultsFileGuid = {
    0x9221315B, 0x30BB, 0x46B5, {0x81, 0x3E, 0x1B, 0x1B, 0xF4, 0x71, 0x2B, 0xD3}};

inline constexpr UINT8 EFI_SECTION_RAW = 0x19;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// *Buffer null: the service allocates the buffer from boot-services pool;
// the caller frees it with FreePool.
using EFI_FV_READ_SECTION = EFI_STATUS (*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                           const EFI_GUID* NameGuid, UINT8 SectionType,
                                           UINTN SectionInstance, void** Buffer,
                                           UINTN* BufferSize, UINT32* AuthenticationStatus);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  void* GetVolumeAttributes;
  void* SetVolumeAttributes;
  void* ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  void* WriteFile;
  void* GetNextFile;
  UINT32 KeySize;
  void* ParentHandle;
  void* GetInfo;
  void* SetInfo;
};

}  // namespace nvar
