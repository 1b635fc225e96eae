// DriverState: everything one instance of the driver owns. Nothing of the
// driver lives in static storage, so a test can start a fresh driver by
// making a new DriverState.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/measured_stores.h"
#include "nvar/pi_smm.h"
#include "nvar/secure_boot_state.h"
#include "nvar/status_code.h"
#include "nvar/store_backend.h"
#include "nvar/store_list.h"
#include "nvar/uefi_boot_services.h"

namespace nvar {

struct AuthInfo;
struct CertificateArena;
struct NameCache;
struct PolicyModuleState;
struct PlatformState;
struct SmmModuleState;
struct DriverState;

// A hook answers EFI_UNSUPPORTED when the request is not its concern; any
// other status is the final answer.
using GetVariableHook = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                       const EFI_GUID* VendorGuid, UINT32* Attributes,
                                       UINTN* DataSize, void* Data);
using GetNextVariableNameHook = EFI_STATUS (*)(DriverState& Driver, UINTN* VariableNameSize,
                                               CHAR16* VariableName, EFI_GUID* VendorGuid);

using SetVariableHook = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                       const EFI_GUID* VendorGuid, UINT32 Attributes,
                                       UINTN DataSize, const void* Data);
// Told the final status of every request; the answer only decides whether
// the next entry is called (while it is EFI_UNSUPPORTED).
using PostSetVariableHook = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                           const EFI_GUID* VendorGuid, UINT32 Attributes,
                                           UINTN DataSize, const void* Data, EFI_STATUS Status);

// The checks of every write that belong to the parts above the store
// layers: the policy gate (after the attribute and content rules; Size and
// Data are the payload, Source is REQUEST_TRUSTED or REQUEST_UNTRUSTED) and
// the authenticated-write rules (before anything is written; they may
// replace Data and DataSize and carry Auth in and out). The driver's
// assembly fills them; without either every write is refused with
// EFI_NOT_STARTED (a gate's own EFI_NOT_READY lets the write pass).
using WriteGateCheck = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                      const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN Size,
                                      const void* Data, UINT32 Source);
using AuthenticatedWriteCheck = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                               const EFI_GUID* VendorGuid, UINT32* Attributes,
                                               const void** Data, UINTN* DataSize,
                                               const void* ExistingData, UINTN ExistingDataSize,
                                               AuthInfo* Auth);
struct WriteChecks {
  WriteGateCheck Gate;
  AuthenticatedWriteCheck Authenticated;
};

// The memory-overwrite-request lock, kept in SMRAM only.
struct MorLockState {
  BOOLEAN Locked;
  UINT8 Key[8];  // all zero when no key is set
};

// One-way driver flags: false at start and never cleared (PreBootPhase is
// the one that goes from set to clear).
struct DriverFlags {
  BOOLEAN ReadyToLockSeen;
  BOOLEAN MorLockActive;
  BOOLEAN ExitBootServicesSeen;
  BOOLEAN AtRuntime;
  BOOLEAN ProtectionArmed;
  BOOLEAN ChecksLocked;
  BOOLEAN PoliciesLocked;
  BOOLEAN MirrorBroken;
  BOOLEAN PreBootPhase;
};

struct DriverState {
  // SMM services: pool and pages come from here.
  const EFI_SMM_SYSTEM_TABLE2* Smst;
  // The stores in search order; allocated in SMRAM at start-up.
  StoreList* Stores;
  // The first-letter index; null when there is none (before start-up has
  // built it, after a failed allocation, and for good once at runtime).
  NameCache* Cache;
  // The cache start-up allocates before the stores are final; it is
  // enabled (and built once) when they are (NameCacheEnable).
  NameCache* ParkedCache;
  DriverFlags Flags;
  // Null-terminated hook lists. The driver's assembly points them at the
  // driver's constant lists; keeping them here lets a test run the services
  // with its own.
  const GetVariableHook* GetVariableHooks;
  const GetNextVariableNameHook* GetNextVariableNameHooks;
  const SetVariableHook* SetVariableHooks;
  const PostSetVariableHook* PostSetVariableHooks;
  // The write checks of the parts above the store layers; null until the
  // driver's assembly has filled them, and until then every write is
  // refused.
  const WriteChecks* WriteServices;

  // Platform services; either may be null, and nothing is reported or
  // read through a missing one.
  const StatusCodeService* StatusCodes;
  const EFI_BOOT_SERVICES* BootServices;

  // Backends of this driver's stores. Both point back at the driver.
  StoreBackend MemoryBackend;
  FlashBackend Flash;

  // In-use mask of the three ScratchPool slices; the pool's base and size
  // are kept in the StoreList.
  UINT8 ScratchInUse;
  // The scratch store opened without erasing its records area (see
  // ScratchStoreCreateUnerased), or null: its bytes from UnerasedFrom to
  // UnerasedEnd that lie at or above its Free hold whatever the slice held
  // and stand for erased bytes until EraseAhead erases them.
  const NvarStore* UnerasedStore;
  UINT8* UnerasedFrom;
  UINT8* UnerasedEnd;
  // Copy context: set only while CopyStore runs a copier list.
  NvarStore* CopySource;
  NvarStore* CopyTarget;
  // Set only by tests that compare the fast paths of a reclaim with the
  // plain ones: every variable of a store copy then goes through the record
  // writer, the copy's index is sized by the store's size, and a commit
  // rebuilds the name cache from the stores.
  BOOLEAN PlainReclaim;
  // Set only by tests of a cache with fewer nodes than the stores' records
  // (chains overflowed): the most nodes the name cache is sized for, when
  // not 0. Otherwise it is sized so that every variable has a node.
  UINTN CacheNodeLimit;

  MorLockState Mor;
  // Set for the duration of a SetVariableTrusted call.
  BOOLEAN TrustedRequest;
  // Set while a request from the communication buffer runs: the caller is
  // outside SMM (the non-SMM half on behalf of DXE code or the OS).
  BOOLEAN OutsideSmmRequest;

  // The policy engine, property table and check handlers; null until the
  // policy subsystem's set-up has run.
  PolicyModuleState* Policy;

  // The certificate parser's pool (a 64 KiB SMRAM block laid out at
  // module set-up); null when that allocation failed, and then every
  // certificate is refused.
  CertificateArena* Certificates;
  // The setup-password protection's state; null outside a started driver
  // (the platform protections then stand aside).
  PlatformState* Platform;

  // The SMM module state of the running driver (service tables, platform
  // protocols, the non-SMM half's images); null outside a started driver.
  SmmModuleState* Module;

  // Secure Boot mode, the signature service and the authentication buffers.
  SecureBootState SecureBoot;

  // Operations of this driver's store backends so far. Every change of a
  // store image goes through one, so while the count stands still no
  // store's bytes have changed.
  UINT64 StoreChanges;
  // QueryVariableInfo's last measurements (write/measured_stores.h).
  MeasuredStores Measured;
};

}  // namespace nvar
