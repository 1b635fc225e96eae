// The UEFI protocols the firmware layer uses beyond the core's tables,
// declared here as the firmware lays them out: Block I/O (the disk
// holding the flash image), the console's text output, the loaded-image
// protocol and the simple file system (the benchmark reads the driver's
// file with them).
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"
#include "nvar/efi_time.h"

namespace nvar::firmware {

using EFI_LBA = UINT64;

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  EFI_LBA LastBlock;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

struct EFI_BLOCK_IO_PROTOCOL;
using EFI_BLOCK_RESET = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                      UINTN BufferSize, void* Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                       UINTN BufferSize, const void* Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL* This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};

// 964E5B21-6459-11D2-8E39-00A0C969723B
inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// 964E5B22-6459-11D2-8E39-00A0C969723B
inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// 5B1B31A1-9562-11D2-8E3F-00A0C969723B
inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
using EFI_TEXT_STRING = EFI_STATUS (*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                       const CHAR16* String);
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  void* Reset;
  EFI_TEXT_STRING OutputString;
};

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  void* SystemTable;
  EFI_HANDLE DeviceHandle;
  void* FilePath;
  void* Reserved;
  UINT32 LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  UINT64 ImageSize;
  UINT32 ImageCodeType;
  UINT32 ImageDataType;
  void* Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);

struct EFI_FILE_PROTOCOL;
using EFI_FILE_OPEN = EFI_STATUS (*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                     const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS (*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_READ = EFI_STATUS (*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  void* Delete;
  EFI_FILE_READ Read;
  void* Write;
  void* GetPosition;
  void* SetPosition;
  void* GetInfo;
};
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x1;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
using EFI_OPEN_VOLUME = EFI_STATUS (*)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This,
                                       EFI_FILE_PROTOCOL** Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};

}  // namespace nvar::firmware
