// FirmwarePlatform: everything the firmware layer keeps for the driver it
// carries, in one block allocated at load. It plays, over the boot
// services of real firmware, the platform that the core expects of SMM
// (the host plays the same role on Linux):
// - a system table of its own for the core: boot services that answer
//   EFI_SMM_BASE2_PROTOCOL, EFI_SMM_ACCESS2_PROTOCOL and, when the disk
//   holds a defaults volume, EFI_FIRMWARE_VOLUME2_PROTOCOL, and forward
//   everything else to the firmware; runtime services whose GetVariable is
//   the non-SMM half's (it serves "NvramMailBox"); a configuration table
//   with the HOB list (the NVRAM HOB naming the disk's store areas) and a
//   DXE services table that describes the flash window;
// - the SMM services table: pool and pages from ReservedMemory, the SMM
//   protocol database with notifications, SMI handler registration and
//   in-process dispatch, the SMM configuration table with an SMM
//   runtime-services table, the buffer check and the flash provider;
// - the non-SMM half: its StoreList and images, "NvramMailBox", PeerReady
//   and the PeerStatus bytes, and the four variable services that replace
//   the firmware's in its runtime-services table.
//
// The service tables' functions take no context pointer; they reach the
// platform through ActivePlatform(), set once by the entry point.
#pragma once

#include "firmware/block_flash.h"
#include "firmware/reserved_memory.h"
#include "firmware/smi_handler_table.h"
#include "firmware/smm_protocol_table.h"
#include "firmware/uefi_protocols.h"
#include "nvar/dxe_services.h"
#include "nvar/firmware_volume.h"
#include "nvar/pi_hob.h"
#include "nvar/smm_protocols.h"
#include "nvar/store_list.h"
#include "nvar/uefi_system_table.h"
#include "nvar/smm_module_state.h"
#include "write/flash_access.h"
#include "write/flash_image_scan.h"

namespace nvar::firmware {

inline constexpr UINTN kPeerVolatileSize = 0x10000;
// The configuration-table entries the core is given: the HOB list and the
// DXE services table.
inline constexpr UINTN kCoreConfigurationEntries = 2;
inline constexpr UINTN kSmmConfigurationEntries = 4;

// The HOB list the core reads: the NVRAM HOB, then the end of the list.
struct NvramHobList {
  EFI_HOB_GUID_TYPE Nvram;
  UINT64 NvAddress;
  UINT64 BackupAddress;
  UINT32 Size;
  UINT32 Reserved;
  UINT32 Layout;
  UINT32 Padding;
  EFI_HOB_GENERIC_HEADER End;
};
static_assert(sizeof(NvramHobList) == 24 + 32 + 8);

// The non-SMM half of the variable driver.
struct NonSmmHalf {
  StoreList List;
  UINT8* NvImage;
  UINTN NvSize;
  UINT8* VolatileImage;
  UINT8 Status[2];
  NvramMailBox MailBox;
  UINTN ReadyCalls;
  // The communication buffer of the variable requests and its size.
  UINT8* Buffer;
  UINTN BufferSize;
  BOOLEAN Busy;  // a request is being served
};

// The firmware's own variable services, kept to be put back.
struct SavedVariableServices {
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
  BOOLEAN Saved;
};

struct FirmwarePlatform {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* Firmware;  // the firmware's system table
  const EFI_BOOT_SERVICES* FirmwareBs;

  // What the core is handed.
  EFI_SYSTEM_TABLE System;
  EFI_BOOT_SERVICES Boot;
  EFI_RUNTIME_SERVICES Runtime;
  EFI_CONFIGURATION_TABLE Configuration[kCoreConfigurationEntries];
  DXE_SERVICES Dxe;
  NvramHobList Hobs;
  EFI_SMM_SYSTEM_TABLE2 Smst;
  EFI_CONFIGURATION_TABLE SmmConfiguration[kSmmConfigurationEntries];
  EFI_RUNTIME_SERVICES SmmRuntime;
  EFI_SMM_BASE2_PROTOCOL SmmBase2;
  EFI_SMM_ACCESS2_PROTOCOL SmmAccess2;
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume;
  EFI_HANDLE VolumeHandle;  // the one handle LocateHandleBuffer reports
  BufferCheckProtocol BufferCheck;
  FlashAccessProvider FlashProvider;

  ReservedMemory Reserved;
  SmmProtocolTable SmmProtocols;
  SmiHandlerTable Smi;

  BlockFlash Flash;
  FlashImageScan Scan;
  NonSmmHalf Peer;
  SavedVariableServices Saved;
  EFI_EVENT ExitBootServicesEvent;
};

FirmwarePlatform* ActivePlatform();
void SetActivePlatform(FirmwarePlatform* Platform);

}  // namespace nvar::firmware
