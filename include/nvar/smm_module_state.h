// SmmModuleState: what module set-up and start-up establish for the life of
// the driver (service tables, SMRAM ranges, the platform protocols, the
// NVRAM HOB fields, the hand-over record and the non-SMM half's images).
// It lives next to the DriverState in the one SMM pool block the entry
// point allocates, so a test starts a fresh driver with a fresh module.
#pragma once

#include "nvar/dxe_services.h"
#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/nvar_store.h"
#include "nvar/pi_hob.h"
#include "nvar/pi_smm.h"
#include "nvar/smm_protocols.h"
#include "nvar/store_update_protocol_table.h"
#include "nvar/uefi_system_table.h"

namespace nvar {

// The NVRAM HOB's fields, copied when the HOB was found.
struct NvramHobFields {
  BOOLEAN Present;
  UINT64 NvAddress;
  UINT64 BackupAddress;
  UINT32 Size;
  UINT32 Layout;  // as read, before LAYOUT_RESET_DEFAULTS was consumed
};

// The hand-over record "NvramMailBox" of the non-SMM half (32 bytes).
struct NvramMailBox {
  UINT64 PeerStoreList;
  UINT64 PeerReady;
  UINT64 PeerStatus;
  UINT8 CommitPeerNv;
  UINT8 EraseSuperseded;
  UINT8 Reserved[6];
};
static_assert(sizeof(NvramMailBox) == 32, "NvramMailBox is 32 bytes");
static_assert(offsetof(NvramMailBox, CommitPeerNv) == 24);

// Where the non-SMM half keeps its images, filled once at start-up.
struct PeerImages {
  UINT8* NvBegin;
  UINT64 NvSize;
  UINT32 NvRecordsOffset;
  UINT8* VolatileBegin;
  UINT64 VolatileSize;
  UINT8* PeerStatus;  // two bytes: MirrorLost, then the MIRROR_* bits
};

inline constexpr UINT8 MIRROR_NV = 0x01;
inline constexpr UINT8 MIRROR_VOLATILE = 0x02;

using PEER_READY_FN = EFI_STATUS (*)();

// Bytes of SMRAM the private copies of one request are carved from before
// they fall back to the SMM pool (PrivateCopy): a name and a value of the
// common sizes fit, so a request normally costs no pool traffic.
inline constexpr UINTN kRequestAreaSize = 4096;

// The request area: blocks are handed out from the bottom and the area is
// whole again once every block has been given back (private copies live
// only for their request). Blocks are cleared when given back.
struct RequestArea {
  UINTN Used;    // bytes handed out since the area was last whole
  UINTN Blocks;  // blocks not given back yet
  alignas(16) UINT8 Bytes[kRequestAreaSize];
};

struct SmmModuleState {
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_SMM_SYSTEM_TABLE2* Smst;
  // GetCapabilities' SMRAM map, in SMM pool; null when it could not be had,
  // and then SmramMapStatus says why (start-up refuses to run without it).
  EFI_SMRAM_DESCRIPTOR* SmramRanges;
  UINTN SmramRangeCount;
  EFI_STATUS SmramMapStatus;
  // The SMM runtime-services table patched at the end of start-up; null
  // when the SMM configuration table publishes none.
  EFI_RUNTIME_SERVICES* SmmRuntimeServices;
  const BufferCheckProtocol* BufferCheck;
  const DXE_SERVICES* DxeServices;
  // The permitted flash region of the store-update protocol. Length 1:
  // still to be fetched; Length 0 or BaseAddress all ones: none known.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR FlashRegion;
  // The HOB list of the system configuration table; null when absent.
  const void* HobList;
  NvramHobFields NvramHob;
  NvramMailBox MailBox;
  // Private copies of the non-SMM half's Nv and Volatile descriptors, taken
  // when the record is read and checked against SMRAM there; start-up uses
  // only these, so a descriptor changed afterwards is never followed.
  NvarStore PeerNv;
  NvarStore PeerVolatile;
  BOOLEAN HasPeerNv;
  BOOLEAN HasPeerVolatile;
  PeerImages Peer;
  // Set by the first VAR_CMD_SET after ready-to-lock.
  BOOLEAN ChecksLockApplied;
  // SMM pages of the store images, with the page counts they were taken with.
  UINT8* NvImage;
  UINTN NvImagePages;
  UINT8* VolatileImage;
  UINTN VolatilePages;
  // The HobVariableStore located at start-up; Hob null when there is none
  // or once it has been applied.
  GuidHobView HobVariableStore;
  // The handle the five protocols are installed on.
  EFI_HANDLE ProtocolHandle;
  EFI_HANDLE VariableHandlerHandle;
  RequestArea Requests;
  // The installed interfaces (in SMRAM, for the life of the driver).
  VariableServices TrustedServices;
  VariableServices UntrustedServices;
  StoreUpdateProtocol StoreUpdate;
};

}  // namespace nvar
